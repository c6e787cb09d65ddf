// Time from Start to the first byte of media for an ordinary page: the
// discovery in the embedded browser (through the demo site's proxy), then
// the download of the chosen address with the program's HTTP client, sent
// as the page's own request. A plain <video src> page and a page whose
// player a script builds a second after load. Reports numbers only; it
// passes or fails nothing. The engine runs on a profile of its own in a
// temporary folder and is started once before the measured runs.
#include "jobs/job_client.h"
#include "jobs/page_discovery.h"
#include "net/http/byte_stream.h"
#include "net/http/http_cli.h"
#include "net/http/http_exception.h"
#include "support/demo_site_fixture.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Longest wait for one discovery (the engine's first start included).
constexpr int kDiscoveryLimitMs = 120000;

// Notes when the first body byte arrives and then ends the transfer.
class FirstByte final : public clipvane::ByteStream {
public:
    explicit FirstByte(clipvane::THttpCli& client) : client_(client) {}
    std::int64_t Size() const override { return size_; }
    std::int64_t Position() const override { return size_; }
    bool Seek(std::int64_t) override { return true; }
    std::size_t Write(const void*, std::size_t length) override {
        if (size_ == 0 && length > 0)
            client_.Abort();
        size_ += static_cast<std::int64_t>(length);
        return length;
    }
    std::size_t Read(void*, std::size_t) override { return 0; }
    bool SetSize(std::int64_t) override { return true; }
    std::string ErrorText() const override { return {}; }
    bool arrived() const { return size_ > 0; }

private:
    clipvane::THttpCli& client_;
    std::int64_t size_ = 0;
};

std::optional<clipvane::DiscoveryResult> discover(const std::string& address) {
    clipvane::PageDiscovery discovery;
    std::optional<clipvane::DiscoveryResult> result;
    QObject::connect(&discovery, &clipvane::PageDiscovery::finished,
                     [&result](const clipvane::DiscoveryResult& r) { result = r; });
    discovery.Start(address, clipvane::VideoQuality::HQ);
    QElapsedTimer waited;
    waited.start();
    while (!result && waited.elapsed() < kDiscoveryLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return result;
}

bool firstByte(const clipvane::DiscoveryResult& found) {
    clipvane::THttpCli client;
    client.URL = found.chosen->address;
    client.Reference = found.referer;
    client.Agent = found.userAgent;
    client.Cookie = found.cookieHeader;
    clipvane::ApplyJobProxy(client, client.URL);
    FirstByte sink(client);
    client.ReceiveStream = &sink;
    try {
        client.Get();
    } catch (const clipvane::EHttpException&) {
    }
    return sink.arrived();
}

void startToFirstByte(benchmark::State& state, const std::string& address) {
    double discoveries = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const auto found = discover(address);
        if (!found || !found->ok()) {
            state.SkipWithError("the page offered no media");
            return;
        }
        const double discovered = clock.nsecsElapsed() / 1e9;
        if (!firstByte(*found)) {
            state.SkipWithError("no media byte arrived");
            return;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        discoveries += discovered;
    }
    // The part of the time the discovery took, per run.
    state.counters["discovery_s"] = benchmark::Counter(discoveries, benchmark::Counter::kAvgIterations);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir data;
    clipvane::test::DemoSiteFixture site;
    if (!data.isValid() || !site.Start()) {
        std::fprintf(stderr, "page_discovery_bench: %s\n", site.Error().c_str());
        return 1;
    }
    setenv("XDG_DATA_HOME", data.path().toUtf8().constData(), 1);
    setenv("http_proxy", site.ProxyUrl().c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    // The engine's first start is not what is measured.
    discover("http://www.videopages.example/og");

    benchmark::RegisterBenchmark("StartToFirstByte/PlainPage", startToFirstByte,
                                 std::string("http://www.videopages.example/plain"))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("StartToFirstByte/ScriptPlayer", startToFirstByte,
                                 std::string("http://www.videopages.example/scripted"))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
