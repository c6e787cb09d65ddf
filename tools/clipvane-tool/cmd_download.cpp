// download: one batch of the download modes through the job runner window.
// HLS and DASH addresses are fetched here, through the segment fetcher,
// before the rest of the batch goes to the job runner.
#include "command_registry.h"
#include "companion.h"

#include "common/media_url.h"
#include "common/text.h"
#include "jobs/file_naming.h"
#include "jobs/job_client.h"
#include "jobs/manifest/manifest_loader.h"
#include "jobs/manifest/segment_fetcher.h"
#include "net/http/http_cli.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace clipvane::tool {
namespace {

// The failure lines say what the job runner's say for a download.
constexpr const char* kFailurePrefix = "Unable download ";

// One manifest address into the folder: "saved PATH", or the failure line.
bool downloadManifest(const std::string& folder, const std::string& address, VideoQuality quality,
                      std::vector<std::string>& failures) {
    const auto failed = [&](const std::string& why) {
        failures.push_back(kFailurePrefix + address + " (" + why + ")");
        return false;
    };
    THttpCli client;
    ApplyJobClientSettings(client);
    ApplyJobProxy(client, address);
    const LoadedManifest manifest = LoadManifest(client, address);
    const PlannedManifest planned = PlanManifest(client, manifest, quality);
    if (!planned.plan)
        return failed(planned.error);
    // The manifest's last path segment, without its extension, names the file.
    std::string stem = PercentDecode(ManifestSegment(address));
    stem = stem.substr(0, stem.rfind('.'));
    const std::string path = OutputPath(folder, stem + ContainerExtensionFor(*planned.plan), VideoQuality::Normal);
    SegmentFetcher::Settings settings;
    settings.prepare = [](THttpCli& c, const std::string& url) { ApplyJobProxy(c, url); };
    SegmentFetcher fetcher(*planned.plan, path, settings);
    QEventLoop loop;
    bool ok = false;
    std::string why;
    QObject::connect(&fetcher, &SegmentFetcher::Finished, &loop, [&](bool done, const QString& failure) {
        ok = done;
        why = failure.toStdString();
        loop.quit();
    });
    fetcher.Start();
    loop.exec();
    if (!ok)
        return failed(why);
    std::printf("saved %s\n", path.c_str());
    return true;
}

int download(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return kUsage;
    // Options come first; the folder, then the addresses.
    std::size_t at = 0;
    VideoQuality quality = VideoQuality::Normal;
    while (at < args.size() && args[at].size() > 2 && args[at].compare(0, 2, "--") == 0) {
        if (args[at] == "--timing") {
            ++at;
            continue;
        }
        // Wrong usage is the job runner's to report, as it always was.
        if (at + 1 >= args.size())
            return ExecCompanion("clipvane-download", args);
        if (args[at] == "--quality") {
            const auto q = args[at + 1].size() == 1 ? VideoQualityFromNumber(args[at + 1][0] - '0') : std::nullopt;
            if (!q)
                return ExecCompanion("clipvane-download", args);
            quality = *q;
        }
        at += 2;
    }
    if (at + 1 >= args.size())
        return ExecCompanion("clipvane-download", args);
    const std::string folder = args[at];
    std::vector<std::string> rest(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    std::vector<std::string> failures;
    bool any = false;
    for (std::size_t i = at + 1; i < args.size(); ++i) {
        if (IsManifestUrl(args[i])) {
            any = true;
            downloadManifest(folder, args[i], quality, failures);
        } else {
            rest.push_back(args[i]);
        }
    }
    if (!any)
        return ExecCompanion("clipvane-download", args);
    for (const std::string& line : failures)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (rest.size() > at + 1) {
        // The rest of the batch runs in the job runner as a child, so that a
        // failed manifest still decides the exit status.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(ExecCompanion("clipvane-download", rest));
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    return failures.empty() ? 0 : 1;
}

const Registration
    registration("download", "[--mode 0|1] [--quality 0-4] [--preset N] [--timing] OUTPUT_FOLDER ADDRESS...", download);

} // namespace
} // namespace clipvane::tool
