#include "jobs/manifest/track_join.h"

#include "jobs/manifest/ts_track_merge.h"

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
    // A track file on its way to ffmpeg: through a pipe of its own, or
    // (merged) through the merge.
    struct Feed {
        int pipe = -1;              // the write end, non-blocking; -1 when merged
        int source = -1;            // the track file, read-only
        std::int64_t fed = 0;       // bytes of the file ffmpeg (or the merge) has
        std::int64_t available = 0; // bytes the file holds
        std::string chunk;          // read from the file at `fed`, not yet in the pipe
        std::size_t chunkAt = 0;
        std::unique_ptr<QSocketNotifier> writable;
    };

    TrackJoin* q;
    std::string program, format, output;
    std::vector<std::string> tracks;
    std::vector<Feed> feeds;
    // Merged: both tracks go through `merge` into the pipe of `merged`.
    std::unique_ptr<TsTrackMerge> merge;
    Feed merged;            // its pipe, and the merged bytes not yet in it as `chunk`
    std::string readBuffer; // a piece of a track file on its way into the merge
    std::unique_ptr<QProcess> ffmpeg;
    bool finishing = false;
    bool broken = false; // a pipe that ffmpeg closed before its end
    bool killed = false;

    explicit Impl(TrackJoin* owner) : q(owner) {}
    ~Impl() { kill(); }

    bool openSources(std::string& error);
    bool openPipe(Feed& f, std::size_t index, std::vector<int>& readEnds, std::string& error);
    bool launch(std::string& error);
    void feed(std::size_t track);
    void feedMerged();
    bool readPiece(const Feed& f, std::string& into);
    bool writeChunk(Feed& f);
    void fallBack();
    void exited(int exitCode, QProcess::ExitStatus status);
    void closeFeeds();
    void stopProcess();
    void kill();
};

bool TrackJoin::Impl::openSources(std::string& error) {
    for (std::size_t t = 0; t < feeds.size(); ++t) {
        Feed& f = feeds[t];
        f.source = ::open(tracks[t].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (f.source < 0) {
            error = tracks[t] + ": cannot be read";
            return false;
        }
    }
    return true;
}

// A pipe to ffmpeg: its read end goes into `readEnds` (for ffmpeg to take
// over), its write end into `f`; `index` is what its write readiness feeds
// (a track, or the merged stream when it is the number of tracks).
bool TrackJoin::Impl::openPipe(Feed& f, std::size_t index, std::vector<int>& readEnds, std::string& error) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = "a pipe to ffmpeg cannot be made";
        return false;
    }
    readEnds.push_back(ends[0]);
    f.pipe = ends[1];
    ::fcntl(f.pipe, F_SETPIPE_SZ, kPipeBytes); // a smaller pipe still works
    ::fcntl(f.pipe, F_SETFL, ::fcntl(f.pipe, F_GETFL) | O_NONBLOCK);
    f.writable = std::make_unique<QSocketNotifier>(f.pipe, QSocketNotifier::Write);
    f.writable->setEnabled(false);
    QObject::connect(f.writable.get(), &QSocketNotifier::activated, q, [this, index] {
        if (index < feeds.size())
            feed(index);
        else
            feedMerged();
    });
    return true;
}

