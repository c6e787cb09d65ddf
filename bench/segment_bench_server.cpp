// A loopback HTTP/1.1 file server for the segmented-download benchmark:
// serves the files under FOLDER with a Content-Length, keeps connections
// open, one thread per connection, and holds every answer back by DELAY_MS
// (a far server's round trip). GET /stats answers what it counted since the
// last /stats: connections opened, the most open at once, requests served
// (the /stats request and its connection left out).
// Prints its port on the first line of its output, then serves until killed.
//
// usage: bench_segment_server FOLDER [DELAY_MS]
#include "support/listen_socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string folder;
int delayMs = 0;
std::atomic<int> openNow{0}, mostOpen{0}, opened{0}, served{0};

struct Request {
    std::string method, path;
    bool keepAlive = true;
};

bool HasToken(const std::string& head, const char* header, const char* token) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t at = lower.find(header);
    return at != std::string::npos && lower.substr(at, lower.find("\r\n", at) - at).find(token) != std::string::npos;
}

// The request line and whether the connection stays open after the answer.
Request Parse(const std::string& head) {
    Request r;
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 == std::string::npos)
        return r;
    r.method = head.substr(0, sp1);
    r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::size_t query = r.path.find('?');
    if (query != std::string::npos)
        r.path.resize(query);
    const bool http10 = head.compare(sp2 + 1, 8, "HTTP/1.0") == 0;
    r.keepAlive =
        http10 ? HasToken(head, "\r\nconnection:", "keep-alive") : !HasToken(head, "\r\nconnection:", "close");
    return r;
}

const char* TypeOf(const std::string& path) {
    if (path.ends_with(".m3u8"))
        return "application/vnd.apple.mpegurl";
    if (path.ends_with(".ts"))
        return "video/mp2t";
    return "application/octet-stream";
}

// `more`: a body follows at once, so the head goes out with its first bytes.
bool SendAll(int fd, const std::string& text, bool more = false) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Head(const char* status, long long length, const char* type, bool keepAlive) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) +
           (keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
}

// One answer; false when the connection is to be closed.
bool Answer(int fd, const Request& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ++served;
    if (r.path == "/stats") {
        const std::string body = "connections " + std::to_string(opened.exchange(0) - 1) + " most-at-once " +
                                 std::to_string(mostOpen.exchange(0)) + " requests " +
                                 std::to_string(served.exchange(0) - 1) + "\n";
        return SendAll(fd, Head("200 OK", static_cast<long long>(body.size()), "text/plain", r.keepAlive) + body) &&
               r.keepAlive;
    }
    const int file = r.path.find("..") == std::string::npos && r.path.starts_with("/")
                         ? ::open((folder + r.path).c_str(), O_RDONLY | O_CLOEXEC)
                         : -1;
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (file >= 0)
            ::close(file);
        return SendAll(fd, Head("404 Not Found", 0, "text/plain", r.keepAlive)) && r.keepAlive;
    }
    bool ok = SendAll(fd, Head("200 OK", st.st_size, TypeOf(r.path), r.keepAlive), st.st_size > 0);
    off_t offset = 0;
    while (ok && r.method != "HEAD" && offset < st.st_size) {
        const ssize_t n = ::sendfile(fd, file, &offset, static_cast<std::size_t>(st.st_size - offset));
        ok = n > 0;
    }
    ::close(file);
    return ok && r.keepAlive;
}

void Serve(int fd) {
    // As a web server does on kept-alive connections: the tail of an answer
    // must not wait for the client's acknowledgement of its start.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ++opened;
    const int now = ++openNow;
    int most = mostOpen.load();
    while (now > most && !mostOpen.compare_exchange_weak(most, now)) {
    }
    std::string data;
    for (;;) {
        if (!clipvane::test::ReadRequestHead(fd, data, 64 * 1024, -1))
            break;
        const std::size_t end = data.find("\r\n\r\n") + 4;
        const Request r = Parse(data.substr(0, end));
        data.erase(0, end); // no request of a download has a body
        if (r.method.empty() || !Answer(fd, r))
            break;
    }
    --openNow;
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: bench_segment_server FOLDER [DELAY_MS]\n", stderr);
        return 2;
    }
    folder = argv[1];
    delayMs = argc == 3 ? std::atoi(argv[2]) : 0;
    std::unique_ptr<clipvane::test::ListenSocket> listener;
    try {
        listener = std::make_unique<clipvane::test::ListenSocket>(64);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench server: %s\n", e.what());
        return 1;
    }
    std::printf("%d\n", listener->port());
    std::fflush(stdout);
    for (;;) {
        const int fd = listener->Accept(-1);
        if (fd >= 0)
            std::thread(Serve, fd).detach();
    }
}
