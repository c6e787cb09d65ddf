#pragma once
// A loopback HTTP server for the client's long drill: it answers by path,
// serves any number of connections at once from one thread (poll over
// non-blocking sockets), and keeps nothing per request, so thousands of
// requests leave neither memory nor descriptors behind in the test process.
// Plain POSIX sockets; the test thread only reads its counters.
//
// Paths (N is a byte count, PORT a port on 127.0.0.1):
//   /ok/N          200 with N body bytes (DrillBody(N)) and a Content-Length
//   /chunked/N     200 with the same bytes in chunks (to HTTP/1.1 requests;
//                  an HTTP/1.0 request gets them with a Content-Length)
//   /moved/N       301 to /ok/N on this server
//   /away/PORT/N   302 to http://127.0.0.1:PORT/ok/N
//   /missing       404 with the body "missing"
//   /cut-header    part of a header, then the close
//   /cut-body/N    the header for N bytes, half of them, then the close
//   /hold/N        the header for N bytes, the first 1000 of them, then
//                  nothing until the client closes
//   /stall         no answer at all until the client closes
// Anything else gets a 404. Complete answers to an HTTP/1.1 request keep the
// connection open; every other answer ends with an orderly close (our FIN,
// then the client's), so no reset can destroy bytes the client has not read.

#include "support/listen_socket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace clipvane::test {

// The body bytes of /ok/N and its relatives: a pattern that depends on the
// position and the length, so a shifted, cut or mixed-up body never matches.
std::string DrillBody(std::size_t length);

class DrillServer {
public:
    DrillServer();
    ~DrillServer();
    DrillServer(const DrillServer&) = delete;
    DrillServer& operator=(const DrillServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:PORT" + path
    std::string Url(const std::string& path) const;

    // Connections accepted and not yet closed.
    int OpenConnections() const { return open_.load(); }
    // Connections accepted and requests read so far.
    std::uint64_t Accepted() const { return accepted_.load(); }
    std::uint64_t RequestsRead() const { return requests_.load(); }
    // Waits until no connection is open; false when `timeoutMs` ran out first.
    bool WaitIdle(int timeoutMs) const;

private:
    struct Connection;
    void Run();
    // One readiness report for a connection; false when it is to be closed.
    bool Service(Connection& c, short revents);
    bool ReadInput(Connection& c);
    bool WriteOutput(Connection& c);
    void Answer(Connection& c, std::size_t headEnd);

    ListenSocket listener_{128};
    int wakePipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> open_{0};
    std::atomic<std::uint64_t> accepted_{0};
    std::atomic<std::uint64_t> requests_{0};
    std::thread thread_;
};

// A port on 127.0.0.1 that refuses every connection while the object
// lives: a socket is bound to it and never listens. Holding it keeps another
// listener off it, and keeps the kernel from picking it as the local port of
// an outgoing connection, which would connect that socket to itself (over
// a thousand refused connections, a free port in the ephemeral range would
// sooner or later answer).
class ClosedLoopbackPort {
public:
    ClosedLoopbackPort();
    ~ClosedLoopbackPort();
    ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
    ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace clipvane::test
