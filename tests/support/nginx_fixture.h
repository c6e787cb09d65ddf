#pragma once
// A real web server for tests: Debian's nginx, one process in the
// foreground with a configuration of the test's own in a temporary folder
// (pid, logs and temporary paths inside it), killed when the fixture goes
// or, at the latest, when the test process ends. The test writes the server
// blocks; the fixture wraps them and waits until every port they listen on
// accepts. Owned by one test or suite; the child process is ours alone.

#include "support/peer_process.h"

#include <string>
#include <vector>

namespace clipvane::test {

class NginxFixture {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";
    static bool Available();

    // Makes the folder (Dir(), with "www" in it for files to serve).
    NginxFixture();
    ~NginxFixture();
    NginxFixture(const NginxFixture&) = delete;
    NginxFixture& operator=(const NginxFixture&) = delete;

    // Starts nginx with `servers` (server blocks, placed in the http block;
    // each access log line reads "PORT SNI-NAME REQUEST-LINE STATUS") and
    // waits until every port of `ports` accepts. False with Error() set
    // when it did not come up.
    bool Start(const std::string& servers, const std::vector<int>& ports);
    void Stop();

    const std::string& Dir() const { return dir_; }
    std::string Www() const { return dir_ + "/www"; }
    const std::string& Error() const { return error_; }
    // The access log, one line per request.
    std::vector<std::string> AccessLog() const;
    // The same once it has settled: nginx writes a request's line after the
    // response has gone, so a line can come a moment after the client is
    // done. Waits until the log has not grown for 200 ms (at most 2 s).
    std::vector<std::string> SettledAccessLog() const;
    std::string ErrorLog() const;

private:
    PeerProcess process_;
    std::string dir_;
    std::string error_;
};

} // namespace clipvane::test
