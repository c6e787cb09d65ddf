/*
 * Serves a table of pages by path over loopback, one thread per connection, started by an accept
 * thread that blocks until a client comes or the wake pipe is written. pages_, hits_, stopping_
 * and the adding of connection threads are all under mutex_. The destructor sets stopping_ and
 * wakes stalled requests, writes the pipe so the accept thread and waiting head reads end, joins
 * the accept thread and then each connection thread, and only then closes the pipe. Each response
 * ends its connection.
 */
#include "support/page_server.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace clipvane::test {

namespace {

constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// Blocking send that retries on EINTR; a zero or failed send gives false, and MSG_NOSIGNAL keeps a
// closed peer from raising SIGPIPE.
bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The request's path: the target of its first line, with a proxy's
// "http://host:port" in front removed.
std::string requestPath(const std::string& request) {
    const std::size_t lineEnd = request.find("\r\n");
    const std::string line = request.substr(0, lineEnd);
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return {};
    std::string target = line.substr(first + 1, second - first - 1);
    if (target.rfind("http://", 0) == 0) {
        const std::size_t slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    return target;
}

} // namespace

PageServer::PageServer() : port_(listener_.port()) {
    // On failure both ends are marked -1, which the destructor checks before writing or closing
    // them.
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0)
        wakePipe_[0] = wakePipe_[1] = -1;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

PageServer::~PageServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    if (wakePipe_[1] >= 0)
        (void)!::write(wakePipe_[1], "x", 1);
    acceptThread_.join();
    for (auto& t : connections_)
        t.join();
    if (wakePipe_[0] >= 0) {
        ::close(wakePipe_[0]);
        ::close(wakePipe_[1]);
    }
}

void PageServer::Add(const std::string& path, Page page) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(page);
}

std::string PageServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int PageServer::Hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

void PageServer::acceptLoop() {
    for (;;) {
        // No time-out: only a connection or the wake pipe ends this wait.
        const int fd = listener_.Accept(-1, wakePipe_[0]);
        if (fd == ListenSocket::kWoken)
            return;
        // kTimedOut also stands for a failed accept, so the loop just tries again.
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        // The thread stays in connections_ until the destructor joins it.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// A head read that ends early (a wake, a close, a read error) short of the limit drops the
// connection unanswered; a head that reached the limit is answered from the bytes that came.
void PageServer::serve(int fd) {
    std::string request;
    // A request that outgrows the limit is answered from what came so far.
    if (!ReadRequestHead(fd, request, kMaxRequestBytes, -1, wakePipe_[0]) && request.size() < kMaxRequestBytes) {
        ::close(fd);
        return;
    }
    const std::string path = requestPath(request);
    Page page;
    bool known = false;
    {
        std::unique_lock lock(mutex_);
        // Counted before the lookup, so unknown and stalled paths are counted too, each with its
        // query as sent.
        ++hits_[path];
        auto it = pages_.find(path);
        if (it != pages_.end()) {
            // Copied so the response is built and sent without holding the lock.
            page = it->second;
            known = true;
        }
        if (known && page.stall) {
            // Holds the connection open with no answer until the destructor sets stopping_; the
            // wait releases mutex_ meanwhile.
            stopped_.wait(lock, [this] { return stopping_; });
            ::close(fd);
            return;
        }
    }
    std::string response;
    if (known) {
        response = "HTTP/1.1 " + page.status + "\r\nContent-Type: " + page.contentType +
                   "\r\nContent-Length: " + std::to_string(page.body.size()) +
                   "\r\nCache-Control: no-store\r\nConnection: close\r\n" + page.headers + "\r\n" + page.body;
    } else {
        // Any path not added gets an empty 404.
        response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    // The send result is ignored: the connection is shut for writing and closed either way.
    sendAll(fd, response);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

} // namespace clipvane::test
