#include "jobs/batch_runner.h"

#include "common/media_url.h"
#include "common/message_box.h"
#include "common/message_numbers.h"
#include "common/partial_file.h"
#include "common/text.h"
#include "common/url_intake.h"
#include "common/video_url.h"
#include "convert/convert_process.h"
#include "convert/presets.h"
#include "jobs/file_naming.h"
#include "jobs/job_client.h"
#include "jobs/manifest/live_recorder.h"
#include "jobs/manifest/segment_fetcher.h"
#include "jobs/resumable_download.h"
#include "net/http/http_cli.h"
#include "platform/window_message.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>

namespace clipvane {
namespace {

// Counts a step as running for as long as it is on the stack, so a close
// request made inside a nested wait waits for the step to return.
class StepScope {
public:
    explicit StepScope(int& depth) : depth_(depth) { ++depth_; }
    ~StepScope() { --depth_; }
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;

private:
    int& depth_;
};

} // namespace

std::string FailureLine(FailureKind kind, const std::string& subject, const std::string& detail) {
    // The page and the converter may give no reason; a transfer always has one.
    const std::string reason = detail.empty() ? std::string() : " (" + detail + ")";
    switch (kind) {
    case FailureKind::NoStream: return "Unable get html from " + subject + reason;
    case FailureKind::Download: return "Unable download " + subject + " (" + detail + ")";
    case FailureKind::Convert: return "Unable convert " + subject + reason;
    }
    return subject;
}

// The page retrieval's view of the runner: the entry's working strings, Stop
// through the result, and the end of the batch through the close message.
class BatchRunner::RetrievalHost final : public PageRetrievalHost {
public:
    explicit RetrievalHost(BatchRunner& runner) : runner_(runner) {}
    int ModalResult() const override { return static_cast<int>(runner_.result_); }
    WatchPageWork ReadWork() const override {
        WatchPageWork work = runner_.work_;
        work.FJobMode = runner_.options_.mode;
        work.quality = runner_.host_.Quality(); // the main window's, as it is now
        return work;
    }
    void WriteWork(const WatchPageWork& work) override {
        runner_.work_.eFileName = work.eFileName;
        runner_.work_.eDownloadUrl = work.eDownloadUrl;
        runner_.options_.mode = work.FJobMode;
    }
    void bStopClick() override { runner_.Stop(); }
    void PostCloseMessage() override { PostWindowMessage(&runner_, kJobCloseMessage); }
    void SetLabel1Text(const std::string& text) override { emit runner_.pageNote(text); }

private:
    BatchRunner& runner_;
};

BatchRunner::BatchRunner(const BatchHost& host, TConvertProcess& converter, std::vector<std::string> entries,
                         BatchOptions options, std::unique_ptr<BrowserControl> first,
                         std::unique_ptr<BrowserControl> second, std::unique_ptr<PageSearch> search)
    : host_(host), converter_(converter), entries_(std::move(entries)), options_(std::move(options)),
      retrieval_(std::make_unique<PageRetrieval>(std::move(first), std::move(second))), pageSearch_(std::move(search)),
      retrievalHost_(std::make_unique<RetrievalHost>(*this)), client_(std::make_unique<THttpCli>()) {
    ApplyJobClientSettings(*client_);
    defaultAgent_ = client_->Agent;
    client_->OnHeaderEnd = [this](THttpCli*) { headerData(); };
    client_->OnDocData = [this](THttpCli*, const char*, int) { docData(); };
}

BatchRunner::~BatchRunner() = default;

BrowserControl* BatchRunner::BrowserInUse() { return started_ ? &retrieval_->FBrowser() : nullptr; }

std::string BatchRunner::ConvertOutputPath(const std::string& input) const {
    // A converted file that would take its input's name gets the preset's short name.
    return clipvane::ConvertOutputPath(host_.OutputFolderText(), input, options_.outputExt,
                                       PresetShortName(options_.convertArgs, options_.outputExt));
}

void BatchRunner::Begin() {
    if (begun_)
        return;
    begun_ = true;
    // The first step runs from the event loop, so a question asked by the
    // first conversion never nests inside whatever called Begin.
    PostWindowMessage(this, kJobShowMessage);
}

void BatchRunner::Stop() {
    // A browser that never loaded a page has nothing to drop.
    if (started_)
        PageRetrieval::BlankBrowser(retrieval_->FBrowser());
    // A client that never had an address has never run a request.
    if (!client_->URL.empty()) {
        stopped_ = true;
        // A transfer waiting between two tries ends its pause too.
        if (download_)
            download_->Stop();
        else
            client_->Abort();
    }
    // The fetcher ends with Finished from the event loop, which ends its wait.
    if (fetcher_) {
        stopped_ = true;
        fetcher_->Stop();
    }
    if (recorder_) {
        stopped_ = true;
        recorder_->Stop();
    }
    if (searching_)
        pageSearch_->Stop();
    if (converter_.Active)
        converter_.Stop(0);
    setResult(ModalResult::Abort);
}

void BatchRunner::RequestClose() {
    if (closing_)
        return;
    // A live recording would hold the close until its stream ends: it ends
    // here and keeps what it recorded, as with Stop.
    if (recorder_)
        recorder_->Stop();
    setResult(ModalResult::Cancel);
}

bool EntryNeedsBrowser(const std::string& entry) {
    if (IsDirectMediaUrl(entry) || IsManifestUrl(entry))
        return false;
    return IsVideoUrl(entry) || IsPageAddress(entry);
}

// --- The steps ----------------------------------------------------------------

void BatchRunner::resetEntry() {
    plan_.reset();
    work_ = WatchPageWork{};
    pageFailure_.clear();
    emit viewReset(options_.mode == JobMode::Convert ? RunnerPanel::Conversion : RunnerPanel::Page);
}

void BatchRunner::beginBatch() {
    started_ = true; // a new batch always begins on the first browser
    resetEntry();
    if (options_.mode == JobMode::Convert) {
        if (index_ < entryCount())
            startEntryConversion();
        else
            setResult(ModalResult::Cancel);
    } else {
        PostWindowMessage(this, WM_NEXT_ENTRY);
    }
}

void BatchRunner::nextEntry() {
    resetEntry();
    if (index_ >= entryCount()) {
        setResult(ModalResult::Cancel);
        return;
    }
    const std::string address = currentEntry();
    emit entryStarted(index_, entryCount(), address);
    if (ending())
        return;
    if (!IsDirectMediaUrl(address) && !IsManifestUrl(address) && !EntryNeedsBrowser(address)) {
        goToNextEntry(); // not an address this program reads: skipped without a line
        return;
    }
    bool left = false;
    try {
        plan_ = pagePlan(address, left);
    } catch (const std::exception&) {
        // The page could not be fetched at all (the browser engine failed):
        // the entry fails and the batch goes on rather than waiting for Stop.
        if (ending())
            return;
        plan_.reset();
    }
    if (left)
        return; // Stop, an age-restricted page, or both browsers failed
    if (!plan_) {
        failEntry(FailureKind::NoStream, pageFailure_.empty() ? retrieval_->LoadFailure() : pageFailure_);
        convertOrGoOn(false); // nothing was downloaded: nothing to convert either
        return;
    }
    PostWindowMessage(this, WM_START_TRANSFER);
}

std::optional<FetchPlan> BatchRunner::pagePlan(const std::string& address, bool& left) {
    if (IsDirectMediaUrl(address)) {
        // The address is the stream itself: no page to fetch, and the file
        // keeps its own name and kind.
        return SingleStreamPlan{.address = address,
                                .fileName = DirectMediaFileName(address),
                                .extension = ExtensionRule::OwnName,
                                .siteCookie = false};
    }
    if (IsManifestUrl(address)) {
        // The manifest's last path segment, without its extension, names the file.
        std::string stem = PercentDecode(ManifestSegment(address));
        stem = stem.substr(0, stem.rfind('.'));
        return ManifestPlan{.address = address, .fileName = stem};
    }
    if (!IsVideoUrl(address))
        return discoveredPlan(address, left);
    if (retrieval_->Run(address, *retrievalHost_) == PageRetrieval::Result::Left) {
        left = true;
        return std::nullopt;
    }
    if (work_.eDownloadUrl.empty())
        return std::nullopt;
    return SingleStreamPlan{.address = work_.eDownloadUrl,
                            .fileName = work_.eFileName.empty() ? std::string(kDefaultVideoFileName) : work_.eFileName,
                            .extension = ExtensionRule::ByQuality,
                            .siteCookie = true};
}

std::optional<FetchPlan> BatchRunner::discoveredPlan(const std::string& address, bool& left) {
    emit pageNote(address);
    if (!pageSearch_) {
        pageFailure_ = kNoVideoFound;
        return std::nullopt;
    }
    searching_ = true;
    const std::optional<DiscoveryResult> found = pageSearch_->Find(address, host_.Quality());
    searching_ = false;
    if (!found || result_ == ModalResult::Abort) {
        left = true; // Stop
        return std::nullopt;
    }
    if (!found->ok()) {
        pageFailure_ = found->error.empty() ? std::string(kNoVideoFound) : found->error;
        return std::nullopt;
    }
    if (found->manifest) {
        // The title names the joined file; the container gives its extension.
        std::string stem = found->fileName;
        if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
            stem.resize(dot);
        return ManifestPlan{.address = found->chosen->address,
                            .fileName = stem,
                            .referer = found->referer,
                            .userAgent = found->userAgent,
                            .cookieHeader = found->cookieHeader};
    }
    return SingleStreamPlan{.address = found->chosen->address,
                            .fileName = found->fileName.empty() ? std::string(kDefaultVideoFileName) : found->fileName,
                            .extension = ExtensionRule::OwnName,
                            .siteCookie = false,
                            .referer = found->referer,
                            .userAgent = found->userAgent,
                            .cookieHeader = found->cookieHeader};
}

void BatchRunner::startTransfer() {
    if (index_ >= entryCount() || !plan_) {
        setResult(ModalResult::Cancel);
        return;
    }
    emit panelChanged(RunnerPanel::Transfer);
    TransferEnd end = TransferEnd::Failed;
    try {
        end = std::visit([this](const auto& plan) { return transfer(plan); }, *plan_);
    } catch (const std::exception& error) {
        // Not a failure of the request itself: the general error report,
        // then the batch waits for Stop.
        emit transferEnded();
        ShowError(error.what());
        return;
    }
    if (end == TransferEnd::Stopped)
        return;
    // One entry, one failure line: a failed transfer is not converted.
    convertOrGoOn(end != TransferEnd::Failed);
}

void BatchRunner::transferDone() {
    emit panelChanged(RunnerPanel::Conversion);
    startConversion(transferPath_);
}

void BatchRunner::convertOrGoOn(bool fileToConvert) {
    // A third-site page switches the rest of the batch to download only.
    if (fileToConvert && options_.mode == JobMode::DownloadAndConvert)
        PostWindowMessage(this, WM_TRANSFER_DONE);
    else
        goToNextEntry();
}

void BatchRunner::goToNextEntry() {
    ++index_;
    if (index_ >= entryCount()) {
        setResult(ModalResult::Cancel);
        return;
    }
    if (options_.mode == JobMode::Convert)
        startEntryConversion();
    else
        PostWindowMessage(this, WM_NEXT_ENTRY);
}

void BatchRunner::startEntryConversion() {
    emit entryStarted(index_, entryCount(), currentEntry());
    startConversion(currentEntry());
}

void BatchRunner::startConversion(const std::string& input) {
    conversionInput_ = input;
    try {
        converter_.Active = true;
        converter_.InputFile = input;
        converter_.OutputFile = ConvertOutputPath(input);
        converter_.NotifyWindow = this;
        converter_.Arguments = options_.convertArgs;
        converter_.Start();
    } catch (const std::exception& error) {
        // As the general error report would: the text in an error box; no
        // record follows, so the batch waits on this entry until Stop.
        ShowError(error.what());
        return;
    }
    emit conversionStarted(FileNameOfPath(converter_.OutputFile));
}

void BatchRunner::convertState(std::unique_ptr<TProcessInfo> info) {
    if (!info)
        return;
    if (info->Percent != kConvertEndPercent) {
        ConversionProgress progress;
        if (info->Status == ConvertStatus::Done)
            progress.percent = std::clamp(info->Percent, 0, 100);
        progress.timeElapsed = info->TimeElapsed;
        progress.timeEstimated = info->TimeEstimated;
        emit conversionProgress(progress);
        return;
    }
    if (info->Status == ConvertStatus::FileInUse) {
        MessageRequest box;
        box.text = kConvertFileInUseMessage;
        box.icon = MsgIcon::Error;
        CurrentMessageBoxes().Show(box);
    } else if (info->Status == ConvertStatus::Failed) {
        // A converter that failed or was killed made no usable file.
        failEntry(FailureKind::Convert, info->Reason);
    } else if (info->Status == ConvertStatus::Done) {
        std::error_code error;
        if (std::filesystem::exists(converter_.OutputFile, error))
            summary_.savedFiles.push_back(converter_.OutputFile);
    }
    // The box above runs its own event loop; a Stop or close seen there ends
    // the batch here instead of starting the next file.
    if (ending())
        return;
    goToNextEntry();
}

void BatchRunner::failEntry(FailureKind kind, const std::string& detail) {
    const std::string& subject = kind == FailureKind::Convert ? conversionInput_ : currentEntry();
    failures_.push_back(FailureLine(kind, subject, detail));
}

// --- The end of the batch ------------------------------------------------------------

void BatchRunner::setResult(ModalResult result) {
    result_ = result;
    if (result != ModalResult::Running && !finishPosted_ && !closing_) {
        finishPosted_ = true;
        PostWindowMessage(this, kJobFinishMessage);
    }
}

void BatchRunner::finishIfDone() {
    if (closing_ || result_ == ModalResult::Running || stepDepth_ > 0)
        return;
    closing_ = true;
    closeBatch();
    emit closed(result_);
}

void BatchRunner::removeStalePartialFiles() {
    // The folders this batch downloaded into: a partial file there that
    // belongs to none of its entries and has not been written for a week
    // will not be taken up again.
    std::set<std::string> folders;
    for (const std::string& partial : partialFiles_)
        folders.insert(std::filesystem::path(partial).parent_path().string());
    for (const std::string& folder : folders)
        RemoveStalePartialFiles(folder, partialFiles_, std::time(nullptr));
}

void BatchRunner::closeBatch() {
    // Stop the converter before the report, so a conversion does not keep
    // running (and writing) while the user reads it.
    if (converter_.Active)
        converter_.Stop(0);
    removeStalePartialFiles();
    summary_.failures = failures_;
    summary_.end = index_ >= entryCount()          ? BatchEnd::Completed
                   : result_ == ModalResult::Abort ? BatchEnd::Stopped
                                                   : BatchEnd::Closed;
    emit finished(summary_);
    if (!failures_.empty()) {
        std::string text;
        for (const std::string& line : failures_)
            text += line + "\r\n";
        MessageRequest box;
        box.text = text;
        box.icon = MsgIcon::Information;
        CurrentMessageBoxes().Show(box);
    }
    failures_.clear();
}

bool BatchRunner::event(QEvent* e) {
    const int type = static_cast<int>(e->type());
    switch (type) {
    case WM_START_TRANSFER:
    case WM_NEXT_ENTRY:
    case WM_TRANSFER_DONE:
    case WM_CONVERT_STATE:
    case kJobShowMessage: {
        auto* message = static_cast<WindowMessage*>(e);
        std::unique_ptr<TProcessInfo> info;
        if (type == WM_CONVERT_STATE)
            info = message->takePayload<TProcessInfo>();
        // Once the batch is ending nothing new may start; the record is freed here.
        if (closing_ || (result_ != ModalResult::Running && type != WM_CONVERT_STATE))
            return true;
        {
            StepScope scope(stepDepth_);
            if (type == WM_START_TRANSFER)
                startTransfer();
            else if (type == WM_NEXT_ENTRY)
                nextEntry();
            else if (type == WM_TRANSFER_DONE)
                transferDone();
            else if (type == WM_CONVERT_STATE)
                convertState(std::move(info));
            else
                beginBatch();
        }
        finishIfDone();
        return true;
    }
    case kJobCloseMessage: RequestClose(); return true;
    case kJobFinishMessage:
        finishPosted_ = false;
        finishIfDone();
        return true;
    default: return QObject::event(e);
    }
}

} // namespace clipvane
