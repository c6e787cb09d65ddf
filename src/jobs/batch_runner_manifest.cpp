// The transfer step of the batch runner for a manifest (HLS or DASH): the
// quality's plan read from the manifest, its segments fetched and joined
// into one file of the output folder by the segment fetcher.
#include "jobs/batch_runner.h"

#include "common/address.h"
#include "common/file_probe.h"
#include "common/message_box.h"
#include "jobs/file_naming.h"
#include "jobs/job_client.h"
#include "jobs/manifest/live_recorder.h"
#include "jobs/manifest/manifest_loader.h"
#include "jobs/manifest/segment_fetcher.h"
#include "jobs/manifest/segment_resume.h"
#include "net/http/http_cli.h"

#include <QEventLoop>

#include <functional>

namespace clipvane {
namespace {

// The route of one request for `url`, and the page's headers when the
// manifest came from a page: every segment goes as the page's own request.
void prepareManifestRequest(THttpCli& client, const ManifestPlan& plan, const std::string& url) {
    ApplyJobProxy(client, url);
    if (!plan.referer.empty())
        client.Reference = plan.referer;
    if (!plan.userAgent.empty())
        client.Agent = plan.userAgent;
    client.Cookie = plan.cookieHeader;
    client.CookieDomain = AddressHost(url);
}

// Starts `transfer` (a SegmentFetcher or a LiveRecorder) and waits in an
// event loop for its end: empty when it finished well, else why not.
template <class Transfer> std::string waitFor(Transfer& transfer, const std::function<void(qint64, qint64)>& progress) {
    QEventLoop wait;
    bool done = false;
    bool ok = false;
    std::string failure;
    QObject::connect(&transfer, &Transfer::Progress, &wait, progress);
    QObject::connect(&transfer, &Transfer::Finished, &wait, [&](bool finishedOk, const QString& why) {
        done = true;
        ok = finishedOk;
        failure = why.toStdString();
        wait.quit();
    });
    transfer.Start();
    if (!done)
        wait.exec();
    return ok ? std::string() : (failure.empty() ? std::string("stopped") : failure);
}

} // namespace

BatchRunner::TransferEnd BatchRunner::transfer(const ManifestPlan& plan) {
    sampleBytes_ = 0;
    sampleTick_ = 0;
    transferOffset_ = 0;
    // The manifest (and an HLS master's media playlists) come through the
    // runner's own client, so that Stop aborts them like any request.
    client_->URL = plan.address;
    prepareManifestRequest(*client_, plan, plan.address);
    const LoadedManifest manifest = LoadManifest(*client_, plan.address);
    if (stopped_ || result_ == ModalResult::Abort)
        return TransferEnd::Stopped;
    if (!manifest.error.empty()) {
        failEntry(FailureKind::Download, manifest.error);
        return TransferEnd::Failed;
    }
    const PlannedManifest planned = PlanManifest(*client_, manifest, host_.Quality());
    if (stopped_ || result_ == ModalResult::Abort)
        return TransferEnd::Stopped;
    if (!planned.plan) {
        failEntry(FailureKind::Download, planned.error);
        return TransferEnd::Failed;
    }
    // The joined file keeps the container the fetcher makes, whatever the quality.
    transferPath_ = OutputPath(host_.OutputFolderText(), plan.fileName + ContainerExtensionFor(*planned.plan),
                               VideoQuality::Normal);
    if (!ConfirmOverwrite(transferPath_))
        return result_ == ModalResult::Abort ? TransferEnd::Stopped : TransferEnd::Declined;
    if (result_ == ModalResult::Abort)
        return TransferEnd::Stopped;
    if (IsSpecialFile(transferPath_)) {
        failEntry(FailureKind::Download, transferPath_ + ": not a regular file");
        return TransferEnd::Failed;
    }
    const std::string failure = fetchSegments(plan, *planned.plan, transferPath_);
    // A live recording that Stop ended is kept, and the batch still ends as stopped.
    if (failure.empty())
        summary_.savedFiles.push_back(transferPath_);
    if (stopped_ || result_ == ModalResult::Abort)
        return TransferEnd::Stopped;
    if (!failure.empty()) {
        failEntry(FailureKind::Download, failure);
        return TransferEnd::Failed;
    }
    return TransferEnd::Done;
}

std::string BatchRunner::fetchSegments(const ManifestPlan& plan, const SegmentedPlan& segments,
                                       const std::string& path) {
    SegmentFetcher::Settings settings;
    settings.prepare = [plan](THttpCli& client, const std::string& url) { prepareManifestRequest(client, plan, url); };
    settings.entryKey = currentEntry();
    // The track files (and the record beside the video track) are this
    // batch's: the end-of-batch sweep keeps them for a later try.
    for (const TrackFile track : {TrackFile::Video, TrackFile::Audio}) {
        if (const std::string partial = SegmentTrackPath(path, settings.entryKey, track); !partial.empty())
            partialFiles_.insert(partial);
    }
    const auto progress = [this](qint64 received, qint64 total) {
        if (total >= 0 && total != transferTotal_)
            setTransferTotal(total);
        showProgress(received);
    };
    emit transferStarted(FileNameOfPath(path));
    std::string failure;
    if (segments.live) {
        LiveRecorder recorder(segments, path, settings);
        recorder_ = &recorder;
        failure = waitFor(recorder, progress);
        recorder_ = nullptr;
    } else {
        SegmentFetcher fetcher(segments, path, settings);
        fetcher_ = &fetcher;
        failure = waitFor(fetcher, progress);
        fetcher_ = nullptr;
    }
    emit transferEnded();
    return failure;
}

} // namespace clipvane
