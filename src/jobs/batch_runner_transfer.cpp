// The transfer step of the batch runner: one plan into one file of the
// output folder, with the progress of the request.
#include "jobs/batch_runner.h"

#include "common/file_probe.h"
#include "common/tick.h"
#include "jobs/file_naming.h"
#include "jobs/job_client.h"
#include "jobs/transfer_progress.h"
#include "net/http/file_stream.h"
#include "net/http/http_cli.h"

#include <QLocale>

#include <charconv>
#include <cstring>
#include <unistd.h>

namespace clipvane {
namespace {

constexpr const char* kContentLengthField = "Content-Length:";

// Why a finished request gave no file: the server's status and text, or the
// client's own message when it ended the request itself.
std::string failureReason(const THttpCli& client) {
    if (client.LocalFailure())
        return client.ReasonPhrase();
    std::string reason = std::to_string(client.StatusCode());
    if (!client.ReasonPhrase().empty())
        reason += " " + client.ReasonPhrase();
    return reason;
}

bool successStatus(const THttpCli& client) { return client.StatusCode() >= 200 && client.StatusCode() <= 299; }

// The size a response announced: the value after the first blank of its
// first "Content-Length:" line; none when it has none or it is no plain number.
std::optional<std::int64_t> announcedLength(const std::vector<std::string>& header) {
    for (const std::string& line : header) {
        if (line.compare(0, std::strlen(kContentLengthField), kContentLengthField) != 0)
            continue;
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos)
            return std::nullopt;
        const char* first = line.data() + blank + 1;
        const char* last = line.data() + line.size();
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last || value < 0)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

struct BatchRunner::TransferTarget {
    std::string path;      // the output file
    std::string temporary; // where the stream goes until it is whole
    FileStream file;
};

std::string BatchRunner::outputPathFor(const SingleStreamPlan& plan) const {
    // The quality picks among a site's streams; a media file keeps its own kind.
    const VideoQuality quality = plan.extension == ExtensionRule::OwnName ? VideoQuality::Normal : host_.Quality();
    return OutputPath(host_.OutputFolderText(), plan.fileName, quality);
}

BatchRunner::TransferEnd BatchRunner::transfer(const SingleStreamPlan& plan) {
    sampleBytes_ = 0;
    sampleTick_ = 0;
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
    const bool requestFailed = !runRequest(target);
    return finishTransfer(target, requestFailed);
}

void BatchRunner::prepareClient(const SingleStreamPlan& plan) {
    ApplyJobProxy(*client_, plan.address);
    client_->URL = plan.address;
    // The visitor cookie is the site's: no other server gets it.
    client_->Cookie = plan.siteCookie ? host_.VisitorCookie() : std::string();
}

bool BatchRunner::openTarget(TransferTarget& target) {
    // The stream goes to a file of its own beside the output, which takes the
    // output's name only once the stream is whole: Stop or a failure never
    // leaves a cut-off file in place of an earlier one.
    if (IsSpecialFile(target.path)) {
        // A folder or a FIFO of that name can never become the video: fail
        // before anything is fetched.
        failEntry(FailureKind::Download, target.path + ": not a regular file");
        return false;
    }
    std::string error;
    target.temporary = CreateTemporaryBeside(target.path, error);
    if (!target.temporary.empty() && target.file.Open(target.temporary))
        return true;
    // The folder went away or cannot be written: this entry fails, the batch goes on.
    if (!target.temporary.empty()) {
        ::unlink(target.temporary.c_str());
        error = target.file.ErrorText();
    }
    failEntry(FailureKind::Download, error);
    return false;
}

bool BatchRunner::runRequest(TransferTarget& target) {
    client_->ReceiveStream = &target.file;
    emit transferStarted(fileNameOf(target.path));
    bool failed = false;
    try {
        client_->Get();
    } catch (const EHttpException&) {
        failed = true;
    } catch (...) {
        client_->ReceiveStream = nullptr;
        target.file.Close();
        ::unlink(target.temporary.c_str());
        throw;
    }
    client_->ReceiveStream = nullptr;
    emit transferEnded();
    return !failed;
}

BatchRunner::TransferEnd BatchRunner::finishTransfer(TransferTarget& target, bool requestFailed) {
    const bool anything = target.file.Size() > 0;
    target.file.Close();
    // What arrived of the stream stays under the temporary name; a server's
    // error page, or nothing at all, is not kept.
    const bool serverRefused = !client_->LocalFailure() && !successStatus(*client_);
    if (!anything || serverRefused)
        ::unlink(target.temporary.c_str());
    if (stopped_)
        return TransferEnd::Stopped;
    // An answer that is no success (a 401 nobody answered, a relocation chain
    // that ran out on a 3xx) gives no video either, though it raises nothing.
    if (requestFailed || !successStatus(*client_)) {
        failEntry(FailureKind::Download, failureReason(*client_));
        return TransferEnd::Failed;
    }
    std::string error;
    if (!CommitTemporary(target.temporary, target.path, error)) {
        failEntry(FailureKind::Download, error);
        return TransferEnd::Failed;
    }
    summary_.savedFiles.push_back(target.path);
    return TransferEnd::Done;
}

void BatchRunner::headerData() {
    // Anything but a plain number leaves the panel as it was.
    const std::optional<std::int64_t> length = announcedLength(client_->ReceivedHeader());
    if (!length)
        return;
    transferTotal_ = *length;
    totalText_ = FormatKB(transferTotal_) + " KB";
    emit transferSizeKnown(transferTotal_);
}

void BatchRunner::docData() {
    TransferProgress progress;
    progress.received = client_->ReceivedCount();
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
