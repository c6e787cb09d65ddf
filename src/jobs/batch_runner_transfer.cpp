// The transfer step of the batch runner: one plan into one file of the
// output folder, with the progress of the request.
#include "jobs/batch_runner.h"

#include "common/address.h"
#include "common/file_probe.h"
#include "common/partial_file.h"
#include "common/site_constants.h"
#include "common/tick.h"
#include "convert/media_check.h"
#include "jobs/container_sniff.h"
#include "jobs/file_naming.h"
#include "jobs/job_client.h"
#include "jobs/resumable_download.h"
#include "jobs/transfer_progress.h"
#include "net/http/file_stream.h"
#include "net/http/http_cli.h"

#include <QLocale>

#include <unistd.h>

namespace clipvane {

struct BatchRunner::TransferTarget {
    std::string path;    // the output file
    std::string partial; // where the stream goes until it is whole, kept for a later try
    ResumableDownload::Outcome outcome;
};

std::string BatchRunner::outputPathFor(const SingleStreamPlan& plan) const {
    // The quality picks among a site's streams; a media file keeps its own kind.
    const VideoQuality quality = plan.extension == ExtensionRule::OwnName ? VideoQuality::Normal : host_.Quality();
    return OutputPath(host_.OutputFolderText(), plan.fileName, quality);
}

BatchRunner::TransferEnd BatchRunner::transfer(const SingleStreamPlan& plan) {
    sampleBytes_ = 0;
    sampleTick_ = 0;
    transferOffset_ = 0;
    transferPath_ = outputPathFor(plan);
    if (!ConfirmOverwrite(transferPath_))
        return result_ == ModalResult::Abort ? TransferEnd::Stopped : TransferEnd::Declined;
    if (result_ == ModalResult::Abort)
        return TransferEnd::Stopped;
    prepareClient(plan);
    TransferTarget target;
    target.path = transferPath_;
    if (!openTarget(target))
        return TransferEnd::Failed;
    runRequest(target);
    return finishTransfer(target);
}

void BatchRunner::prepareClient(const SingleStreamPlan& plan) {
    ApplyJobProxy(*client_, plan.address);
    client_->URL = plan.address;
    // The visitor cookie is the site's: no other server gets it. A page's
    // media goes with the page's own headers and the browser's cookies.
    client_->Cookie = plan.siteCookie ? host_.VisitorCookie() : plan.cookieHeader;
    // The cookie stays within the site's domain when the page sent us there
    // (its streams relocate between its own hosts), else with the one server
    // the page named; a relocation that leaves it never carries the cookie.
    const std::string streamHost = AddressHost(plan.address);
    client_->CookieDomain =
        plan.siteCookie && HostInDomain(streamHost, PrimarySiteDomain) ? std::string(PrimarySiteDomain) : streamHost;
    client_->Reference = plan.referer;
    client_->Agent = plan.userAgent.empty() ? defaultAgent_ : plan.userAgent;
}

bool BatchRunner::openTarget(TransferTarget& target) {
    // The stream goes to a partial file of its own beside the output, which
    // takes the output's name only once the stream is whole and checked: Stop
    // or a failure never leaves a cut-off file in place of an earlier one, and
    // a later try of the same entry goes on from what it holds.
    if (IsSpecialFile(target.path)) {
        // A folder or a FIFO of that name can never become the video: fail
        // before anything is fetched.
        failEntry(FailureKind::Download, target.path + ": not a regular file");
        return false;
    }
    target.partial = PartialPathFor(target.path, currentEntry());
    if (target.partial.empty()) {
        failEntry(FailureKind::Download, "File name too long");
        return false;
    }
    partialFiles_.insert(target.partial);
    return true;
}

void BatchRunner::runRequest(TransferTarget& target) {
    ResumableDownload download(*client_);
    download.pauseForRetry = retryPauses_;
    download.onBodyBegin = [this](std::int64_t offset, std::int64_t total) {
        transferOffset_ = offset;
        if (total >= 0 && total != transferTotal_)
            setTransferTotal(total);
    };
    download.onRetry = [this](int retry, const std::string& reason, int pauseMs) {
        emit transferRetrying(retry, reason, pauseMs);
    };
    download_ = &download;
    emit transferStarted(FileNameOfPath(target.path));
    if (stopped_)
        download.Stop();
    try {
        target.outcome = download.Run(target.partial);
    } catch (...) {
        download_ = nullptr;
        throw;
    }
    download_ = nullptr;
    emit transferEnded();
}

BatchRunner::TransferEnd BatchRunner::finishTransfer(TransferTarget& target) {
    const ResumableDownload::Outcome& outcome = target.outcome;
    // What arrived of the stream stays in the partial file for the next try;
    // nothing at all is not kept.
    const auto dropPartial = [&] {
        ::unlink(target.partial.c_str());
        RemoveResumeRecord(target.partial);
    };
    if (outcome.size == 0 && outcome.end != ResumableDownload::End::Done)
        dropPartial();
    if (stopped_ || outcome.end == ResumableDownload::End::Stopped)
        return TransferEnd::Stopped;
    if (outcome.end == ResumableDownload::End::Failed) {
        failEntry(FailureKind::Download, outcome.reason);
        return TransferEnd::Failed;
    }
    // A file that is not what it should be never takes the output's name.
    const MediaCheck check = downloadCheck_(target.partial, outcome.total);
    if (!check.ok) {
        dropPartial();
        failEntry(FailureKind::Download, std::string(kFileDamaged) + ": " + check.reason);
        return TransferEnd::Failed;
    }
    // The file is named after what it holds: a stream of another kind than
    // its address promised takes the extension of its own kind.
    if (const std::string named = FinalPathForContent(target.path, target.partial); named != target.path) {
        target.path = transferPath_ = named;
        if (!ConfirmOverwrite(target.path)) {
            dropPartial();
            return result_ == ModalResult::Abort ? TransferEnd::Stopped : TransferEnd::Declined;
        }
    }
    std::string error;
    if (!CommitTemporary(target.partial, target.path, error)) {
        failEntry(FailureKind::Download, error);
        return TransferEnd::Failed;
    }
    RemoveResumeRecord(target.partial);
    summary_.savedFiles.push_back(target.path);
    return TransferEnd::Done;
}

void BatchRunner::headerData() {
    // The length as the client framed the body; without one the panel stays as it was.
    const std::int64_t length = client_->ReceivedHead().contentLength;
    if (length < 0)
        return;
    setTransferTotal(length);
}

void BatchRunner::setTransferTotal(std::int64_t total) {
    transferTotal_ = total;
    totalText_ = FormatKB(transferTotal_) + " KB";
    emit transferSizeKnown(transferTotal_);
}

void BatchRunner::docData() { showProgress(transferOffset_ + client_->ReceivedCount()); }

void BatchRunner::showProgress(std::int64_t received) {
    TransferProgress progress;
    progress.received = received;
    progress.total = transferTotal_;
    progress.receivedText = FormatKB(progress.received) + " KB of " + totalText_ + " received";
    const std::optional<SpeedSample> sample =
        TakeSpeedSample(sampleTick_, sampleBytes_, progress.received, transferTotal_, GetTickCount(),
                        QLocale().decimalPoint().toStdString());
    if (sample) {
        progress.speedText = sample->speedText;
        if (!sample->timeLeftText.empty())
            progress.timeLeftText = sample->timeLeftText;
    }
    emit transferProgress(progress);
}

} // namespace clipvane
