#pragma once
// A TCP server on 127.0.0.1 for tests, written on plain blocking POSIX
// sockets so it shares no code with the socket layer under test. The kernel
// picks the port. Each accepted connection runs the given session routine on
// the server's own thread, one connection after another; the routine gets a
// blocking descriptor that is closed when it returns.
//
// Every wait is bounded, so a test whose client misbehaves fails instead of
// hanging.

#include "support/listen_socket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace clipvane::test {

class LoopbackServer {
public:
    using Session = std::function<void(int fd)>;

    explicit LoopbackServer(Session session);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    int Accepted() const { return accepted_.load(); }
    // Sessions finished, their descriptors closed.
    int Finished() const { return finished_.load(); }

    // Helpers for session routines. Each gives up after `timeoutMs`.
    static bool SendAll(int fd, const void* data, std::size_t len, int timeoutMs = 10000);
    static bool SendAll(int fd, const std::string& text, int timeoutMs = 10000) {
        return SendAll(fd, text.data(), text.size(), timeoutMs);
    }
    // Reads until the peer closes (or the limit of bytes, or the time-out).
    static std::string ReadToEnd(int fd, std::size_t limit = 64u << 20, int timeoutMs = 10000);
    // Reads exactly `count` bytes unless the peer closes or time runs out.
    static std::string ReadExactly(int fd, std::size_t count, int timeoutMs = 10000);
    // Sends whatever arrives straight back until the peer closes.
    static void Echo(int fd, int timeoutMs = 10000);

    // A port on 127.0.0.1 that nobody listens on (bound once, then closed).
    static std::uint16_t UnusedPort();

private:
    void Run();

    ListenSocket listener_{64};
    std::uint16_t port_ = 0;
    Session session_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> finished_{0};
    std::thread thread_;
};

} // namespace clipvane::test
