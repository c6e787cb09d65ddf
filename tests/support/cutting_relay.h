#pragma once
// A loopback relay in front of a server that drops every connection once a
// set number of bytes of the server's answer went through it: the bad
// network of the fault drills. Each connection is relayed on its own thread
// until it is cut, either side closes, or nothing moves for ten seconds; the
// cut is a reset, as a broken route gives. Plain POSIX sockets.

#include "support/listen_socket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clipvane::test {

class CuttingRelay {
public:
    // Relays to 127.0.0.1:`targetPort`, cutting each connection after
    // `cutAfter` bytes from the server (0: never).
    CuttingRelay(std::uint16_t targetPort, std::size_t cutAfter);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    std::uint16_t port() const { return listen_.port(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
    int Connections() const { return connections_.load(); }
    int Cuts() const { return cuts_.load(); }

private:
    void acceptLoop();
    void relay(int client);

    ListenSocket listen_;
    std::uint16_t target_;
    std::size_t cutAfter_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> cuts_{0};
    std::mutex mutex_;
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};

} // namespace clipvane::test