// Opens the files and the pipes afresh and starts ffmpeg on them, merged when
// `merge` is set; the feeds begin at the files' start.
bool TrackJoin::Impl::launch(std::string& error) {
    for (Feed& f : feeds) {
        f.fed = 0;
        f.chunk.clear();
        f.chunkAt = 0;
    }
    merged.chunk.clear();
    merged.chunkAt = 0;
    broken = false;
    std::vector<int> readEnds;
    bool opened = openSources(error);
    if (merge)
        opened = opened && openPipe(merged, feeds.size(), readEnds, error);
    for (std::size_t t = 0; opened && !merge && t < feeds.size(); ++t)
        opened = openPipe(feeds[t], t, readEnds, error);
    if (!opened) {
        for (int& fd : readEnds)
            closeFd(fd);
        closeFeeds();
        return false;
    }
    QStringList args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    if (merge) {
        // Each track is a program of the merged stream: the picture from the
        // first, the sound from the second.
        args << "-f"
             << "mpegts"
             << "-i" << QStringLiteral("/dev/fd/%1").arg(readEnds[0]) << "-map"
             << "0:p:1:v?"
             << "-map"
             << "0:p:2:a";
    } else {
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
    }
    args << "-c"
         << "copy"
         << "-f" << QString::fromStdString(format) << QString::fromStdString(output);
    ffmpeg = std::make_unique<QProcess>();
    ffmpeg->setProcessChannelMode(QProcess::MergedChannels);
    // The read ends are made close-on-exec, so that no other child holds
    // them; only ffmpeg's copies stay open across its exec. A program killed
    // mid-join takes its ffmpeg along, instead of leaving it to finish a
    // cut-short file that a later join of the same entry writes again.
    ffmpeg->setChildProcessModifier([readEnds] {
        for (const int fd : readEnds)
            ::fcntl(fd, F_SETFD, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    QObject::connect(ffmpeg.get(), &QProcess::finished, q,
                     [this](int exitCode, QProcess::ExitStatus status) { exited(exitCode, status); });
    QObject::connect(ffmpeg.get(), &QProcess::errorOccurred, q, [this](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        closeFeeds();
        // Reported from the event loop: the failure may come inside Start.
        QMetaObject::invokeMethod(
            q,
            [this] {
                if (!killed)
                    emit q->Ended(End::NotStarted, QString());
            },
            Qt::QueuedConnection);
    });
    ffmpeg->start(QString::fromStdString(program), args);
    // ffmpeg holds its own copies now (or never will).
    for (int& fd : readEnds)
        closeFd(fd);
    if (merge) {
        feedMerged();
    } else {
        for (std::size_t t = 0; t < feeds.size(); ++t)
            feed(t);
    }
    return true;
}

// Reads the next piece of a track file, from `fed` on (at most kChunkBytes,
// no further than it holds), into `into`: false, with `broken` set, when the
// file is shorter than was written (ffmpeg's input then ends short).
bool TrackJoin::Impl::readPiece(const Feed& f, std::string& into) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(f.available - f.fed, kChunkBytes));
    into.resize(want);
    for (;;) {
        const ssize_t got = ::pread(f.source, into.data(), want, f.fed);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            into.clear();
            broken = true;
            return false;
        }
        into.resize(static_cast<std::size_t>(got));
        return true;
    }
}

// Writes what `f` holds of its chunk into its pipe: true once all of it is
// in; false when the pipe is full (write readiness then goes on) or broken.
bool TrackJoin::Impl::writeChunk(Feed& f) {
    while (f.chunkAt < f.chunk.size()) {
        const ssize_t put = writeWithoutSigpipe(f.pipe, f.chunk.data() + f.chunkAt, f.chunk.size() - f.chunkAt);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                f.writable->setEnabled(true);
                return false;
            }
            broken = true; // ffmpeg stopped reading; its exit tells the rest
            return false;
        }
        f.chunkAt += static_cast<std::size_t>(put);
        if (&f != &merged)
            f.fed += put;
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
    f.writable->setEnabled(false);
    while (!broken && f.fed < f.available) {
        if (f.chunkAt == f.chunk.size()) {
            f.chunkAt = 0;
            if (!readPiece(f, f.chunk))
                break;
        }
        if (!writeChunk(f)) {
            if (!broken)
                return;
        }
    }
    if (broken || finishing) {
        f.writable.reset();
        closeFd(f.pipe);
        closeFd(f.source);
    }
}

// The merged stream: what the merge has ready goes into the pipe; when it
// has nothing, it is handed the next bytes of the track it names. A merge
// that fails (the tracks are not transport streams) gives way to the join
// with a pipe per track.
void TrackJoin::Impl::feedMerged() {
    if (merged.pipe < 0)
        return;
    merged.writable->setEnabled(false);
    while (!broken) {
        if (merged.chunkAt < merged.chunk.size()) {
            if (!writeChunk(merged)) {
                if (broken)
                    break;
                return;
            }
            continue;
        }
        merged.chunkAt = 0;
        if (merge->Take(merged.chunk))
            continue;
        merged.chunk.clear();
        if (merge->Failed())
            return fallBack();
        if (merge->Done())
            break;
        const int t = merge->Wants();
        if (t < 0)
            break; // not reached: a merge that wants nothing has output or is over
        Feed& f = feeds[static_cast<std::size_t>(t)];
        if (f.fed == f.available) {
            if (!finishing)
                return; // Grew brings more
            merge->End(t);
            continue;
        }
        if (!readPiece(f, readBuffer))
            break;
        f.fed += static_cast<std::int64_t>(readBuffer.size());
        merge->Add(t, readBuffer);
    }
    // Over (or broken): ffmpeg's input ends.
    merged.writable.reset();
    closeFd(merged.pipe);
    for (Feed& f : feeds)
        closeFd(f.source);
}

