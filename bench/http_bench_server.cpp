// A minimal loopback HTTP/1.0 server for the download benchmark: GET
// /bytes/N answers N bytes with a Content-Length, one thread per connection.
// Prints its port on the first line of its output, then serves until killed.
#include "support/listen_socket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Sends the size named in the request, or a 404 with an empty body when the request does not start
// with GET /bytes/.
void Serve(int fd) {
    std::string req;
    if (!clipvane::test::ReadRequestHead(fd, req, std::string::npos, -1)) {
        ::close(fd);
        return;
    }
    unsigned long long size = 0;
    const auto p = req.find("GET /bytes/");
    // Only a request beginning with the prefix matches, and the number is read right after its 11
    // characters: "GET /bytes/5000 HTTP/1.0" gives 5000, and no digits give 0.
    if (p == 0)
        size = std::strtoull(req.c_str() + 11, nullptr, 10);
    std::string head = p == 0 ? "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                    std::to_string(size) + "\r\n\r\n"
                              : std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // A 1 MiB pattern of a to z, built on the first call and shared by every connection thread.
    static std::vector<char> block = [] {
        std::vector<char> b(1 << 20);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>('a' + i % 26);
        return b;
    }();
    while (size > 0) {
        // Sends at most one block per call, so a 3 MiB answer takes three full blocks.
        const std::size_t n = size < block.size() ? static_cast<std::size_t>(size) : block.size();
        const ssize_t sent = ::send(fd, block.data(), n, MSG_NOSIGNAL);
        // A failed send or a closed peer ends the body early.
        if (sent <= 0)
            break;
        size -= static_cast<unsigned long long>(sent);
    }
    ::shutdown(fd, SHUT_WR);
    // Reads until the client closes, so the answer is not cut by a reset while request bytes are
    // still unread.
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
}

} // namespace

int main() {
    std::unique_ptr<clipvane::test::ListenSocket> listener;
    try {
        listener = std::make_unique<clipvane::test::ListenSocket>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench server: %s\n", e.what());
        return 1;
    }
    std::printf("%d\n", listener->port());
    // Flushed at once so that a process reading this output through a pipe sees the port before
    // any connection.
    std::fflush(stdout);
    for (;;) {
        const int fd = listener->Accept(-1);
        if (fd >= 0)
            std::thread(Serve, fd).detach();
    }
}
