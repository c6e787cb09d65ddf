/*
 * Serves in-memory files over keep-alive HTTP/1.1, with one thread per connection. acceptLoop
 * polls the listener, starts a session thread for each connection and tracks how many are open at
 * once. serve reads request heads in a loop and hands each one to answer. answer takes the body
 * from files_ or generators_, applies any one-time failure, byte range, delay or body pause, and
 * writes the reply. The tables set by the test and the request counts share mutex_; the counters
 * and delays are atomics read without it.
 */
#include "support/segment_server.h"

#include "support/loopback_server.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace clipvane::test {

namespace {

// True only when nothing is waiting to be read and the peer has neither closed nor failed, which
// recv reports as EAGAIN. Pending data, end of stream or an error give false.
bool peerStillThere(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace

SegmentServer::SegmentServer() {
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first because it is the only thread that adds to sessions_. Each session
// sees stop_ once its current head read returns.
SegmentServer::~SegmentServer() {
    stop_ = true;
    listener_.Shutdown();
    acceptor_.join();
    for (std::thread& t : sessions_)
        t.join();
}

std::string SegmentServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
}

void SegmentServer::Put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
}

void SegmentServer::Generate(const std::string& path, Generator make) {
    std::lock_guard lock(mutex_);
    generators_[path] = std::move(make);
}

void SegmentServer::FailOnce(const std::string& path) {
    std::lock_guard lock(mutex_);
    failOnce_.insert(path);
}

void SegmentServer::CutOnce(const std::string& path) {
    std::lock_guard lock(mutex_);
    cutOnce_.insert(path);
}

int SegmentServer::Requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

void SegmentServer::acceptLoop() {
    while (!stop_) {
        // Waits at most 200 ms, so stop_ is checked even when no client connects.
        const int fd = listener_.Accept(200);
        if (fd < 0)
            continue;
        ++accepted_;
        sessions_.emplace_back([this, fd] {
            const int now = ++open_;
            // Raises mostOpen_ to now unless another thread already set it higher; a failed
            // exchange reloads most and the loop tests again. With mostOpen_ at 2 and now 3 it
            // becomes 3; with mostOpen_ at 4 nothing changes.
            for (int most = mostOpen_.load(); now > most && !mostOpen_.compare_exchange_weak(most, now);) {
            }
            serve(fd);
            --open_;
            ::close(fd);
        });
    }
}

void SegmentServer::serve(int fd) {
    std::string data;
    while (!stop_) {
        // An idle kept-alive connection waits for its next request (or the
        // client's close) without a limit but the server's end.
        if (!ReadRequestHead(fd, data, 64 << 10, 1000, -1)) {
            // An empty buffer after a failed wait on a live connection only means the connection
            // is idle, so the wait starts again. A partial head, a closed peer or a stop ends the
            // session.
            if (data.empty() && !stop_ && peerStillThere(fd))
                continue;
            return;
        }
        const std::size_t end = data.find("\r\n\r\n") + 4;
        const std::string head = data.substr(0, end);
        // Bytes after the head stay in data for the next request; request bodies are never read as
        // bodies.
        data.erase(0, end);
        if (!answer(fd, head))
            return;
    }
}

bool SegmentServer::answer(int fd, const std::string& head) {
    const std::size_t space = head.find(' ');
    // "GET /seg1.ts?x=1 HTTP/1.1" gives target "/seg1.ts?x=1" and path "/seg1.ts"; counts and
    // lookups use the path.
    const std::string target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    const std::string path = target.substr(0, target.find('?'));
    std::string body, status = "200 OK", extra;
    bool fail = false, cut = false, found = false;
    {
        std::lock_guard lock(mutex_);
        // Takes the count from before the increment, so the generator's first call gets 0.
        const int request = requests_[path]++;
        fail = failOnce_.erase(path) > 0;
        // A path marked for both gets its 503 now and its cut on the next request.
        cut = !fail && cutOnce_.erase(path) > 0;
        const auto it = files_.find(path);
        if (it != files_.end()) {
            found = true;
            body = it->second;
        }
        const auto generator = generators_.find(path);
        // A generator wins over a stored file for the same path.
        if (generator != generators_.end()) {
            const std::optional<std::string> made = generator->second(request);
            found = made.has_value();
            body = made.value_or(std::string());
        }
    }
    // Sleeps outside the lock, so other sessions keep answering meanwhile.
    if (delayMs_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
    // These replies carry no body, so the connection stays usable unless the send fails.
    if (fail || !found) {
        const std::string text = fail ? "503 Service Unavailable" : "404 Not Found";
        return LoopbackServer::SendAll(fd, "HTTP/1.1 " + text + "\r\nContent-Length: 0\r\n\r\n");
    }
    const std::size_t range = head.find("\r\nRange: bytes=");
    if (range != std::string::npos) {
        const char* at = head.c_str() + range + 15;
        char* dash = nullptr;
        const unsigned long long first = std::strtoull(at, &dash, 10);
        // Example: a 10-byte body and "bytes=4-100" give count min(97, 6) = 6, the header
        // "Content-Range: bytes 4-9/10" and a 6-byte body.
        const unsigned long long last = std::strtoull(dash + 1, nullptr, 10);
        if (first >= body.size() || last < first)
            return LoopbackServer::SendAll(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
        const std::size_t count = std::min<std::size_t>(last - first + 1, body.size() - first);
        extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1) + "/" +
                std::to_string(body.size()) + "\r\n";
        body = body.substr(first, count);
        status = "206 Partial Content";
    }
    const std::string header = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                               extra + "Content-Type: application/octet-stream\r\n\r\n";
    if (cut) {
        LoopbackServer::SendAll(fd, header + body.substr(0, body.size() / 2));
        // Returning false ends the session, whose thread then closes the socket with only half the
        // body delivered.
        return false;
    }
    if (bodyPauseMs_ > 0) {
        if (!LoopbackServer::SendAll(fd, header + body.substr(0, body.size() / 2)))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(bodyPauseMs_.load()));
        return LoopbackServer::SendAll(fd, body.substr(body.size() / 2));
    }
    return LoopbackServer::SendAll(fd, header + body);
}

} // namespace clipvane::test
