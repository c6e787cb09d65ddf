/*
 * Starts a child program with posix_spawn and manages it, alongside helpers for waiting, pipes and
 * finding programs. Spawn builds file actions that dup2 the caller's descriptors onto 0, 1 and 2,
 * resets signal handling, and records the pid and, where the kernel offers one, a pidfd. Kill
 * sends through the pidfd when it can and falls back to kill on the pid. Wait reaps with waitpid
 * and then Forget closes the pidfd and clears both ids, so Held is false after Wait whatever
 * waitpid returned. WaitForExit checks for an ended child without reaping it, leaving the reap to
 * the owner.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace clipvane::platform {

namespace {

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    // The pidfd_open syscall is tried only when the system headers define it.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    // -1 means there is no pidfd, and callers fall back to the pid.
    return -1;
}

ExitStatus decode(int status) {
    ExitStatus s;
    // When neither test matches, both flags stay false and the result reads as neither exited nor
    // signalled.
    if (WIFEXITED(status)) {
        s.exited = true;
        s.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        s.signalled = true;
        s.signal = WTERMSIG(status);
    }
    return s;
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // Directories can also pass the X_OK check, so S_ISREG is what keeps them out.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// RAII for the spawn attribute objects, which must be destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool actionsReady = false;
    bool attrReady = false;
    // Each flag is set only after its init succeeded, so an early return from Spawn never destroys
    // an object that was never initialised.
    ~SpawnSetup() {
        if (actionsReady)
            posix_spawn_file_actions_destroy(&actions);
        if (attrReady)
            posix_spawnattr_destroy(&attr);
    }
};

} // namespace

ChildProcess::~ChildProcess() {
    if (Held())
        KillAndWait();
}

int ChildProcess::Spawn(const std::string& path, const std::vector<std::string>& argv, const ChildStdio& stdio,
                        SpawnStage* stage) {
    // Records the failing step, when the caller asked for it, and passes the errno value through.
    auto fail = [&](SpawnStage s, int err) {
        if (stage)
            *stage = s;
        return err;
    };
    if (stage)
        *stage = SpawnStage::None;
    // A child still held is never overwritten, since it would then never be reaped.
    if (Held())
        return fail(SpawnStage::Process, EBUSY);
    if (argv.empty() || path.empty())
        return fail(SpawnStage::Process, EINVAL);

    SpawnSetup setup;
    int rc = posix_spawn_file_actions_init(&setup.actions);
    if (rc != 0)
        return fail(SpawnStage::Process, rc);
    setup.actionsReady = true;
    // dup2 onto 0/1/2 clears close-on-exec on the copies, so only these three
    // reach the program; every other descriptor of ours is close-on-exec.
    const struct {
        int fd;
        int target;
        SpawnStage stage;
    } streams[] = {{stdio.in, STDIN_FILENO, SpawnStage::StdIn},
                   {stdio.out, STDOUT_FILENO, SpawnStage::StdOut},
                   {stdio.err, STDERR_FILENO, SpawnStage::StdErr}};
    for (const auto& s : streams) {
        // A negative descriptor adds no action, so that stream keeps whatever the parent has at
        // that number.
        if (s.fd < 0)
            continue;
        rc = posix_spawn_file_actions_adddup2(&setup.actions, s.fd, s.target);
        if (rc != 0)
            return fail(s.stage, rc);
    }
    rc = posix_spawnattr_init(&setup.attr);
    if (rc != 0)
        return fail(SpawnStage::Process, rc);
    setup.attrReady = true;
    // The program starts with default signal handling and nothing blocked,
    // whatever this process (or a library of it) has set up.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // The default and mask attributes take effect only because both flags are set below.
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The pointers refer to the caller's strings, which stay alive for the whole call. The
    // const_cast is needed only because posix_spawn takes char* const*.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so `path` is used as given.
    rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, args.data(), environ);
    if (rc != 0)
        return fail(SpawnStage::Process, rc);
    // The pid is stored only after a successful spawn. The pidfd may still be -1 after this.
    pid_ = pid;
    pidFd_ = openPidFd(pid);
    return 0;
}

int ChildProcess::DupPidFd() const {
    if (pidFd_ < 0)
        return -1;
    // The copy is close-on-exec and independent, so the caller can close it without affecting
    // pidFd_.
    return ::fcntl(pidFd_, F_DUPFD_CLOEXEC, 0);
}

int ChildProcess::Kill(int sig) {
    if (!Held())
        return ESRCH;
#ifdef SYS_pidfd_send_signal
    if (pidFd_ >= 0) {
        if (::syscall(SYS_pidfd_send_signal, pidFd_, sig, nullptr, 0) == 0)
            return 0;
        // ENOSYS means the kernel lacks this call, so the code falls through to kill. Any other
        // error is returned as is.
        if (errno != ENOSYS)
            return errno;
    }
#endif
    // Not yet reaped, so the id still names our child.
    return ::kill(pid_, sig) == 0 ? 0 : errno;
}

std::optional<ExitStatus> ChildProcess::Wait() {
    if (!Held())
        return std::nullopt;
    int status = 0;
    pid_t r;
    // waitpid is retried when a signal interrupts it.
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    std::optional<ExitStatus> result;
    // Any other outcome, such as ECHILD, gives nullopt, but the ids are still forgotten.
    if (r == pid_)
        result = decode(status);
    Forget();
    return result;
}

std::optional<ExitStatus> ChildProcess::KillAndWait() {
    if (!Held())
        return std::nullopt;
    // Kill's result is ignored, and Wait blocks until the child is reaped.
    Kill(SIGKILL);
    return Wait();
}

void ChildProcess::Forget() {
    if (pidFd_ >= 0)
        ::close(pidFd_);
    pidFd_ = -1;
    pid_ = -1;
}

bool WaitForExit(int pidFd, pid_t pid, int timeoutMs) {
    if (pidFd >= 0) {
        pollfd p{pidFd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        // The pidfd becomes readable once the child ends. A timeout (0) or a poll error both
        // return false.
        return r > 0;
    }
    // Without pidfd: look without reaping, then sleep out the slice.
    siginfo_t info{};
    // WNOWAIT leaves the child reapable. With WNOHANG, si_pid stays 0 while the child is still
    // running.
    if (pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
        return true;
    // The whole timeout is slept even if the child ends sooner, and then there is one more check.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    info = {};
    return pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Close-on-exec keeps both ends out of spawned children unless Spawn dup2s one onto a standard
// stream.
int OpenPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

std::string OwnProgramFolder() {
    std::string buf(4096, '\0');
    // readlink does not terminate the string; its byte count sets the length instead.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    buf.resize(static_cast<std::size_t>(n));
    // "/usr/bin/app" gives "/usr/bin". A program directly under "/" gives an empty string.
    const auto slash = buf.rfind('/');
    if (slash == std::string::npos)
        return {};
    return buf.substr(0, slash);
}

std::string FindProgram(const std::string& name) {
    // A name that is empty or contains a slash is not searched for.
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    const std::string own = OwnProgramFolder();
    if (!own.empty() && isExecutableFile(own + "/" + name))
        return own + "/" + name;
    const char* path = ::getenv("PATH");
    if (!path)
        return {};
    std::string list(path);
    std::size_t start = 0;
    // Using "<=" lets the entry after a trailing colon be visited, so "/bin:" yields "/bin" and
    // then "", and the empty entry is skipped below.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string dir = list.substr(start, end - start);
        // An empty or relative entry would mean the current folder.
        if (!dir.empty() && dir[0] == '/') {
            // No extra slash is added when the entry already ends with one.
            const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
            if (isExecutableFile(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

} // namespace clipvane::platform
