#pragma once
// A loopback web server for browser tests: serves fixed pages by path,
// each on its own connection thread, and can hold a page back forever (a
// page that never finishes loading). Counts the requests per path. Plain
// POSIX sockets; the test thread only adds pages and reads counts.

#include "support/listen_socket.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clipvane::test {

class PageServer {
public:
    struct Page {
        std::string body;
        std::string contentType = "text/html; charset=utf-8";
        bool stall = false;            // read the request, then never answer
        std::string headers = {};      // more header lines, each ending in "\r\n"
        std::string status = "200 OK"; // the status line's code and text
    };

    PageServer();
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    void Add(const std::string& path, Page page);
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path) const;
    // Requests seen for `path` (query included, as requested).
    int Hits(const std::string& path) const;

private:
    void acceptLoop();
    void serve(int fd);

    ListenSocket listener_;
    int wakePipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptThread_;
    std::vector<std::thread> connections_;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, Page> pages_;
    std::map<std::string, int> hits_;
};

} // namespace clipvane::test
