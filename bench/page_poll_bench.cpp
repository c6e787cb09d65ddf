// CPU cost of polling a watch page that never gives a stream address: the
// retrieval loop runs its two full attempts against a real page in the
// embedded browser, and the processor time of this program and of the
// engine's helper processes is reported as a share of one core. Reports
// numbers only; it passes or fails nothing. The engine runs on a profile of
// its own in a temporary folder and without a proxy; every wait says what it
// waits for, and a page or engine that does not come ends its run with an
// error instead of holding the program.
#include "jobs/page_retrieval.h"
#include "platform/web/web_browser.h"
#include "support/page_server.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

// Every so often a wait says what it waits for.
constexpr int kTellEveryS = 5;
// Longest waits before a run gives up: the engine's first start (a new
// profile, a loaded machine) and one page load from loopback.
constexpr int kEngineLimitS = 120;
constexpr int kPageLimitS = 60;

// Processor seconds (user + system) of `pid`, and its parent, from /proc.
bool readProcess(int pid, double& seconds, int& parent) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long long ppid = 0, skip = 0, utime = 0, stime = 0;
    fields >> state >> ppid;
    for (int i = 0; i < 9; ++i)
        fields >> skip;
    fields >> utime >> stime;
    seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    parent = static_cast<int>(ppid);
    return true;
}

// Processor seconds of this process and of every process below it, by pid.
std::map<int, double> treeTimes() {
    std::map<int, double> times;
    std::map<int, int> parents;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            const int pid = std::atoi(entry->d_name);
            double seconds = 0;
            int parent = 0;
            if (pid > 0 && readProcess(pid, seconds, parent)) {
                times[pid] = seconds;
                parents[pid] = parent;
            }
        }
        closedir(dir);
    }
    const int self = getpid();
    std::map<int, double> tree;
    for (const auto& [pid, seconds] : times) {
        for (int p = pid; p > 1; p = parents.count(p) ? parents[p] : 0) {
            if (p == self) {
                tree[pid] = seconds;
                break;
            }
        }
    }
    return tree;
}

// Progress on standard error: Google Benchmark prints its table only once a
// run is over, and a run at the real poll period takes over a minute.
void note(const std::string& text) { std::fprintf(stderr, "bench_page_poll: %s\n", text.c_str()); }

// Dispatches messages until `done` holds, saying every few seconds what it
// waits for; false when `limitS` seconds pass first.
bool waitFor(const std::function<bool()>& done, const std::string& what, int limitS) {
    const auto start = std::chrono::steady_clock::now();
    int told = 0;
    while (!done()) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        if (waited.count() >= limitS)
            return false;
        if (waited.count() >= told + kTellEveryS) {
            told = static_cast<int>(waited.count());
            note("still waiting for " + what + " (" + std::to_string(told) + " s)");
        }
        clipvane::PageRetrieval::WaitForMessage(50);
    }
    return true;
}

// The retrieval's host. The load waits of the retrieval have no time limit of
// their own (only Stop ends them), so this host says what it waits for and
// stops the run when the page does not come.
class NeverHost final : public clipvane::PageRetrievalHost {
public:
    int ModalResult() const override {
        if (gaveUp)
            return clipvane::kRetrievalAbort;
        const auto now = std::chrono::steady_clock::now();
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - lastPoll_).count();
        if (waited >= kPageLimitS) {
            gaveUp = true;
            return clipvane::kRetrievalAbort;
        }
        if (waited >= told_ + kTellEveryS) {
            told_ = static_cast<int>(waited);
            note("still waiting for the page to load (" + std::to_string(told_) + " s)");
        }
        return 0;
    }
    clipvane::WatchPageWork ReadWork() const override { return work; }
    void WriteWork(const clipvane::WatchPageWork& w) override {
        work = w;
        ++polls;
        lastPoll_ = std::chrono::steady_clock::now();
        told_ = 0;
    }
    void bStopClick() override {}
    void PostCloseMessage() override {}
    void SetLabel1Text(const std::string&) override {}

    clipvane::WatchPageWork work;
    int polls = 0;
    mutable bool gaveUp = false;

