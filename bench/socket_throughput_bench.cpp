// Streams data from a loopback server through TWSocket's receive loop into a
// counting handler, and through a plain blocking recv loop with the same
// buffer size, and reports both throughputs and their ratio.
//
// CLIPVANE_BENCH_BYTES sets the stream length (default 1 GiB).

#include "net/socket/wsocket.h"
#include "support/loopback_server.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using clipvane::TCustomWSocket;
using clipvane::TWSocket;
using clipvane::test::LoopbackServer;

constexpr int kBufferSize = 65536;

std::uint64_t StreamBytes() {
    if (const char* env = std::getenv("CLIPVANE_BENCH_BYTES"))
        return std::strtoull(env, nullptr, 10);
    return 1ull << 30;
}

// Sends StreamBytes() to every client, then closes.
LoopbackServer::Session Streamer() {
    return [](int fd) {
        std::vector<char> chunk(kBufferSize, 'z');
        std::uint64_t left = StreamBytes();
        while (left > 0) {
            const std::size_t n = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
            if (!LoopbackServer::SendAll(fd, chunk.data(), n, 60000))
                return;
            left -= n;
        }
    };
}

// A blocking client connection to 127.0.0.1:`port`; -1 when refused.
int ConnectLoopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Runs one plain-socket baseline: per iteration a fresh connection whose
// whole stream `readAll` reads into `buf`, returning the byte count.
template <typename ReadAll> void RunPlainClient(benchmark::State& state, ReadAll readAll) {
    LoopbackServer server(Streamer());
    std::vector<char> buf(kBufferSize);
    std::uint64_t total = 0;
    for (auto _ : state) {
        const int fd = ConnectLoopback(server.Port());
        if (fd < 0) {
            state.SkipWithError("connect failed");
            return;
        }
        const std::uint64_t got = readAll(fd, buf);
        close(fd);
        if (got != StreamBytes())
            state.SkipWithError("short stream");
        total += got;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_BlockingRecv(benchmark::State& state) {
    RunPlainClient(state, [](int fd, std::vector<char>& buf) {
        std::uint64_t got = 0;
        for (;;) {
            const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            got += static_cast<std::uint64_t>(n);
        }
        return got;
    });
}

// The same stream read the way any event loop reads it: wait for
// readiness with poll, then read what is waiting. Shows how much of the gap
// to the blocking loop belongs to readiness-driven reading as such.
void BM_PollRecv(benchmark::State& state) {
    RunPlainClient(state, [](int fd, std::vector<char>& buf) {
        std::uint64_t got = 0;
        for (bool open = true; open;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0)
                break;
            for (;;) {
                const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n > 0) {
                    got += static_cast<std::uint64_t>(n);
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    open = false;
                break;
            }
        }
        return got;
    });
}

void BM_TWSocketReceiveLoop(benchmark::State& state) {
    LoopbackServer server(Streamer());
    std::vector<char> buf(kBufferSize);
    std::uint64_t total = 0;
    QEventLoop ensure;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (auto _ : state) {
        TWSocket s;
        std::uint64_t got = 0;
        bool closed = false;
        s.OnDataAvailable = [&](TCustomWSocket* sender, std::uint16_t) {
            const int n = sender->Receive(buf.data(), kBufferSize);
            if (n > 0)
                got += static_cast<std::uint64_t>(n);
        };
        s.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { closed = true; };
        s.SetAddr("127.0.0.1");
        s.SetPort(server.PortText());
        s.Connect();
        while (!closed)
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (got != StreamBytes())
            state.SkipWithError("short stream");
        total += got;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// Medians of a few repetitions: the loopback numbers move with the load of
// the machine.
BENCHMARK(BM_BlockingRecv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_PollRecv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_TWSocketReceiveLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);

// Remembers each benchmark's bytes per second for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double blocking = 0, wsocket = 0;
    for (const auto& [name, rate] : reporter.rates) {
        if (name.find("BM_BlockingRecv") == 0)
            blocking = rate;
        if (name.find("BM_TWSocketReceiveLoop") == 0)
            wsocket = rate;
    }
    if (blocking > 0 && wsocket > 0) {
        std::printf("\nMedians: TWSocket receive loop %.0f MiB/s, blocking recv %.0f MiB/s, ratio %.3f\n",
                    wsocket / 1048576.0, blocking / 1048576.0, wsocket / blocking);
    }
    benchmark::Shutdown();
    return 0;
}
