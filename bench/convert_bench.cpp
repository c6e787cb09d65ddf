// The converter's own cost. Two measurements, reported as counters:
//  - WrapperVsBareConverter: a 60-second generated clip converted with one
//    preset by TConvertProcess and by ffmpeg started directly; `ratio` is the
//    wrapper's wall time over the bare converter's (goal: within 1.03). On a
//    busy machine wall time is noisy, so the converter's CPU time either way
//    and the wrapper's own CPU time are reported beside it.
//  - IdleWatcherWakeups: a child that writes nothing (it waits to open a FIFO
//    nobody writes); `wakeups_per_s` is the watcher's idle waits per second
//    (goal: about 10).
//  - LongLineReads: the output reader fed one 64 KiB line in reads of
//    `range` bytes; `bytes_per_second` should stay about flat as the reads get smaller
//    (each read costs its own bytes, not the whole unfinished line).
#include "convert/convert_process.h"
#include "convert/presets.h"
#include "platform/child_process.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace clipvane;

constexpr int kPreset = 1;

class EndWaiter final : public QObject {
public:
    bool ended = false;
    std::optional<ConvertStatus> status; // none until the end record

protected:
    bool event(QEvent* e) override {
        if (e->type() != static_cast<QEvent::Type>(WM_CONVERT_STATE))
            return QObject::event(e);
        if (auto info = static_cast<WindowMessage*>(e)->takePayload<TProcessInfo>())
            if (info->Percent == kConvertEndPercent) {
                ended = true;
                status = info->Status;
            }
        return true;
    }
};

platform::ExitStatus RunBare(const std::vector<std::string>& argv) {
    platform::ChildProcess child;
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int rc = child.Spawn(platform::FindProgram("ffmpeg"), argv, {devNull, devNull, devNull});
    ::close(devNull);
    if (rc != 0)
        return {};
    return child.Wait().value_or(platform::ExitStatus{});
}

struct Clip {
    QTemporaryDir dir;
    std::string path;
    bool ok = false;
    Clip() {
        path = dir.path().toStdString() + "/clip60.mp4";
        ok = RunBare({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=duration=60:size=320x240:rate=25", "-f",
                      "lavfi", "-i", "sine=duration=60", "-shortest", "-c:v", "mpeg4", "-c:a", "aac", path})
                 .Success();
    }
};

Clip& SharedClip() {
    static Clip clip;
    return clip;
}

double Seconds(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

// CPU seconds (user + system) of `who` so far.
double CpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto secs = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

void WrapperVsBareConverter(benchmark::State& state) {
    Clip& clip = SharedClip();
    if (!clip.ok) {
        state.SkipWithError("could not generate the clip");
        return;
    }
    const std::string args = PresetArguments(kPreset);
    const std::string bareOut = clip.dir.path().toStdString() + "/bare.mp4";
    const std::string wrapOut = clip.dir.path().toStdString() + "/wrapped.mp4";
    double bare = 0, wrapped = 0, bareChildCpu = 0, wrappedChildCpu = 0, wrapperOwnCpu = 0;
    auto runBare = [&] {
        ::unlink(bareOut.c_str());
        const double children = CpuSeconds(RUSAGE_CHILDREN);
        QElapsedTimer t;
        t.start();
        RunBare(TConvertProcess::BuildCommandArguments(clip.path, bareOut, args, false));
        bare += Seconds(t);
        bareChildCpu += CpuSeconds(RUSAGE_CHILDREN) - children;
    };
    auto runWrapped = [&] {
        ::unlink(wrapOut.c_str());
        EndWaiter waiter;
        TConvertProcess process;
        process.Active = true;
        process.InputFile = clip.path;
        process.OutputFile = wrapOut;
        process.Arguments = args;
        process.NotifyWindow = &waiter;
        const double children = CpuSeconds(RUSAGE_CHILDREN);
        const double own = CpuSeconds(RUSAGE_SELF);
        QElapsedTimer t;
        t.start();
        process.Start();
        while (!waiter.ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        wrapped += Seconds(t);
        wrappedChildCpu += CpuSeconds(RUSAGE_CHILDREN) - children;
        wrapperOwnCpu += CpuSeconds(RUSAGE_SELF) - own;
        return waiter.status == ConvertStatus::Done;
    };
    bool first = true;
    for (auto _ : state) {
        // Alternate the order so that a change of machine load between the
        // two runs does not always count against the same side.
        bool ok;
        if (first) {
            runBare();
            ok = runWrapped();
        } else {
            ok = runWrapped();
            runBare();
        }
        first = !first;
        if (!ok)
            state.SkipWithError("the conversion failed");
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["bare_s"] = bare / n;
    state.counters["wrapper_s"] = wrapped / n;
    state.counters["ratio"] = bare > 0 ? wrapped / bare : 0;
    // Load-independent view: the converter's own CPU time either way, and
    // what the wrapper itself (watcher, reads, parsing) spends on top.
    state.counters["child_cpu_ratio"] = bareChildCpu > 0 ? wrappedChildCpu / bareChildCpu : 0;
    state.counters["wrapper_own_cpu_s"] = wrapperOwnCpu / n;
}
BENCHMARK(WrapperVsBareConverter)->Iterations(4)->Unit(benchmark::kSecond)->UseRealTime();

void IdleWatcherWakeups(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string fifo = dir.path().toStdString() + "/stall.flv";
    ::mkfifo(fifo.c_str(), 0644);
    EndWaiter waiter;
    double rate = 0;
    for (auto _ : state) {
        TConvertProcess process;
        process.Active = true;
        process.InputFile = fifo;
        process.OutputFile = dir.path().toStdString() + "/out.mp3";
        process.NotifyWindow = &waiter;
        process.Start();
        QElapsedTimer t;
        t.start();
        // A coarse timer may fire a little early; a ticking one cannot strand the loop.
        QTimer wake;
        wake.start(250);
        while (t.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        rate += static_cast<double>(process.WatcherIdleWaits()) / Seconds(t);
        process.Stop(0);
    }
    state.counters["wakeups_per_s"] = rate / static_cast<double>(state.iterations());
}
BENCHMARK(IdleWatcherWakeups)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

void LongLineReads(benchmark::State& state) {
    const auto piece = static_cast<std::size_t>(state.range(0));
    const std::string line = "Duration: 00:00:10.00\ntime=5.00 " + std::string(64 * 1024 - 64, 'x') + "\r";
    for (auto _ : state) {
        TConvertProcess process;
        for (std::size_t at = 0; at < line.size(); at += piece)
            process.ParseOutput(line.data() + at, std::min(piece, line.size() - at));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(line.size()) * state.iterations());
}
BENCHMARK(LongLineReads)->Arg(1)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
