/*
 * Runs the loopback test server's accept loop on its own thread and supplies the send, read and
 * echo helpers its session routines call. The constructor starts Run at once. Run takes one
 * connection at a time, counting it as accepted before its session and as finished once its
 * descriptor is closed. The destructor sets stop_, shuts the listener down and joins the thread,
 * so a session still running holds destruction up. Each helper turns its time-out into one
 * deadline that all of its waits share through WaitFor.
 */
#include "support/loopback_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace clipvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, clamped at 0 so a passed deadline makes poll return at once
// instead of a negative value meaning wait for ever.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// True once `fd` is ready for `events`; false when the deadline passes or poll fails. EINTR
// retries with whatever time is still left.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, RemainingMs(deadline));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

// port_ is read from listener_, which is declared earlier and so is already bound and listening
// here.
LoopbackServer::LoopbackServer(Session session) : port_(listener_.port()), session_(std::move(session)) {
    thread_ = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
    stop_ = true;
    listener_.Shutdown();
    if (thread_.joinable())
        thread_.join();
}

void LoopbackServer::Run() {
    while (!stop_) {
        // The 50 ms slice bounds how long a set stop_ can go unseen between connections.
        const int fd = listener_.Accept(50);
        if (fd < 0)
            continue;
        ++accepted_;
        if (session_)
            session_(fd);
        close(fd);
        ++finished_;
    }
}

bool LoopbackServer::SendAll(int fd, const void* data, std::size_t len, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* p = static_cast<const char*>(data);
    while (len > 0) {
        if (!WaitFor(fd, POLLOUT, deadline))
            return false;
        // MSG_DONTWAIT keeps a send into a full buffer from blocking past the deadline;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // A readiness that did not hold goes back to WaitFor, which still honours the
            // deadline.
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Reads until `count` bytes are in, the peer closes or time runs out; with
// `exact` no read takes more than the bytes still wanted.
std::string ReadUpTo(int fd, std::size_t count, bool exact, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    char buf[65536];
    while (out.size() < count) {
        if (!WaitFor(fd, POLLIN, deadline))
            break;
        // For example, with count 10 and 4 bytes already in, it asks for at most 6, so bytes
        // beyond the wanted ones stay in the socket.
        const std::size_t want = exact ? std::min(sizeof buf, count - out.size()) : sizeof buf;
        const ssize_t n = recv(fd, buf, want, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Zero means the peer closed; what came so far is returned.
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace

std::string LoopbackServer::ReadToEnd(int fd, std::size_t limit, int timeoutMs) {
    return ReadUpTo(fd, limit, false, timeoutMs);
}

std::string LoopbackServer::ReadExactly(int fd, std::size_t count, int timeoutMs) {
    return ReadUpTo(fd, count, true, timeoutMs);
}

void LoopbackServer::Echo(int fd, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline))
            return;
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        // The reply gets only what is left of the echo's own deadline, so the whole echo ends
        // within timeoutMs.
        if (!SendAll(fd, buf, static_cast<std::size_t>(n), RemainingMs(deadline)))
            return;
    }
}

std::uint16_t LoopbackServer::UnusedPort() { return UnusedLoopbackPort(); }

} // namespace clipvane::test
