#pragma once
// A child program started from an argument vector (never through a shell),
// with its standard streams on descriptors the caller supplies. Pure POSIX,
// no Qt. The object owns the child: whoever ends up with it last reaps it, so
// a child never outlives its owner as a zombie. Not thread-safe by itself;
// WaitForExit may be called from another thread on the descriptor returned by
// DupPidFd while the owner keeps its own.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace clipvane::platform {

struct ExitStatus {
    bool exited = false; // ended by exit(); `code` is its status
    int code = 0;
    bool signalled = false; // ended by a signal; `signal` is its number
    int signal = 0;

    bool Success() const { return exited && code == 0; }
};

// Which of the child's standard streams a descriptor becomes.
struct ChildStdio {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Where a spawn failed, so callers can word their own messages.
enum class SpawnStage { None, StdIn, StdOut, StdErr, Process };

class ChildProcess {
public:
    ChildProcess() = default;
    // Kills and reaps a child that is still held.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `path` (a full path; no search) with `argv` (argv[0] included)
    // and the parent's environment and folder. Returns 0 or an errno value;
    // `stage` tells which step failed.
    int Spawn(const std::string& path, const std::vector<std::string>& argv, const ChildStdio& stdio,
              SpawnStage* stage = nullptr);

    pid_t Pid() const { return pid_; }
    bool Held() const { return pid_ > 0; }
    // A pidfd of the child (-1 when the kernel has none); owned by this object.
    int PidFd() const { return pidFd_; }
    // A fresh descriptor for waiting on the child from another thread; the
    // caller closes it. -1 without pidfd support.
    int DupPidFd() const;

    // Sends `sig`; returns 0 or an errno value.
    int Kill(int sig);
    // Reaps the child, blocking until it has ended. Nothing held: nullopt.
    std::optional<ExitStatus> Wait();
    // Kills (SIGKILL) and reaps; the object holds no child afterwards.
    std::optional<ExitStatus> KillAndWait();

private:
    void Forget();

    pid_t pid_ = -1;
    int pidFd_ = -1;
};

// Waits up to `timeoutMs` for the child behind `pidFd` (or, without a pidfd,
// `pid`) to end without reaping it. True when it has ended.
bool WaitForExit(int pidFd, pid_t pid, int timeoutMs);

// Opens a pipe whose ends are close-on-exec; returns 0 or an errno value.
int OpenPipe(int fds[2]);

// Full path of program `name`: the running program's own folder first, then
// the absolute entries of PATH. Never the current folder (relative or empty
// PATH entries are skipped). Empty when not found.
std::string FindProgram(const std::string& name);

// Folder of the running program, without a trailing slash; empty if unknown.
std::string OwnProgramFolder();

} // namespace clipvane::platform
