// CPU cost of polling a watch page that never gives a stream address: the
// retrieval loop runs its two full attempts against a real page in the
// embedded browser, and the processor time of this program and of the
// engine's helper processes is reported as a share of one core. Reports
// numbers only; it passes or fails nothing.
#include "jobs/page_retrieval.h"
#include "platform/web/web_browser.h"
#include "support/page_server.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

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

class NeverHost final : public clipvane::PageRetrievalHost {
public:
    int ModalResult() const override { return 0; }
    clipvane::WatchPageWork ReadWork() const override { return work; }
    void WriteWork(const clipvane::WatchPageWork& w) override { work = w; }
    void bStopClick() override {}
    void PostCloseMessage() override {}
    void SetLabel1Text(const std::string&) override {}
    clipvane::WatchPageWork work;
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

    for (auto _ : state) {
        clipvane::PageRetrieval retrieval(std::make_unique<clipvane::TWebBrowser>(),
                                          std::make_unique<clipvane::TWebBrowser>());
        retrieval.SetPollPeriodMs(static_cast<std::uint32_t>(state.range(0)));
        NeverHost host;
        host.work.quality = 1;
        // Load once so that the engine's start is not counted.
        retrieval.WebBrowser_1().Navigate("about:blank");
        for (int i = 0; i < 40; ++i)
            clipvane::PageRetrieval::WaitForMessage(50);

        const auto before = treeTimes();
        const double selfBefore = before.count(getpid()) ? before.at(getpid()) : 0;
        const auto start = std::chrono::steady_clock::now();
        retrieval.Run(address, host);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto after = treeTimes();

        double all = 0;
        for (const auto& [pid, seconds] : after)
            all += seconds - (before.count(pid) ? before.at(pid) : 0.0);
        const double self = after.count(getpid()) ? after.at(getpid()) - selfBefore : 0;
        state.SetIterationTime(wall);
        state.counters["wall_s"] = wall;
        state.counters["program_cpu_pct_of_core"] = 100.0 * self / wall;
        state.counters["with_engine_cpu_pct_of_core"] = 100.0 * all / wall;
    }
}

// The real poll period, and a short one for a quick look.
BENCHMARK(BM_PollPageWithoutAddress)->Arg(30000)->Arg(3000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
