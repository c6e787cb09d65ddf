#include "platform/single_instance.h"

#include "platform/window_message.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace clipvane {

namespace {

// A message is its decimal number and a line feed; anything longer is noise.
constexpr int kMaxMessageBytes = 16;
constexpr int kClientTimeoutMs = 2000;
constexpr int kServerIdleMs = 2000;

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string UserName() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        return pw->pw_name;
    return EnvOr("USER", "uid" + std::to_string(::getuid()));
}

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Only a socket that belongs to us is worth talking to (or removing).
bool IsOurSocket(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

} // namespace

std::string SingleInstanceSocketPath(const std::string& className) {
    const std::string user = UserName();
    const std::string display = EnvOr("DISPLAY", "") + "|" + EnvOr("WAYLAND_DISPLAY", "");
    std::string safeUser;
    for (char c : user)
        if (safeUser.size() < 24)
            safeUser += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(Fnv1a(className + "|" + user + "|" + display)));
    const std::string name = "clipvane-" + safeUser + "-" + hash;

    std::string folder = EnvOr("XDG_RUNTIME_DIR", "");
    if (folder.empty() || folder.front() != '/')
        folder = QDir::tempPath().toStdString();
    std::string path = folder + "/" + name;
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        path = "/tmp/" + name;
    return path;
}

bool SendToRunningInstance(const std::string& socketPath, int message) {
    if (!IsOurSocket(socketPath))
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (!connected && (errno == EAGAIN || errno == EINPROGRESS)) {
        // A busy listener with a full queue: wait a little, not forever.
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        connected =
            ::poll(&p, 1, kClientTimeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    if (!connected) {
        ::close(fd);
        return false;
    }
    const std::string text = std::to_string(message) + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR))
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, kClientTimeoutMs) == 1)
                continue;
        }
        break;
    }
    ::close(fd);
    // Someone listens even if the message got lost: never start a second window.
    return true;
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::ListenResult SingleInstance::Listen(const std::string& socketPath) {
    const QString path = QString::fromStdString(socketPath);
    if (IsOurSocket(socketPath)) {
        if (SendToRunningInstance(socketPath)) {
            // connect() succeeded: a live instance owns the name.
            error_ = QStringLiteral("another instance is running");
            return ListenResult::OtherInstance;
        }
        // Nobody answered: left over from a crash.
        QLocalServer::removeServer(path);
    }
    delete server_;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        error_ = server_->errorString();
        return ListenResult::Failed;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptPending);
    return ListenResult::Listening;
}

void SingleInstance::acceptPending() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        socket->setReadBufferSize(kMaxMessageBytes);
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, &QLocalSocket::abort);
        idle->start(kServerIdleMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto handle = [this, socket] {
            if (!socket->canReadLine() && socket->bytesAvailable() < kMaxMessageBytes &&
                socket->state() == QLocalSocket::ConnectedState)
                return;
            const QByteArray line = socket->read(kMaxMessageBytes).trimmed();
            bool ok = false;
            const int message = line.toInt(&ok);
            // Only the bring-forward message may come from outside the process.
            if (ok && message == WM_BRING_FORWARD && receiver_)
                PostWindowMessage(receiver_, message);
            socket->abort();
        };
        connect(socket, &QLocalSocket::readyRead, socket, handle);
        if (socket->bytesAvailable() > 0)
            handle();
    }
}

} // namespace clipvane
