#include "jobs/manifest/track_join.h"

#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace clipvane {

namespace {

// How much is read from a track file at a time, and how large the pipes are
// asked to be: fewer wake-ups, and a track runs further ahead of ffmpeg in
// the kernel.
constexpr std::size_t kChunkBytes = 256u << 10;
constexpr int kPipeBytes = 1 << 20;
// Packets ffmpeg may hold per input while it reads the other one: with its
// small default an input read from a pipe stalls in short sleeps each time
// the other runs ahead, and the join crawls.
constexpr const char* kInputQueuePackets = "1024";

// write() on a pipe whose reader is gone raises SIGPIPE, which would end the
// whole program: the signal is held back for this thread during the write and
// taken if the write raised it, so that the write only fails with EPIPE.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t length) {
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = ::write(fd, data, length);
    const int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

struct TrackJoin::Impl {
    struct Feed {
        int pipe = -1;              // the write end, non-blocking
        int source = -1;            // the track file, read-only
        std::int64_t fed = 0;       // bytes of the file ffmpeg has (in the pipe or read)
        std::int64_t available = 0; // bytes the file holds
        std::string chunk;          // read from the file at `fed`, not yet in the pipe
        std::size_t chunkAt = 0;
        std::unique_ptr<QSocketNotifier> writable;
    };

    TrackJoin* q;
    std::vector<Feed> feeds;
    std::unique_ptr<QProcess> ffmpeg;
    bool finishing = false;
    bool broken = false; // a pipe that ffmpeg closed before its end
    bool killed = false;

    explicit Impl(TrackJoin* owner) : q(owner) {}
    ~Impl() { kill(); }

    bool openFeeds(const std::vector<std::string>& tracks, const std::vector<std::int64_t>& bytes,
                   std::vector<int>& readEnds, std::string& error);
    void feed(std::size_t track);
    void exited(int exitCode, QProcess::ExitStatus status);
    void closeFeeds();
    void kill();
};

bool TrackJoin::Impl::openFeeds(const std::vector<std::string>& tracks, const std::vector<std::int64_t>& bytes,
                                std::vector<int>& readEnds, std::string& error) {
    feeds.resize(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        Feed& f = feeds[t];
        f.available = t < bytes.size() ? bytes[t] : 0;
        f.source = ::open(tracks[t].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        int ends[2];
        if (f.source < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
            error = tracks[t] + ": cannot be read";
            return false;
        }
        readEnds.push_back(ends[0]);
        f.pipe = ends[1];
        ::fcntl(f.pipe, F_SETPIPE_SZ, kPipeBytes); // a smaller pipe still works
        ::fcntl(f.pipe, F_SETFL, ::fcntl(f.pipe, F_GETFL) | O_NONBLOCK);
        f.writable = std::make_unique<QSocketNotifier>(f.pipe, QSocketNotifier::Write);
        f.writable->setEnabled(false);
        QObject::connect(f.writable.get(), &QSocketNotifier::activated, q, [this, t] { feed(t); });
    }
    return true;
}

// Hands the pipe what the track file holds beyond what it had, until the pipe
// is full (then waits for it to take more) or the file's end is reached (then,
// once finishing, closes the pipe: ffmpeg's end of that input).
void TrackJoin::Impl::feed(std::size_t track) {
    Feed& f = feeds[track];
    if (f.pipe < 0)
        return;
    while (f.fed < f.available) {
        if (f.chunkAt == f.chunk.size()) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(f.available - f.fed, kChunkBytes));
            f.chunk.resize(want);
            f.chunkAt = 0;
            const ssize_t got = ::pread(f.source, f.chunk.data(), want, f.fed);
            if (got <= 0) {
                f.chunk.clear();
                if (got < 0 && errno == EINTR)
                    continue;
                broken = true; // the file is shorter than written: ffmpeg's input ends short
                break;
            }
            f.chunk.resize(static_cast<std::size_t>(got));
        }
        const ssize_t put = writeWithoutSigpipe(f.pipe, f.chunk.data() + f.chunkAt, f.chunk.size() - f.chunkAt);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                f.writable->setEnabled(true);
                return;
            }
            broken = true; // ffmpeg stopped reading; its exit tells the rest
            break;
        }
        f.fed += put;
        f.chunkAt += static_cast<std::size_t>(put);
    }
    f.writable->setEnabled(false);
    if (broken || finishing) {
        f.writable.reset();
        closeFd(f.pipe);
        closeFd(f.source);
    }
}

