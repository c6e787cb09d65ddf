/*
 * Runs a loopback HTTP server on its own thread for network tests. The request path names a body
 * length or a failure to act out: plain and chunked bodies, redirects, a header or body cut short,
 * and connections that go silent. A single poll loop owns every connection. Each connection moves
 * from reading a request head to writing the answer, and then back to reading for keep-alive, to a
 * half-closed drain, or to holding. The open_, accepted_ and requests_ counters are changed only
 * on the server thread, and WaitIdle waits for open_ to reach zero. ClosedLoopbackPort keeps a
 * loopback port bound but never listening on it.
 */
#include "drill_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace clipvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// A request head bigger than this is no request of the drill's.
constexpr std::size_t kHeadLimit = 64 * 1024;
// How much of a /hold/ body goes out before the server falls silent.
constexpr std::size_t kHoldPrefix = 1000;
// A client that never closes after our FIN is given up on after this long,
// so a misbehaving client cannot keep a descriptor of the test open.
constexpr auto kDrainLimit = std::chrono::seconds(5);

// Returns true and sets rest to the text after prefix only when path starts with prefix. On a
// mismatch, rest is left untouched.
bool TakePrefix(const std::string& path, const char* prefix, std::string& rest) {
    const std::string p(prefix);
    if (path.compare(0, p.size(), p) != 0)
        return false;
    rest = path.substr(p.size());
    return true;
}

// Parses leading decimal digits, so a path tail such as "12abc" gives 12 and text with no leading
// digits gives 0.
std::size_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// Splits the body into chunks of at most 1000 bytes, each headed by its size in lower-case hex. A
// 2500-byte body becomes chunks of 3e8, 3e8 and 1f4, followed by the terminating zero chunk. The
// size string is never empty, because the loop runs only while bytes remain.
std::string Chunked(const std::string& body) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t pos = 0; pos < body.size(); pos += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, body.size() - pos);
        std::string size;
        for (std::size_t v = n; v > 0; v >>= 4)
            size.insert(size.begin(), kHex[v & 15]);
        out += size + "\r\n" + body.substr(pos, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

} // namespace

// Builds a body that depends on its length, so a client that mixes up two responses gets different
// bytes. For length 3 it gives "dkr": the offsets are 3, 10 and 17 past 'a'.
std::string DrillBody(std::size_t length) {
    std::string body(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + length + i / 26) % 26);
    return body;
}

// Per-socket state. in holds bytes received but not yet answered, which can include further
// pipelined requests. out is the pending response, and sent is how much of it has gone. The
// destructor closes the socket, so dropping the owning pointer ends the connection.
struct DrillServer::Connection {
    enum class Phase { Reading, Writing, Holding, Draining };
    enum class After { KeepAlive, Close, Hold };

    explicit Connection(int socket) : fd(socket) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd;
    Phase phase = Phase::Reading;
    After after = After::Close;
    std::string in;
    std::string out;
    std::size_t sent = 0;
    Clock::time_point drainSince{};
};

// The wake pipe lets the destructor interrupt poll. A non-blocking listener lets the accept loop
// stop at EAGAIN instead of blocking the server thread.
DrillServer::DrillServer() : port_(listener_.port()) {
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("drill server: pipe");
    ::fcntl(listener_.fd(), F_SETFL, ::fcntl(listener_.fd(), F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

DrillServer::~DrillServer() {
    const char b = 1;
    // One byte makes the pipe readable, which Run takes as its signal to exit before join is
    // called.
    [[maybe_unused]] auto n = ::write(wakePipe_[1], &b, 1);
    thread_.join();
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

std::string DrillServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Sleeps in 2 ms steps until no connection is open. Returns false if the timeout ends first.
bool DrillServer::WaitIdle(int timeoutMs) const {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (open_.load() > 0) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Slot 0 of the poll set is the wake pipe, slot 1 is the listener, and slot i+2 is connection i.
// New sockets are accepted only after the existing connections are serviced, so these indices stay
// matched. The 100 ms timeout keeps the drain deadline checked even when no socket is active.
void DrillServer::Run() {
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wakePipe_[0], POLLIN, 0});
        fds.push_back({listener_.fd(), POLLIN, 0});
        for (const auto& c : connections)
            fds.push_back({c->fd, static_cast<short>(c->phase == Connection::Phase::Writing ? POLLOUT : POLLIN), 0});
        const int r = ::poll(fds.data(), fds.size(), 100);
        if (r < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;

        const auto now = Clock::now();
        std::vector<std::unique_ptr<Connection>> kept;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = *connections[i];
            bool keep = true;
            if (r > 0 && fds[i + 2].revents)
                keep = Service(c, fds[i + 2].revents);
            // A drain that outlives kDrainLimit is dropped even if the client never closes.
            if (keep && c.phase == Connection::Phase::Draining && now - c.drainSince > kDrainLimit)
                keep = false;
            if (keep)
                kept.push_back(std::move(connections[i]));
            else
                --open_;
        }
        connections.swap(kept);

        if (r > 0 && (fds[1].revents & POLLIN)) {
            for (;;) {
                const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                connections.push_back(std::make_unique<Connection>(fd));
                ++open_;
                ++accepted_;
            }
        }
    }
    // Connections still open at exit are destroyed with the vector, so they are taken off the
    // count here.
    open_ -= static_cast<int>(connections.size());
}

bool DrillServer::Service(Connection& c, short revents) {
    if (c.phase == Connection::Phase::Writing) {
        // Error or hangup with no room to write means the response can no longer be delivered.
        if ((revents & (POLLERR | POLLHUP)) && !(revents & POLLOUT))
            return false;
        return WriteOutput(c);
    }
    return ReadInput(c);
}

// Reads until the socket has nothing more, then returns false on close, reset, or a head larger
// than kHeadLimit. Once a complete head arrives, the answer is built and written right away.
bool DrillServer::ReadInput(Connection& c) {
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0)
            return false; // the client closed
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            return false; // a reset
        }
        if (c.phase != Connection::Phase::Reading)
            continue; // holding or draining: whatever comes is dropped
        c.in.append(buf, static_cast<std::size_t>(n));
        const std::size_t headEnd = c.in.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            Answer(c, headEnd);
            return WriteOutput(c);
        }
        if (c.in.size() > kHeadLimit)
            return false;
    }
}

