#include "support/demo_site_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#ifndef CLIPVANE_SOURCE_DIR
#error "CLIPVANE_SOURCE_DIR must name the source tree"
#endif
#ifndef CLIPVANE_BIN_DIR
#error "CLIPVANE_BIN_DIR must name the build's program folder"
#endif

namespace clipvane::test {

namespace {

// One GET in origin form: the whole answer, or empty on any failure.
std::string getAnswer(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 10000) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                response.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    return response;
}

} // namespace

DemoSiteFixture::~DemoSiteFixture() {
    Stop();
    if (!dir_.empty()) {
        ::unlink((dir_ + "/port").c_str());
        ::unlink((dir_ + "/site.log").c_str());
        ::rmdir(dir_.c_str());
    }
}

bool DemoSiteFixture::Start(const std::vector<std::string>& extraArgs) {
    char tmpl[] = "/tmp/clipvane-demo-site-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        error_ = "cannot make a temporary folder";
        return false;
    }
    dir_ = tmpl;
    const std::string script = std::string(CLIPVANE_SOURCE_DIR) + "/tools/demo-site/demo_site.py";
    // Clips are made once per build and shared by all its tests.
    const std::string clips = std::string(CLIPVANE_BIN_DIR) + "/../demo-clips";
    const std::string portFile = dir_ + "/port";
    std::vector<std::string> args{"python3", script, "--port-file", portFile, "--data", clips, "--quiet"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());

    if (!process_.Start(args, dir_ + "/site.log")) {
        error_ = "fork failed";
        return false;
    }
    // The first start of a build makes the clips first: allow for it.
    for (int waited = 0; waited < 120000 && process_.Running(); waited += 50) {
        std::ifstream in(portFile);
        if (in >> port_ && port_ > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    error_ = "the demo site did not start: " + ReadWholeFile(dir_ + "/site.log");
    return false;
}

void DemoSiteFixture::Stop() { process_.Stop(3000); }

std::string DemoSiteFixture::ProxyUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

DemoSiteFixture::Answer DemoSiteFixture::Get(const std::string& path) const {
    const std::string response = getAnswer(port_, path);
    const std::size_t body = response.find("\r\n\r\n");
    Answer answer;
    // "HTTP/1.0 200 OK": the status stands after the first blank.
    if (body == std::string::npos || response.compare(0, 5, "HTTP/") != 0)
        return answer;
    answer.status = std::atoi(response.c_str() + response.find(' ') + 1);
    answer.body = response.substr(body + 4);
    return answer;
}

QJsonArray DemoSiteFixture::Log() const {
    return QJsonDocument::fromJson(QByteArray::fromStdString(Get("/_demo/log").body)).array();
}

std::vector<QJsonObject> DemoSiteFixture::Requests(const std::string& pathPrefix) const {
    std::vector<QJsonObject> found;
    const QString prefix = QString::fromStdString(pathPrefix);
    for (const QJsonValue& entry : Log()) {
        const QJsonObject object = entry.toObject();
        if (object.value(QStringLiteral("path")).toString().startsWith(prefix))
            found.push_back(object);
    }
    return found;
}

} // namespace clipvane::test