// Never inside a signal of the process it ends (exited lets that one go first).
void TrackJoin::Impl::fallBack() {
    stopProcess();
    ffmpeg.reset();
    closeFeeds();
    merge.reset();
    std::string error;
    if (!launch(error)) {
        QMetaObject::invokeMethod(
            q,
            [this, said = QString::fromStdString(error)] {
                if (!killed)
                    emit q->Ended(End::Failed, said);
            },
            Qt::QueuedConnection);
    }
}

void TrackJoin::Impl::exited(int exitCode, QProcess::ExitStatus status) {
    bool whole = !broken;
    if (merge) {
        whole = whole && merged.pipe < 0 && merge->Done();
    } else {
        for (const Feed& f : feeds)
            whole = whole && f.pipe < 0 && f.fed == f.available;
    }
    End end = End::Joined;
    QString said;
    if (status != QProcess::NormalExit || exitCode != 0) {
        end = End::Failed;
        said = QString::fromUtf8(ffmpeg->readAll()).trimmed().section('\n', -1);
    } else if (!finishing || !whole) {
        end = End::Early;
    }
    if (merge && end != End::Joined) {
        // Whatever ffmpeg found wrong with the merged stream, the tracks as
        // they are get their own try.
        QProcess* over = ffmpeg.release(); // this is its signal: it goes later
        over->disconnect(q);
        over->deleteLater();
        return fallBack();
    }
    closeFeeds();
    emit q->Ended(end, said);
}

void TrackJoin::Impl::closeFeeds() {
    merged.writable.reset();
    closeFd(merged.pipe);
    for (Feed& f : feeds) {
        f.writable.reset();
        closeFd(f.pipe);
        closeFd(f.source);
    }
}

// Ends the process now, without a signal; the object stays, since this may
// run inside one of its signals.
void TrackJoin::Impl::stopProcess() {
    if (ffmpeg && ffmpeg->state() != QProcess::NotRunning) {
        ffmpeg->disconnect(q);
        ffmpeg->kill();
        ffmpeg->waitForFinished(5000);
    }
}

void TrackJoin::Impl::kill() {
    killed = true;
    closeFeeds();
    stopProcess();
}

TrackJoin::TrackJoin(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

TrackJoin::~TrackJoin() = default;

bool TrackJoin::Start(const std::string& ffmpeg, const std::vector<std::string>& tracks,
                      const std::vector<std::int64_t>& bytes, const std::string& format, const std::string& output,
                      std::string& error, Inputs inputs) {
    d->program = ffmpeg;
    d->tracks = tracks;
    d->format = format;
    d->output = output;
    d->feeds.resize(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t)
        d->feeds[t].available = t < bytes.size() ? bytes[t] : 0;
    if (inputs == Inputs::Merged && tracks.size() == 2)
        d->merge = std::make_unique<TsTrackMerge>();
    return d->launch(error);
}

void TrackJoin::Grew(std::size_t track, std::int64_t bytes) {
    if (track >= d->feeds.size())
        return;
    Impl::Feed& f = d->feeds[track];
    f.available = std::max(f.available, bytes);
    // When a pipe is full, write readiness picks the new bytes up.
    if (d->merge) {
        if (d->merged.pipe >= 0 && !d->merged.writable->isEnabled())
            d->feedMerged();
    } else if (f.pipe >= 0 && !f.writable->isEnabled()) {
        d->feed(track);
    }
}

void TrackJoin::Finish() {
    d->finishing = true;
    if (d->merge) {
        if (d->merged.pipe >= 0 && !d->merged.writable->isEnabled())
            d->feedMerged();
        return;
    }
    for (std::size_t t = 0; t < d->feeds.size(); ++t) {
        if (d->feeds[t].pipe >= 0 && !d->feeds[t].writable->isEnabled())
            d->feed(t);
    }
}

void TrackJoin::Kill() { d->kill(); }

} // namespace clipvane
