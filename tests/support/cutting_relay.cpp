#include "support/cutting_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace clipvane::test {
namespace {

constexpr int kIdleMs = 10000;

void resetAndClose(int fd) {
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
}

bool sendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

CuttingRelay::CuttingRelay(std::uint16_t targetPort, std::size_t cutAfter)
    : listen_(64), target_(targetPort), cutAfter_(cutAfter), acceptor_([this] { acceptLoop(); }) {}

CuttingRelay::~CuttingRelay() {
    stop_ = true;
    listen_.Shutdown();
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& t : relays_)
        t.join();
}

void CuttingRelay::acceptLoop() {
    while (!stop_) {
        const int client = listen_.Accept(200);
        if (client < 0)
            continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        relays_.emplace_back([this, client] { relay(client); });
    }
}

void CuttingRelay::relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (server >= 0)
            ::close(server);
        resetAndClose(client);
        return;
    }
    std::size_t fromServer = 0;
    std::vector<char> buffer(256 * 1024);
    bool cut = false;
    while (!stop_) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        const int ready = ::poll(fds, 2, kIdleMs);
        if (ready <= 0)
            break;
        const bool up = fds[0].revents != 0;
        std::size_t want = buffer.size();
        if (!up && cutAfter_ > 0)
            want = std::min(want, cutAfter_ - fromServer);
        const ssize_t got = ::recv(up ? client : server, buffer.data(), want, 0);
        if (got <= 0)
            break;
        if (!sendAll(up ? server : client, buffer.data(), static_cast<std::size_t>(got)))
            break;
        if (!up) {
            fromServer += static_cast<std::size_t>(got);
            if (cutAfter_ > 0 && fromServer >= cutAfter_) {
                cut = true;
                break;
            }
        }
    }
    if (cut)
        ++cuts_;
    resetAndClose(client);
    ::close(server);
}

} // namespace clipvane::test
