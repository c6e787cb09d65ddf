/*
 * Runs tinyproxy as a child process for proxy tests. Start makes a temporary folder and writes a
 * configuration on a freshly picked loopback port. It launches the binary through PeerProcess with
 * output going to a log file, then polls until the port accepts connections. If the child does not
 * come up, Start stops it and retries with a new port, up to five times. The destructor stops the
 * child and then removes the two files and the folder.
 */
#include "support/tinyproxy_fixture.h"

#include "support/listen_socket.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace clipvane::test {

bool TinyproxyFixture::Available() { return ::access(kBinary, X_OK) == 0; }

TinyproxyFixture::~TinyproxyFixture() {
    // Stopping first means the proxy no longer holds the log file while it is unlinked.
    Stop();
    if (!dir_.empty()) {
        ::unlink((dir_ + "/tinyproxy.conf").c_str());
        ::unlink((dir_ + "/tinyproxy.log").c_str());
        ::rmdir(dir_.c_str());
    }
}

bool TinyproxyFixture::Start(const std::vector<std::string>& extraLines) {
    char tmpl[] = "/tmp/clipvane-tinyproxy-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        error_ = "cannot make a temporary folder";
        return false;
    }
    dir_ = tmpl;
    // A port that was free a moment ago can be taken by somebody else before
    // the proxy binds it; try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A new port for each attempt. The configuration file is rewritten with it below.
        port_ = UnusedLoopbackPort();
        const std::string conf = dir_ + "/tinyproxy.conf";
        {
            std::ofstream out(conf);
            out << "Port " << port_ << "\n"
                << "Listen 127.0.0.1\n"
                << "Timeout 30\n"
                << "MaxClients 20\n"
                << "Allow 127.0.0.1\n"
                << "LogLevel Connect\n"
                << "DisableViaHeader Yes\n";
            for (const std::string& line : extraLines)
                out << line << "\n";
        }
        const std::string log = dir_ + "/tinyproxy.log";
        // "-d" keeps tinyproxy in the foreground, so process_ tracks the proxy itself. A fork
        // failure returns at once without further attempts.
        if (!process_.Start({kBinary, "-d", "-c", conf}, log)) {
            error_ = "fork failed";
            return false;
        }
        // Checks in 20 ms steps for at most 5000 ms. The loop ends early if the child has already
        // exited.
        for (int waited = 0; waited < 5000 && process_.Running(); waited += 20) {
            if (AcceptsOnLoopback(port_))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Stop();
    }
    // Reached only after all five attempts failed. The error carries the log text.
    error_ = "tinyproxy did not start: " + Log();
    return false;
}

void TinyproxyFixture::Stop() { process_.Stop(); }

std::string TinyproxyFixture::Log() const { return ReadWholeFile(dir_ + "/tinyproxy.log"); }

} // namespace clipvane::test