void TrackJoin::Impl::exited(int exitCode, QProcess::ExitStatus status) {
    bool whole = !broken;
    for (const Feed& f : feeds)
        whole = whole && f.pipe < 0 && f.fed == f.available;
    End end = End::Joined;
    QString said;
    if (status != QProcess::NormalExit || exitCode != 0) {
        end = End::Failed;
        said = QString::fromUtf8(ffmpeg->readAll()).trimmed().section('\n', -1);
    } else if (!finishing || !whole) {
        end = End::Early;
    }
    closeFeeds();
    emit q->Ended(end, said);
}

void TrackJoin::Impl::closeFeeds() {
    for (Feed& f : feeds) {
        f.writable.reset();
        closeFd(f.pipe);
        closeFd(f.source);
    }
}

void TrackJoin::Impl::kill() {
    killed = true;
    closeFeeds();
    if (ffmpeg && ffmpeg->state() != QProcess::NotRunning) {
        ffmpeg->disconnect(q);
        ffmpeg->kill();
        ffmpeg->waitForFinished(5000);
    }
}

TrackJoin::TrackJoin(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

TrackJoin::~TrackJoin() = default;

bool TrackJoin::Start(const std::string& ffmpeg, const std::vector<std::string>& tracks,
                      const std::vector<std::int64_t>& bytes, const std::string& format, const std::string& output,
                      std::string& error) {
    std::vector<int> readEnds;
    const bool opened = d->openFeeds(tracks, bytes, readEnds, error);
    if (!opened) {
        for (int& fd : readEnds)
            closeFd(fd);
        d->closeFeeds();
        return false;
    }
    QStringList args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    for (const int fd : readEnds)
        args << "-thread_queue_size" << kInputQueuePackets << "-i" << QStringLiteral("/dev/fd/%1").arg(fd);
    // The picture from the first input, the sound from the second when
    // there is one.
    if (readEnds.size() > 1)
        args << "-map"
             << "0:v?"
             << "-map"
             << "1:a";
    else
        args << "-map"
             << "0:v?"
             << "-map"
             << "0:a?";
    args << "-c"
         << "copy"
         << "-f" << QString::fromStdString(format) << QString::fromStdString(output);
    d->ffmpeg = std::make_unique<QProcess>();
    d->ffmpeg->setProcessChannelMode(QProcess::MergedChannels);
    // The read ends are made close-on-exec, so that no other child holds
    // them; only ffmpeg's copies stay open across its exec. A program killed
    // mid-join takes its ffmpeg along, instead of leaving it to finish a
    // cut-short file that a later join of the same entry writes again.
    d->ffmpeg->setChildProcessModifier([readEnds] {
        for (const int fd : readEnds)
            ::fcntl(fd, F_SETFD, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    QObject::connect(d->ffmpeg.get(), &QProcess::finished, this,
                     [this](int exitCode, QProcess::ExitStatus status) { d->exited(exitCode, status); });
    QObject::connect(d->ffmpeg.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        d->closeFeeds();
        // Reported from the event loop: the failure may come inside Start.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!d->killed)
                    emit Ended(End::NotStarted, QString());
            },
            Qt::QueuedConnection);
    });
    d->ffmpeg->start(QString::fromStdString(ffmpeg), args);
    // ffmpeg holds its own copies now (or never will).
    for (int& fd : readEnds)
        closeFd(fd);
    for (std::size_t t = 0; t < d->feeds.size(); ++t)
        d->feed(t);
    return true;
}

void TrackJoin::Grew(std::size_t track, std::int64_t bytes) {
    if (track >= d->feeds.size() || d->feeds[track].pipe < 0)
        return;
    d->feeds[track].available = std::max(d->feeds[track].available, bytes);
    // When the pipe is full, write readiness picks the new bytes up.
    if (!d->feeds[track].writable->isEnabled())
        d->feed(track);
}

void TrackJoin::Finish() {
    d->finishing = true;
    for (std::size_t t = 0; t < d->feeds.size(); ++t) {
        if (d->feeds[t].pipe >= 0 && !d->feeds[t].writable->isEnabled())
            d->feed(t);
    }
}

void TrackJoin::Kill() { d->kill(); }

} // namespace clipvane
