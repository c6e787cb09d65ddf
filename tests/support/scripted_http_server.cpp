/*
 * Plays each accepted loopback connection through its queued ConnectionScript on a single server
 * thread, and records requests and flood counts under mutex_ for the test thread to read. The test
 * thread queues scripts with AddConnection. Run accepts a connection and takes the front script,
 * then Play walks its steps, reading with ReadOneRequest and writing with SendAll or FloodOut. One
 * wake pipe ties shutdown together: the destructor writes a byte that is never read, so every
 * later poll on it returns at once, and Accept, Sleep, FloodOut, Stall and the closing drain all
 * stop. WaitFinished sleeps on changed_, which Run signals after each connection ends.
 */
#include "support/scripted_http_server.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace clipvane::test {

ConnectionScript& ConnectionScript::ReadRequest() {
    steps.push_back({Step::ReadRequest, {}, 0, {}});
    return *this;
}

ConnectionScript& ConnectionScript::Send(std::string bytes) {
    steps.push_back({Step::Send, std::move(bytes), 0, {}});
    return *this;
}

// The cut offsets are stored as given here; Play later skips any that do not rise or that fall
// outside the bytes.
ConnectionScript& ConnectionScript::SendSplit(std::string bytes, std::vector<std::size_t> cuts, int pauseMs) {
    steps.push_back({Step::Send, std::move(bytes), pauseMs, std::move(cuts)});
    return *this;
}

// Cuts at every offset from 1 to size-1, so "abc" gives cuts {1, 2} and goes out as three one-byte
// pieces with two pauses.
ConnectionScript& ConnectionScript::SendByteByByte(std::string bytes, int pauseMs) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < bytes.size(); ++i)
        cuts.push_back(i);
    return SendSplit(std::move(bytes), std::move(cuts), pauseMs);
}

ConnectionScript& ConnectionScript::Pause(int ms) {
    steps.push_back({Step::Pause, {}, ms, {}});
    return *this;
}

ConnectionScript& ConnectionScript::Close() {
    steps.push_back({Step::Close, {}, 0, {}});
    return *this;
}

ConnectionScript& ConnectionScript::Reset() {
    steps.push_back({Step::Reset, {}, 0, {}});
    return *this;
}

ConnectionScript& ConnectionScript::Stall() {
    steps.push_back({Step::Stall, {}, 0, {}});
    return *this;
}

ConnectionScript& ConnectionScript::Flood(std::string pattern, std::size_t maxBytes, int maxMs) {
    steps.push_back({Step::Flood, std::move(pattern), maxMs, {}, maxBytes});
    return *this;
}

// port_ is read from listener_, which is declared before it and so is already listening.
ScriptedHttpServer::ScriptedHttpServer(bool ipv6) : ipv6_(ipv6), listener_(16, ipv6), port_(listener_.port()) {
    // The pipe must exist before the thread starts, since Run passes its read end to every Accept.
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("scripted server: pipe");
    thread_ = std::thread([this] { Run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that Run sees it once it finishes its current connection.
        stopping_ = true;
    }
    const char b = 1;
    // The byte stays in the pipe, which keeps the pipe readable from then on: a blocked Accept
    // returns kWoken, and any Play still running breaks out of its waits.
    [[maybe_unused]] auto n = ::write(wakePipe_[1], &b, 1);
    // Joined before the pipe is closed, since the thread polls the pipe's read end.
    thread_.join();
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

ConnectionScript& ScriptedHttpServer::AddConnection() {
    std::lock_guard lock(mutex_);
    // deque::emplace_back leaves references to earlier scripts valid, so the returned one can
    // still be filled; Run moves it out when its connection is accepted.
    scripts_.emplace_back();
    return scripts_.back();
}

std::vector<std::string> ScriptedHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedHttpServer::FloodBytes() const {
    std::lock_guard lock(mutex_);
    return floodBytes_;
}

bool ScriptedHttpServer::FloodStoppedByClient() const {
    std::lock_guard lock(mutex_);
    return floodStoppedByClient_;
}

// Runs until step.limit bytes went out or step.ms passed. Both are checked only before each send,
// so with a 4-byte pattern and a limit of 10 the count ends at 12.
bool ScriptedHttpServer::FloodOut(int fd, const ConnectionScript::Step& step) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    bool byClient = false;
    while (sent < step.limit && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(step.ms)) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakePipe_[0], POLLIN, 0}};
        // A poll error or a readable wake pipe ends the flood without counting it as stopped by
        // the client.
        if (::poll(fds, 2, 100) < 0 || fds[1].revents)
            break;
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            byClient = true;
            break;
        }
        if (!(fds[0].revents & POLLOUT))
            continue;
        // Each send offers the whole pattern without blocking; a short send counts only the bytes
        // the socket took.
        const ssize_t n = ::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            byClient = true; // reset or broken pipe: the client closed
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::lock_guard lock(mutex_);
    floodBytes_ += sent;
    // The flag is sticky across floods: once any flood was stopped by the client, it stays set.
    floodStoppedByClient_ = floodStoppedByClient_ || byClient;
    return !byClient;
}

int ScriptedHttpServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool ScriptedHttpServer::WaitFinished(int n, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    // finished_ counts every connection since the server started, so n is a total, not a count of
    // new connections.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return finished_ >= n; });
}

bool ScriptedHttpServer::Sleep(int ms) {
    pollfd p{wakePipe_[0], POLLIN, 0};
    // True only when the wait ran out; a readable wake pipe or a poll error gives false. Sleep(0)
    // returns at once.
    return ::poll(&p, 1, ms) == 0;
}

