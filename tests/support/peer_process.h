#pragma once
// A test peer that runs as a program of its own (a proxy, a web server, the
// demo site): started with an argument vector, its output in a log file, and
// tied to the test process, so it ends with the test however the test ends.
// Stopped with SIGTERM and, after a grace period, SIGKILL. Owned by one
// fixture; test thread only.

#include <string>
#include <sys/types.h>
#include <vector>

namespace clipvane::test {

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts `argv` (argv[0] is looked up in PATH when it has no "/"), with
    // standard output and error going to `logPath`. False when no process
    // could be made; a program that cannot be started ends with status 127.
    bool Start(const std::vector<std::string>& argv, const std::string& logPath);
    // True while the peer runs; an ended peer is reaped here.
    bool Running();
    // Ends the peer (if it runs) and reaps it.
    void Stop(int graceMs = 2000);

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The whole of a (log) file, or empty.
std::string ReadWholeFile(const std::string& path);

} // namespace clipvane::test
