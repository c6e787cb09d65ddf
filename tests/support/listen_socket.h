#pragma once
// The listening end shared by the loopback test servers: a TCP socket on
// 127.0.0.1 with a port the kernel picks, accept and request-head reads with
// bounded waits. Plain blocking POSIX sockets, so none of it shares code with
// the socket layer under test. Owned by one server; any thread may call it.
//
// `wakeFd` arguments: a descriptor (the read end of a server's stop pipe)
// whose readiness ends a wait at once; -1 for none.

#include <cstddef>
#include <cstdint>
#include <string>

namespace clipvane::test {

class ListenSocket {
public:
    // Throws std::runtime_error when the socket cannot be bound or listen.
    // With `ipv6` the socket listens on ::1 instead of 127.0.0.1.
    explicit ListenSocket(int backlog = 16, bool ipv6 = false);
    ~ListenSocket();
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;

    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

    static constexpr int kTimedOut = -1;
    static constexpr int kWoken = -2;
    // A new connection's descriptor (close-on-exec), kTimedOut when none came
    // within `timeoutMs` (-1 waits for ever) or accept failed, kWoken when
    // `wakeFd` became ready first.
    int Accept(int timeoutMs, int wakeFd = -1) const;

    // Shuts the socket down, waking a thread blocked in poll or accept on it.
    void Shutdown();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Whether this machine has an IPv6 loopback (a socket can be bound to ::1).
bool HasIpv6Loopback();

// A port on 127.0.0.1 that nobody listens on (bound once, then closed).
std::uint16_t UnusedLoopbackPort();

// Whether something on 127.0.0.1 accepts a connection on `port` now (a peer
// program that has come up).
bool AcceptsOnLoopback(int port);

// Appends what one recv gives to `data`; false when nothing came within
// `timeoutMs` (-1: no limit), the peer closed, or `wakeFd` became ready.
bool ReadSome(int fd, std::string& data, int timeoutMs, int wakeFd = -1);

// Reads until `data` holds a request head (up to its blank line); false when
// ReadSome gave up first or `limit` bytes came without the blank line. Bytes
// after the head stay in `data`.
bool ReadRequestHead(int fd, std::string& data, std::size_t limit, int timeoutMs, int wakeFd = -1);

} // namespace clipvane::test
