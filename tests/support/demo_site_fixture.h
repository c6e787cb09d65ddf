#pragma once
// The demo site (tools/demo-site) as a test peer: started on a free loopback
// port with a clip cache shared by every test of the build, ended with the
// fixture (or, at the latest, with the test process). Its request log is read
// over plain sockets. Owned by one test; the child process is ours alone.

#include "support/peer_process.h"

#include <QJsonArray>
#include <QJsonObject>

#include <string>
#include <vector>

namespace clipvane::test {

class DemoSiteFixture {
public:
    DemoSiteFixture() = default;
    ~DemoSiteFixture();
    DemoSiteFixture(const DemoSiteFixture&) = delete;
    DemoSiteFixture& operator=(const DemoSiteFixture&) = delete;

    // Starts the site with `extraArgs` (e.g. "--throttle", "64") and waits
    // until it listens (the first start of a build makes the clips: a few
    // seconds). Returns false with Error() set when it did not come up.
    bool Start(const std::vector<std::string>& extraArgs = {});
    void Stop();

    int port() const { return port_; }
    // "http://127.0.0.1:PORT", the value for http_proxy.
    std::string ProxyUrl() const;
    const std::string& Error() const { return error_; }

    // One GET of `path` on the site's own address (its streams, its control
    // pages): the status, 0 when nothing came, and the body.
    struct Answer {
        int status = 0;
        std::string body;
    };
    Answer Get(const std::string& path) const;

    // Every proxied request so far (the site's /_demo/log).
    QJsonArray Log() const;
    // The log entries whose path starts with `pathPrefix` ("/videoplayback", "/watch").
    std::vector<QJsonObject> Requests(const std::string& pathPrefix) const;

private:
    PeerProcess process_;
    int port_ = 0;
    std::string dir_;
    std::string error_;
};

} // namespace clipvane::test