private:
    // Since the last poll, or since the host was made: a load wait.
    std::chrono::steady_clock::time_point lastPoll_ = std::chrono::steady_clock::now();
    mutable int told_ = 0;
};

void BM_PollPageWithoutAddress(benchmark::State& state) {
    clipvane::test::PageServer server;
    // A page of realistic size whose scripts keep it busy, as watch pages do.
    std::string body = "<html><head><title>YouTube - Never</title></head><body>";
    for (int i = 0; i < 2000; ++i)
        body += "<div class=\"row\">comment " + std::to_string(i) + " itag=22</div>";
    body += "<script>setInterval(function () { document.title = 'YouTube - ' + Date.now(); }, 250);</script>"
            "</body></html>";
    server.Add("/youtube.com/watch/never", {body});
    const std::string address = server.url("/youtube.com/watch/never");
    const auto periodMs = static_cast<std::uint32_t>(state.range(0));

    for (auto _ : state) {
        clipvane::PageRetrieval retrieval(std::make_unique<clipvane::TWebBrowser>(),
                                          std::make_unique<clipvane::TWebBrowser>());
        retrieval.SetPollPeriodMs(periodMs);
        // Load a blank page to the end first, so that neither the engine's
        // start nor a blank page still loading (which the page would wait
        // for) is counted.
        clipvane::BrowserControl& browser = retrieval.WebBrowser_1();
        browser.Navigate("about:blank");
        if (!waitFor([&browser] { return browser.ReadyState() == 4; }, "the browser engine to start", kEngineLimitS)) {
            state.SkipWithError("the browser engine did not load about:blank; can QtWebEngineProcess start "
                                "here (as root only with QTWEBENGINE_DISABLE_SANDBOX=1)?");
            break;
        }
        note("polling a page that never gives an address: two attempts of " + std::to_string(periodMs / 1000) + " s");

        NeverHost host;
        host.work.quality = clipvane::VideoQuality::HQ;
        const auto before = treeTimes();
        const double selfBefore = before.count(getpid()) ? before.at(getpid()) : 0;
        const auto start = std::chrono::steady_clock::now();
        retrieval.Run(address, host);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto after = treeTimes();
        if (host.gaveUp) {
            state.SkipWithError(
                ("the page " + address + " did not load within " + std::to_string(kPageLimitS) + " s; gave up")
                    .c_str());
            break;
        }

        double all = 0;
        for (const auto& [pid, seconds] : after)
            all += seconds - (before.count(pid) ? before.at(pid) : 0.0);
        const double self = after.count(getpid()) ? after.at(getpid()) - selfBefore : 0;
        state.SetIterationTime(wall);
        state.counters["wall_s"] = wall;
        state.counters["polls"] = host.polls;
        state.counters["program_cpu_pct_of_core"] = 100.0 * self / wall;
        state.counters["with_engine_cpu_pct_of_core"] = 100.0 * all / wall;
    }
}

// The real poll period, and a short one for a quick look.
BENCHMARK(BM_PollPageWithoutAddress)->Arg(30000)->Arg(3000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The engine's profile, in a folder of its own for this run: a measurement
// must neither depend on nor change the user's cookies and cache.
class ScratchProfile {
public:
    ScratchProfile() {
        char pattern[] = "/tmp/clipvane-bench-XXXXXX";
        if (mkdtemp(pattern)) {
            path_ = pattern;
            setenv("XDG_DATA_HOME", pattern, 1);
        }
    }
    ~ScratchProfile() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchProfile(const ScratchProfile&) = delete;
    ScratchProfile& operator=(const ScratchProfile&) = delete;

private:
    std::string path_;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The page is served on loopback; a proxy of the user's (which the
    // engine would use even for loopback) would measure something else.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) {
        if (std::getenv(name)) {
            note(std::string("ignoring ") + name + ": the page is fetched from loopback without a proxy");
            unsetenv(name);
        }
    }
    const ScratchProfile profile;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    note("about a minute and a half: two 30 s attempts at the real poll period, then two 3 s attempts");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
