#pragma once
// The watcher of one converter child. Its own thread only asks the child's
// output and error pipes how many bytes wait (FIONREAD) and waits on the
// child (pidfd + poll, at most 100 ms at a time); every read, the parsing and
// every post run on the converter's thread through a blocking hand-off.
//
// Owned by its TConvertProcess, which requests the stop (from its own thread)
// and joins the thread later; a stop request also releases a hand-off the
// watcher is blocked in, so stopping never deadlocks against the converter's
// thread. The watcher keeps its own duplicates of the descriptors it looks
// at, so the converter may close its pipes at any time.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class QObject;

namespace clipvane {

class TConvertProcess;

class TConvertThread {
public:
    // Longest wait on the child per idle pass.
    static constexpr int kIdleWaitMs = 100;

    // Starts running at once. Takes ownership of the three descriptors (and
    // closes them when no thread can be started: std::system_error).
    TConvertThread(TConvertProcess* process, QObject* handOffTarget, int stdOutFd, int stdErrFd, int pidFd, pid_t pid);
    // Requests a stop and joins.
    ~TConvertThread();
    TConvertThread(const TConvertThread&) = delete;
    TConvertThread& operator=(const TConvertThread&) = delete;

    TConvertProcess* const Process;

    // Any thread. Idempotent.
    void RequestStop();
    bool StopRequested() const;
    // True once the run routine has returned (join is then immediate).
    bool Finished() const { return finished_.load(); }
    // Idle waits made so far (for measuring the watcher's cost).
    std::uint64_t IdleWaits() const { return idleWaits_.load(); }

private:
    struct Shared;
    enum class Step { ReadStdOut, ReadStdErr, ProcessEnded };

    void Run();
    // One pass over both pipes; false when a hand-off failed or was refused.
    bool Pass(bool& busy);
    bool HandOff(Step step, std::uint32_t bytes);

    std::shared_ptr<Shared> shared_;
    QObject* handOffTarget_;
    int stdOutFd_;
    int stdErrFd_;
    int pidFd_;
    pid_t pid_;
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> idleWaits_{0};
    std::thread thread_;
};

} // namespace clipvane