bool DrillServer::WriteOutput(Connection& c) {
    while (c.sent < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true; // the rest when the socket takes more
            return false;    // the client went away (an aborted transfer)
        }
        c.sent += static_cast<std::size_t>(n);
    }
    // Swapping with an empty string frees the buffer, which can be large for big bodies.
    std::string().swap(c.out);
    c.sent = 0;
    switch (c.after) {
    // A pipelined request may already be buffered, and no further readiness event would arrive for
    // it, so it is answered at once.
    case Connection::After::KeepAlive: {
        c.phase = Connection::Phase::Reading;
        const std::size_t headEnd = c.in.find("\r\n\r\n");
        if (headEnd == std::string::npos)
            return true;
        Answer(c, headEnd);
        return WriteOutput(c);
    }
    // Half-closes the socket and then waits in Draining until the client closes or kDrainLimit
    // passes.
    case Connection::After::Close:
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Connection::Phase::Draining;
        c.drainSince = Clock::now();
        return true;
    case Connection::After::Hold: c.phase = Connection::Phase::Holding; return true;
    }
    return true;
}

// Takes one head from c.in and parses its path and version, then routes on the path. Keep-alive
// applies only to HTTP/1.1 without a "connection: close" field, and a closing 1.1 answer states
// that in its headers. For example, "/away/8080/5" redirects to port 8080 at "/ok/5", while
// "/hold/" sends only the first kHoldPrefix body bytes and then falls silent.
void DrillServer::Answer(Connection& c, std::size_t headEnd) {
    std::string head = c.in.substr(0, headEnd);
    c.in.erase(0, headEnd + 4);
    ++requests_;
    for (char& ch : head)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // "get /path http/1.x", lower-cased with the rest of the head; the
    // drill's paths are lower-case anyway.
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = head.find(' ', sp1 + 1);
    const std::size_t eol = head.find("\r\n");
    const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = head.substr(sp2 + 1, eol == std::string::npos ? std::string::npos : eol - sp2 - 1);
    const bool v11 = version == "http/1.1";
    // Searching for the field after a line break means the request line itself can never match.
    const bool keep = v11 && head.find("\nconnection: close") == std::string::npos;
    const std::string status = v11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    const std::string closing = v11 && !keep ? "Connection: close\r\n" : "";

    c.phase = Connection::Phase::Writing;
    c.after = keep ? Connection::After::KeepAlive : Connection::After::Close;
    const auto complete = [&](const std::string& statusAndFields, const std::string& body) {
        c.out = status + statusAndFields + "\r\n" + closing + "\r\n" + body;
    };
    const auto withLength = [&](const std::string& statusLine, const std::string& body) {
        complete(statusLine + "\r\nContent-Length: " + std::to_string(body.size()), body);
    };

    std::string rest;
    if (TakePrefix(path, "/ok/", rest)) {
        withLength("200 OK", DrillBody(Number(rest)));
    } else if (TakePrefix(path, "/chunked/", rest)) {
        if (v11)
            complete("200 OK\r\nTransfer-Encoding: chunked", Chunked(DrillBody(Number(rest))));
        else
            withLength("200 OK", DrillBody(Number(rest)));
    } else if (TakePrefix(path, "/moved/", rest)) {
        withLength("301 Moved Permanently\r\nLocation: /ok/" + rest, "");
    } else if (TakePrefix(path, "/away/", rest)) {
        const std::size_t slash = rest.find('/');
        withLength("302 Found\r\nLocation: http://127.0.0.1:" + rest.substr(0, slash) + "/ok/" + rest.substr(slash + 1),
                   "");
    } else if (path == "/cut-header") {
        // The header stops mid-name, and the connection then closes, so clients see a truncated
        // head.
        c.out = status + "200 OK\r\nContent-Len";
        c.after = Connection::After::Close;
    } else if (TakePrefix(path, "/cut-body/", rest)) {
        const std::string body = DrillBody(Number(rest));
        c.out = status + "200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body.substr(0, body.size() / 2);
        c.after = Connection::After::Close;
    } else if (TakePrefix(path, "/hold/", rest)) {
        const std::string body = DrillBody(Number(rest));
        c.out = status + "200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body.substr(0, kHoldPrefix);
        c.after = Connection::After::Hold;
    } else if (path == "/stall") {
        c.out.clear();
        c.after = Connection::After::Hold;
    } else if (path == "/missing") {
        withLength("404 Not Found", "missing");
    } else {
        withLength("404 Not Found", "");
    }
}

// Binds to port 0 on loopback, so the kernel picks a free port, then reads that port back. The
// socket is never put into listening, so the port stays reserved while connections to it are
// refused.
ClosedLoopbackPort::ClosedLoopbackPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("closed port: bind failed");
    }
    port_ = ntohs(addr.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort() { ::close(fd_); }

} // namespace clipvane::test
