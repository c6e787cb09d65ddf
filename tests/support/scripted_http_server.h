#pragma once
// A loopback HTTP server for tests that plays a script per connection with
// exact bytes: whole responses, responses split at chosen offsets or byte by
// byte, pauses, stalls, early closes and resets. It records every request it
// reads, byte for byte. Plain POSIX sockets on its own thread; the test
// thread only builds scripts and reads records (guarded by a mutex).

#include "support/listen_socket.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clipvane::test {

class ConnectionScript {
public:
    struct Step {
        enum Kind { ReadRequest, Send, Pause, Close, Reset, Stall, Flood };
        Kind kind;
        std::string bytes;             // Send; Flood: the pattern sent again and again
        int ms = 0;                    // Pause; Send: pause between pieces; Flood: time limit
        std::vector<std::size_t> cuts; // Send: offsets where the bytes are split
        std::size_t limit = 0;         // Flood: byte limit
    };

    // Reads one request: the header up to its empty line, then as many body
    // bytes as its Content-Length says.
    ConnectionScript& ReadRequest();
    ConnectionScript& Send(std::string bytes);
    // Sends in pieces cut at the given offsets, pausing between them so the
    // client sees them in separate reads.
    ConnectionScript& SendSplit(std::string bytes, std::vector<std::size_t> cuts, int pauseMs = 15);
    ConnectionScript& SendByteByByte(std::string bytes, int pauseMs = 3);
    ConnectionScript& Pause(int ms);
    // Orderly close (the default after the last step).
    ConnectionScript& Close();
    // Abortive close: the client sees a reset.
    ConnectionScript& Reset();
    // Keeps the connection open, reading and dropping whatever comes, until
    // the client closes it or the server stops.
    ConnectionScript& Stall();
    // Sends `pattern` again and again, as fast as the client takes it, until
    // the client closes or resets the connection, `maxBytes` went out, or
    // `maxMs` passed. The server counts what went out (FloodBytes).
    ConnectionScript& Flood(std::string pattern, std::size_t maxBytes, int maxMs);
    // Convenience: read a request and answer it, then close.
    ConnectionScript& Respond(std::string bytes) { return ReadRequest().Send(std::move(bytes)); }

    std::vector<Step> steps;
};

class ScriptedHttpServer {
public:
    // Listens on 127.0.0.1, or on ::1 with `ipv6`.
    explicit ScriptedHttpServer(bool ipv6 = false);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string hostPort() const { return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_); }
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path = "/") const { return "http://" + hostPort() + path; }

    // Scripts are used in order, one per accepted connection. A connection
    // without a script is closed at once.
    ConnectionScript& AddConnection();

    // Every request read so far, in order, as raw bytes.
    std::vector<std::string> Requests() const;
    int ConnectionCount() const;
    // Bytes sent by Flood steps so far, and whether a flood ended because the
    // client closed the connection (rather than at its own limits).
    std::size_t FloodBytes() const;
    bool FloodStoppedByClient() const;
    // Waits (up to the given time) until `n` connections have finished their script.
    bool WaitFinished(int n, int timeoutMs = 5000) const;

private:
    void Run();
    void Play(int fd, const ConnectionScript& script);
    bool ReadOneRequest(int fd, std::string& pending);
    bool SendAll(int fd, const char* data, std::size_t length);
    bool FloodOut(int fd, const ConnectionScript::Step& step); // false when the client closed
    bool Sleep(int ms);                                        // false when the server is stopping

    bool ipv6_ = false;
    ListenSocket listener_;
    int wakePipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<ConnectionScript> scripts_;
    std::vector<std::string> requests_;
    int connections_ = 0;
    int finished_ = 0;
    std::size_t floodBytes_ = 0;
    bool floodStoppedByClient_ = false;
    bool stopping_ = false;
};

// Splits `bytes` for a ReadRequest-recorded request into its lines (CR LF
// removed), stopping at the empty line.
std::vector<std::string> RequestLines(const std::string& request);

} // namespace clipvane::test
