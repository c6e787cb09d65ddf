#pragma once
// A real HTTP proxy for tests: Debian's tinyproxy, started in the foreground
// on a free loopback port with a configuration written to a temporary
// folder, and killed when the fixture goes (or, at the latest, when the
// test process ends). Owned by the test that made it; the child process is
// ours alone.

#include "support/peer_process.h"

#include <string>
#include <vector>

namespace clipvane::test {

class TinyproxyFixture {
public:
    static constexpr const char* kBinary = "/usr/bin/tinyproxy";
    static bool Available();

    TinyproxyFixture() = default;
    ~TinyproxyFixture();
    TinyproxyFixture(const TinyproxyFixture&) = delete;
    TinyproxyFixture& operator=(const TinyproxyFixture&) = delete;

    // Starts the proxy and waits (up to a few seconds) until it accepts
    // connections. Returns false with Error() set when it did not come up.
    // `extraLines` go into its configuration ("ConnectPort 8443",
    // "BasicAuth user password"; tinyproxy takes letters, digits and "-._"
    // only in credentials).
    bool Start(const std::vector<std::string>& extraLines = {});
    void Stop();

    int port() const { return port_; }
    const std::string& Error() const { return error_; }
    // The proxy's log: which requests it forwarded.
    std::string Log() const;

private:
    PeerProcess process_;
    int port_ = 0;
    std::string dir_;
    std::string error_;
};

} // namespace clipvane::test
