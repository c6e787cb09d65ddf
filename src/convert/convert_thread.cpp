/*
 * Watches one converter child on its own thread. Each pass asks the stdout and stderr pipes with
 * FIONREAD how many bytes wait, and for each pipe that has some it posts the matching read step as
 * a queued call to the hand-off target, then blocks until that call reports back. When nothing
 * waits, it waits on the child for up to kIdleWaitMs; once the child has exited it drains both
 * pipes and hands off ProcessEnded. The stop flag, mutex and condition variable live in a
 * shared_ptr block that queued functors also hold, so a stop request wakes any blocked hand-off.
 */
#include "convert/convert_thread.h"

#include "convert/convert_process.h"
#include "platform/child_process.h"

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace clipvane {

// Shared with every queued functor through shared_ptr; stop only ever goes from false to true.
struct TConvertThread::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
};

namespace {
struct Call {
    bool done = false;
    bool ok = false;
};
} // namespace

TConvertThread::TConvertThread(TConvertProcess* process, QObject* handOffTarget, int stdOutFd, int stdErrFd, int pidFd,
                               pid_t pid)
    : Process(process), shared_(std::make_shared<Shared>()), handOffTarget_(handOffTarget), stdOutFd_(stdOutFd),
      stdErrFd_(stdErrFd), pidFd_(pidFd), pid_(pid) {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        for (int fd : {stdOutFd_, stdErrFd_, pidFd_})
            if (fd >= 0)
                ::close(fd);
        throw;
    }
}

TConvertThread::~TConvertThread() {
    // Stop comes first because it releases a watcher blocked in HandOff, whose queued functor may
    // need the very thread that is now joining; without it the join could wait forever.
    RequestStop();
    if (thread_.joinable())
        thread_.join();
}

void TConvertThread::RequestStop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->wake.notify_all();
}

bool TConvertThread::StopRequested() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->stop;
}

bool TConvertThread::HandOff(Step step, std::uint32_t bytes) {
    auto call = std::make_shared<Call>();
    auto shared = shared_;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stop)
            return false;
    }
    TConvertProcess* process = Process;
    // The functor holds only shared state and the converter; the converter owns
    // `handOffTarget_`, so a functor still queued when it goes is dropped with it.
    QMetaObject::invokeMethod(
        handOffTarget_,
        [shared, call, process, step, bytes] {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->stop) {
                    call->done = true;
                    shared->wake.notify_all();
                    return;
                }
            }
            bool ok = true;
            try {
                process->BytesAvailable = bytes;
                switch (step) {
                case Step::ReadStdOut: process->ReadStdOut(); break;
                case Step::ReadStdErr: process->ReadStdErr(); break;
                case Step::ProcessEnded: process->ProcessEnded(); break;
                }
            } catch (...) {
                // A failed read ends this watcher; the converter has already
                // let go of it, and no record follows for this file.
                ok = false;
            }
            {
                std::lock_guard lock(shared->mutex);
                call->done = true;
                call->ok = ok;
            }
            shared->wake.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    shared->wake.wait(lock, [&] { return call->done || shared->stop; });
    // A stop that wakes the wait before the functor ran yields false, while a functor that had
    // already finished still returns its own result.
    return call->done && call->ok;
}

bool TConvertThread::Pass(bool& busy) {
    busy = false;
    const struct {
        int fd;
        Step step;
    } pipes[] = {{stdOutFd_, Step::ReadStdOut}, {stdErrFd_, Step::ReadStdErr}};
    for (const auto& p : pipes) {
        int waiting = 0;
        // A pipe whose FIONREAD fails or reports nothing is skipped; for example, 300 bytes on
        // stdout and none on stderr make one hand-off of 300 and set busy.
        if (p.fd >= 0 && ::ioctl(p.fd, FIONREAD, &waiting) == 0 && waiting > 0) {
            if (!HandOff(p.step, static_cast<std::uint32_t>(waiting)))
                return false;
            busy = true;
        }
    }
    return true;
}

void TConvertThread::Run() {
    for (;;) {
        bool busy = false;
        if (!Pass(busy))
            break;
        if (!busy) {
            idleWaits_.fetch_add(1);
            if (platform::WaitForExit(pidFd_, pid_, kIdleWaitMs)) {
                // Drain what the child wrote before it ended.
                bool ok = true;
                do {
                    ok = Pass(busy);
                } while (ok && busy);
                // ProcessEnded is handed off only after a drain with no failed hand-off and no
                // stop; its result is not needed because the loop ends either way.
                if (ok && !StopRequested())
                    HandOff(Step::ProcessEnded, 0);
                break;
            }
        }
        if (!busy && StopRequested())
            break;
    }
    for (int fd : {stdOutFd_, stdErrFd_, pidFd_})
        if (fd >= 0)
            ::close(fd);
    stdOutFd_ = stdErrFd_ = pidFd_ = -1;
    // Stored last, so Finished() being true means the descriptors are already closed.
    finished_.store(true);
}

} // namespace clipvane
