// A resumed download on a route that breaks after every 32 MiB, against the
// same download on an unbroken route, both from nginx on loopback, in one
// run: the cost of taking a download up again. Prints the wall times, the
// ratio and the cuts; it passes or fails nothing.
//
//   bench_resume_cut [MiB]     (default 1024)

#include "common/partial_file.h"
#include "jobs/resumable_download.h"
#include "net/http/http_cli.h"
#include "support/cutting_relay.h"
#include "support/loopback_server.h"
#include "support/nginx_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace clipvane;

namespace {

double timedDownload(const std::string& url, const std::string& partial, std::int64_t expected) {
    ::unlink(partial.c_str());
    RemoveResumeRecord(partial);
    THttpCli client;
    client.URL = url;
    ResumableDownload download(client);
    QElapsedTimer timer;
    timer.start();
    const auto outcome = download.Run(partial);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (outcome.end != ResumableDownload::End::Done || outcome.size != expected) {
        std::fprintf(stderr, "download failed: %s (%lld bytes)\n", outcome.reason.c_str(),
                     static_cast<long long>(outcome.size));
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long mebibytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
    if (!test::NginxFixture::Available() || mebibytes <= 0) {
        std::fprintf(stderr, "usage: bench_resume_cut [MiB]  (needs nginx)\n");
        return 2;
    }
    test::NginxFixture nginx;
    const int port = test::LoopbackServer::UnusedPort();
    if (!nginx.Start("server { listen 127.0.0.1:" + std::to_string(port) + "; root " + nginx.Www() + "; }", {port})) {
        std::fprintf(stderr, "nginx: %s\n", nginx.Error().c_str());
        return 1;
    }
    constexpr std::size_t kMiB = 1024 * 1024;
    {
        std::ofstream out(nginx.Www() + "/big.bin", std::ios::binary);
        std::string block(kMiB, 'x');
        for (long i = 0; i < mebibytes; ++i) {
            block[static_cast<std::size_t>(i) % kMiB] = static_cast<char>(i);
            out << block;
        }
    }
    const std::int64_t size = static_cast<std::int64_t>(mebibytes) * static_cast<std::int64_t>(kMiB);
    QTemporaryDir dir;
    const std::string partial = dir.path().toStdString() + "/big.part-aaaaaa.bin";

    test::CuttingRelay unbroken(static_cast<std::uint16_t>(port), 0);
    test::CuttingRelay broken(static_cast<std::uint16_t>(port), 32 * kMiB);
    // Best of three each, alternating, so both see the same machine.
    double plain = 1e9, cut = 1e9;
    for (int round = 0; round < 3; ++round) {
        plain = std::min(plain, timedDownload(unbroken.url("/big.bin"), partial, size));
        cut = std::min(cut, timedDownload(broken.url("/big.bin"), partial, size));
    }
    std::printf("%ld MiB, best of 3: unbroken %.2f s, cut every 32 MiB %.2f s (%d cuts in all), ratio %.2f\n",
                mebibytes, plain, cut, broken.Cuts(), cut / plain);
    return 0;
}
