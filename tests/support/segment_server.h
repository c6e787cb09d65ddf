#pragma once
// A loopback HTTP/1.1 server for segmented downloads: it serves a set of
// files from memory, one thread per connection so that several clients are
// served at once, keeps connections open, answers byte ranges with 206, and
// can fail chosen requests once (a 503, or a connection cut in the body) to
// try a client's retries. It records how many requests each path got and
// the most connections open at once. Plain POSIX sockets.

#include "support/listen_socket.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace clipvane::test {

class SegmentServer {
public:
    SegmentServer();
    ~SegmentServer();
    SegmentServer(const SegmentServer&) = delete;
    SegmentServer& operator=(const SegmentServer&) = delete;

    std::string Url(const std::string& path) const;

    // Set before the client starts.
    void Put(const std::string& path, std::string bytes);
    // `path` answers what `make` gives for its n-th request (from 0), or 404
    // for nothing: a playlist that changes from one reading to the next.
    using Generator = std::function<std::optional<std::string>(int request)>;
    void Generate(const std::string& path, Generator make);
    // The first request for `path` gets a 503; later ones the file.
    void FailOnce(const std::string& path);
    // The first request for `path` gets its header and half its body, then the connection closes.
    void CutOnce(const std::string& path);
    // Every answer is held back this long (a far server).
    void SetDelayMs(int ms) { delayMs_ = ms; }
    // Every body comes in two halves this long apart (a slow line).
    void SetBodyPauseMs(int ms) { bodyPauseMs_ = ms; }

    int Requests(const std::string& path) const;
    int MostConnectionsAtOnce() const { return mostOpen_.load(); }
    int Connections() const { return accepted_.load(); }

private:
    void acceptLoop();
    void serve(int fd);
    // False when the connection must end.
    bool answer(int fd, const std::string& head);

    ListenSocket listener_{64};
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0}, mostOpen_{0}, accepted_{0};
    std::atomic<int> delayMs_{0};
    std::atomic<int> bodyPauseMs_{0};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, Generator> generators_;
    std::set<std::string> failOnce_, cutOnce_;
    std::map<std::string, int> requests_;
    std::thread acceptor_;
    std::vector<std::thread> sessions_;
};

} // namespace clipvane::test
