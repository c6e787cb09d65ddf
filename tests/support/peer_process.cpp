/*
 * Forks and execs a peer program, keeps its pid in pid_ and reaps it, with pid_ set back to -1
 * once the child is reaped. Start stops any earlier peer first. Running and Stop both reap through
 * waitpid, so neither is const.
 */
#include "support/peer_process.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace clipvane::test {

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& logPath) {
    Stop();
    // The copy gives execvp the non-const char pointers it takes; args outlives the fork in both
    // processes.
    std::vector<std::string> args(argv);
    std::vector<char*> pointers;
    for (std::string& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        // The peer goes with the test process even when that process ends
        // without running destructors (a crash, _exit, a static fixture).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died between fork and prctl would never send the death signal, so the
        // child quits at once.
        if (::getppid() != parent)
            ::_exit(127);
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Standard output and error both go to the log; the opened descriptor itself closes at
        // exec.
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execvp(pointers[0], pointers.data());
        ::_exit(127);
    }
    return true;
}

bool PeerProcess::Running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void PeerProcess::Stop(int graceMs) {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Checks every 10 ms, so the default 2000 ms gives about 200 checks before SIGKILL.
    for (int waited = 0; waited < graceMs; waited += 10) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace clipvane::test
