/*
 * Writes an nginx configuration around the test's server blocks in a fresh temporary folder,
 * starts nginx through PeerProcess and polls the listed ports until all of them accept. Pid, logs
 * and temporary files all go into that folder, which the destructor removes after stopping the
 * process. When the constructor could not make the folder, Start fails with Error() set. The
 * access log readers reopen and reread the file on every call.
 */
#include "support/nginx_fixture.h"

#include "support/listen_socket.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace clipvane::test {

// Only checks that the fixed path is executable by this process.
bool NginxFixture::Available() { return ::access(kBinary, X_OK) == 0; }

NginxFixture::NginxFixture() {
    char tmpl[] = "/tmp/clipvane-nginx-XXXXXX";
    // mkdtemp fills in the X's in place; on failure dir_ stays empty, which Start reports.
    if (::mkdtemp(tmpl)) {
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/www");
        std::filesystem::create_directories(dir_ + "/temp");
    }
}

NginxFixture::~NginxFixture() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        // Errors are swallowed so the destructor cannot throw.
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool NginxFixture::Start(const std::string& servers, const std::vector<int>& ports) {
    if (dir_.empty()) {
        error_ = "cannot make a temporary folder";
        return false;
    }
    const std::string conf = dir_ + "/nginx.conf";
    {
        // One process, no daemon: the fixture's child is the server itself,
        // and it dies with the test process.
        std::ofstream out(conf);
        out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << dir_ << "/nginx.pid;\n"
            << "error_log " << dir_ << "/error.log info;\n"
            << "events { worker_connections 128; }\n"
            << "http {\n"
            << "  default_type application/octet-stream;\n"
            << "  log_format clipvane '$server_port $ssl_server_name \"$request\" $status';\n"
            << "  access_log " << dir_ << "/access.log clipvane;\n";
        // Each temporary path is pointed into the folder, so nginx writes nothing under its
        // default locations.
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            out << "  " << kind << "_temp_path " << dir_ << "/temp/" << kind << ";\n";
        out << servers << "\n}\n";
    }
    const std::string errorLog = dir_ + "/error.log";
    // -p sets the prefix, -e the error log used before the configuration is read, -c the
    // configuration written above.
    if (!process_.Start({kBinary, "-p", dir_, "-e", errorLog, "-c", conf}, dir_ + "/stderr.log")) {
        error_ = "fork failed";
        return false;
    }
    // Checks every 20 ms for about 5 s, giving up early when nginx exits; with an empty `ports`
    // the first pass succeeds while nginx still runs.
    for (int waited = 0; waited < 5000 && process_.Running(); waited += 20) {
        bool all = true;
        for (int port : ports)
            all = all && AcceptsOnLoopback(port);
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    // The message carries nginx's stderr and error log, so a failed test shows why it would not
    // start.
    error_ = "nginx did not start: " + ReadWholeFile(dir_ + "/stderr.log") + ErrorLog();
    return false;
}

void NginxFixture::Stop() { process_.Stop(); }

std::vector<std::string> NginxFixture::AccessLog() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(dir_ + "/access.log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> NginxFixture::SettledAccessLog() const {
    std::vector<std::string> lines = AccessLog();
    // quiet counts the milliseconds without a new line and drops to 0 when the count changes. For
    // example, a line arriving at 60 ms resets it, and it reaches 200 at 260 ms; a log that keeps
    // growing ends at 2000 ms.
    for (int quiet = 0, waited = 0; quiet < 200 && waited < 2000; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> now = AccessLog();
        quiet = now.size() == lines.size() ? quiet + 20 : 0;
        lines = std::move(now);
    }
    return lines;
}

std::string NginxFixture::ErrorLog() const { return ReadWholeFile(dir_ + "/error.log"); }

} // namespace clipvane::test