void ScriptedHttpServer::Run() {
    for (;;) {
        // Blocks with no time limit; only a connection or the wake pipe ends the wait.
        const int fd = listener_.Accept(-1, wakePipe_[0]);
        if (fd == ListenSocket::kWoken)
            return;
        if (fd < 0)
            continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ConnectionScript script;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
            // With no script queued, Play gets an empty step list and closes the connection at
            // once in the orderly way.
            if (!scripts_.empty()) {
                script = std::move(scripts_.front());
                scripts_.pop_front();
            }
        }
        // One connection at a time: the client under test makes one at a time.
        Play(fd, script);
        {
            std::lock_guard lock(mutex_);
            ++finished_;
        }
        // Signalled outside the lock, so waiters in WaitFinished do not wake only to block on
        // mutex_.
        changed_.notify_all();
        std::lock_guard lock(mutex_);
        // Also checked after each connection, for a stop that was requested while Play was
        // running.
        if (stopping_)
            return;
    }
}

bool ScriptedHttpServer::SendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE. Any
        // error other than EINTR ends the send with false.
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ScriptedHttpServer::ReadOneRequest(int fd, std::string& pending) {
    constexpr int kIdleMs = 10000;
    // A failed head read (ten seconds idle, the peer closed, or the server woken) records nothing
    // and ends the script.
    if (!ReadRequestHead(fd, pending, std::string::npos, kIdleMs, wakePipe_[0]))
        return false;
    const std::size_t end = pending.find("\r\n\r\n");
    // Example: for "POST / HTTP/1.1\r\nContent-Length: 5\r\nhello" with the blank line before the
    // body, end is 34 and total is 38 + 5 = 43, the whole request.
    std::size_t total = end + 4;
    // Body length from a Content-Length line, compared without regard to case.
    std::string lower = pending.substr(0, end);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Searching from a newline skips the request line. 16 is the length of "\ncontent-length:",
    // and strtoull skips the spaces after it.
    const auto cl = lower.find("\ncontent-length:");
    if (cl != std::string::npos)
        total += std::strtoull(lower.c_str() + cl + 16, nullptr, 10);
    while (pending.size() < total) {
        // A failed body read stops the wait; the short request is still recorded below.
        if (!ReadSome(fd, pending, kIdleMs, wakePipe_[0]))
            break;
    }
    const std::size_t take = std::min(total, pending.size());
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(pending.substr(0, take));
    }
    // Bytes past this request stay in pending for the next ReadRequest step on the same
    // connection.
    pending.erase(0, take);
    return true;
}

void ScriptedHttpServer::Play(int fd, const ConnectionScript& script) {
    std::string pending;
    bool closed = false;
    for (const auto& step : script.steps) {
        switch (step.kind) {
        case ConnectionScript::Step::ReadRequest:
            if (!ReadOneRequest(fd, pending))
                goto done;
            break;
        case ConnectionScript::Step::Send: {
            std::size_t from = 0;
            // Cuts must rise: a cut at or below the end of the last piece, or at or past the end
            // of the bytes, is skipped. With 10 bytes and cuts {4, 2, 12}, the pieces are 0-4 and
            // 4-10, with one pause between them.
            for (std::size_t cut : step.cuts) {
                if (cut <= from || cut >= step.bytes.size())
                    continue;
                // A pause follows each piece that ends at a cut, so the last piece goes out
                // without one.
                if (!SendAll(fd, step.bytes.data() + from, cut - from) || !Sleep(step.ms))
                    goto done;
                from = cut;
            }
            if (!SendAll(fd, step.bytes.data() + from, step.bytes.size() - from))
                goto done;
            break;
        }
        case ConnectionScript::Step::Pause:
            if (!Sleep(step.ms))
                goto done;
            break;
        case ConnectionScript::Step::Flood:
            if (!FloodOut(fd, step))
                goto done;
            break;
        case ConnectionScript::Step::Close: goto done;
        case ConnectionScript::Step::Reset: {
            // Linger on with a zero timeout makes close send a reset instead of a FIN.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            // Skips the orderly close below, which would otherwise shut down the write side first.
            closed = true;
            goto done;
        }
        case ConnectionScript::Step::Stall:
            for (;;) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 || fds[1].revents)
                    goto done;
                char buf[4096];
                // Whatever arrives is dropped; end of stream or an error ends the stall.
                if (::recv(fd, buf, sizeof buf, 0) <= 0)
                    goto done;
            }
        }
    }
done:
    if (!closed) {
        // Orderly close: send our FIN, then wait for the client's, so unread
        // request bytes never turn the close into a reset that could destroy
        // response bytes the client has not read yet.
        ::shutdown(fd, SHUT_WR);
        // Gives the client up to three seconds, in 50 ms polls, to send its FIN; any data read in
        // the meantime is discarded.
        for (int waited = 0; waited < 3000; waited += 50) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, 50) < 0 || fds[1].revents)
                break;
            if (fds[0].revents) {
                char buf[4096];
                if (::recv(fd, buf, sizeof buf, 0) <= 0)
                    break;
            }
        }
    }
    ::close(fd);
}

// Lines are collected until the first empty line or until no CR LF is left, so a header block
// without its blank line still yields every complete line.
std::vector<std::string> RequestLines(const std::string& request) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < request.size()) {
        const auto eol = request.find("\r\n", pos);
        if (eol == std::string::npos)
            break;
        if (eol == pos)
            break;
        lines.push_back(request.substr(pos, eol - pos));
        pos = eol + 2;
    }
    return lines;
}

} // namespace clipvane::test
