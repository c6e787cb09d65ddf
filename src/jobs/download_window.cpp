#include "jobs/download_window.h"

#include "common/file_probe.h"
#include "common/media_url.h"
#include "common/message_box.h"
#include "common/tick.h"
#include "common/video_url.h"
#include "convert/convert_process.h"
#include "convert/presets.h"
#include "jobs/container_sniff.h"
#include "jobs/file_naming.h"
#include "jobs/job_client.h"
#include "jobs/transfer_progress.h"
#include "net/http/file_stream.h"
#include "net/http/http_cli.h"
#include "platform/web/web_browser.h"
#include "platform/window_message.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace clipvane {
namespace {

constexpr const char* kProductCaption = "Clipvane";
constexpr const char* kPageFailurePrefix = "Unable get html from ";
constexpr const char* kConvertFailurePrefix = "Unable convert ";
constexpr const char* kDownloadFailurePrefix = "Unable download ";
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

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* label(QWidget* parent, const char* text, int x, int y, int w, int h = 17) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setGeometry(x, y, w, h);
    return l;
}

QPushButton* stopButton(QWidget* parent, int x, int y) {
    auto* b = new QPushButton(QStringLiteral("Stop"), parent);
    b->setGeometry(x, y, 75, 25);
    return b;
}

QFrame* panel(QWidget* parent, int w, int h) {
    auto* p = new QFrame(parent);
    p->setGeometry(0, 0, w, h);
    p->hide();
    return p;
}

// Counts a step handler as running for as long as it is on the stack, so a
// close request made inside a nested wait waits for the step to return.
class StepScope {
public:
    explicit StepScope(int& depth) : depth_(depth) { ++depth_; }
    ~StepScope() { --depth_; }
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;

private:
    int& depth_;
};

std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

TfrmDownload::TfrmDownload(QWidget* owner, const BatchHost& host, TConvertProcess& converter,
                           const std::vector<std::string>& entries)
    : TfrmDownload(owner, host, converter, entries, std::make_unique<TWebBrowser>(), std::make_unique<TWebBrowser>()) {}

TfrmDownload::TfrmDownload(QWidget* owner, const BatchHost& host, TConvertProcess& converter,
                           const std::vector<std::string>& entries, std::unique_ptr<BrowserControl> first,
                           std::unique_ptr<BrowserControl> second)
    : QDialog(owner), FEntries(entries), host_(host), converter_(converter) {
    setWindowTitle(QString::fromUtf8(kProductCaption));
    // A fixed dialog without the context-help button; its size follows the shown panel.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    createControls();
    WebBrowser_1 = first.get();
    WebBrowser_2 = second.get();
    retrieval_ = std::make_unique<PageRetrieval>(std::move(first), std::move(second));
    HttpCli1 = std::make_unique<THttpCli>();
    ApplyJobClientSettings(*HttpCli1);
    HttpCli1->OnHeaderData = [this](THttpCli* sender) { HttpCli1HeaderData(sender); };
    HttpCli1->OnDocData = [this](THttpCli* sender, const char* buffer, int len) {
        HttpCli1DocData(sender, buffer, len);
    };
    repaintTimer_ = new QTimer(this);
    repaintTimer_->setSingleShot(true);
    connect(repaintTimer_, &QTimer::timeout, this, [this] {
        // The held-back request, once its time has come.
        QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });
}

TfrmDownload::~TfrmDownload() = default;

void TfrmDownload::createControls() {
    Panel1 = panel(this, 430, 96);
    Label1 = label(Panel1, "Get html from the URL, please wait...", 12, 12, 406);
    lUrl = label(Panel1, "", 12, 34, 406);
    lUrl->setTextFormat(Qt::PlainText);
    bStop = stopButton(Panel1, 343, 62);

    Panel2 = panel(this, 430, 204);
    lFileName = label(Panel2, "", 12, 10, 406);
    lFileName->setTextFormat(Qt::PlainText);
    ProgressBar1 = new QProgressBar(Panel2);
    ProgressBar1->setGeometry(12, 32, 406, 20);
    ProgressBar1->setRange(0, static_cast<int>(kInitialBarMaximum));
    ProgressBar1->setValue(0);
    gbDetails = new QGroupBox(QStringLiteral("Details"), Panel2);
    gbDetails->setGeometry(12, 60, 406, 100);
    Label2 = label(gbDetails, "Download Size: ", 16, 22, 196);
    lReceiveData = label(gbDetails, "", 214, 22, 184);
    Label3 = label(gbDetails, "Estimating time remaining: ", 16, 46, 196);
    lEstimateTime = label(gbDetails, "", 214, 46, 184);
    Label4 = label(gbDetails, "Download Speed\xEF\xBC\x9A", 16, 70, 196); // full-width colon
    lReceiveSpeed = label(gbDetails, "", 214, 70, 184);
    Button1 = stopButton(Panel2, 343, 170);

    Panel3 = panel(this, 430, 180);
    gbConverting = new QGroupBox(QStringLiteral("Converting"), Panel3);
    gbConverting->setGeometry(12, 8, 406, 130);
    lConvertName = label(gbConverting, "", 12, 22, 382);
    lConvertName->setTextFormat(Qt::PlainText);
    ProgressBar2 = new QProgressBar(gbConverting);
    ProgressBar2->setGeometry(12, 46, 382, 20);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    Label5 = label(gbConverting, "Time elapsed: ", 40, 76, 120);
    lTimeElapsed = label(gbConverting, "00:00", 160, 76, 100);
    Label6 = label(gbConverting, "Time estimated: ", 40, 100, 120);
    lTimeEstimated = label(gbConverting, "00:00", 160, 100, 100);
    Button2 = stopButton(Panel3, 343, 146);

    for (QPushButton* b : {bStop, Button1, Button2}) {
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this] { bStopClick(this); });
    }
}

void TfrmDownload::showPanel(QFrame* shown) {
    for (QFrame* p : {Panel1, Panel2, Panel3})
        if (p != shown)
            p->hide();
    shown->move(0, 0);
    shown->show();
    setFixedSize(shown->size());
}

void TfrmDownload::centreOverOwner() {
    QWidget* owner = parentWidget();
    if (owner == nullptr)
        return;
    const QRect o = owner->geometry();
    const QPoint client(o.left() + (o.width() - width()) / 2, o.top() + (o.height() - height()) / 2);
    // move() places the frame; keep the client areas' centres together.
    move(client - (geometry().topLeft() - pos()));
}

std::string TfrmDownload::BatchCaption() const {
    return std::string(kProductCaption) + " (" + std::to_string(FIndex + 1) + "/" + std::to_string(FEntries.size()) +
           ")";
}

std::string TfrmDownload::ConvertOutputPath(const std::string& input) const {
    return clipvane::ConvertOutputPath(host_.OutputFolderText(), input, FOutputExt,
                                       PresetShortName(FConvertArgs, FOutputExt));
}

void TfrmDownload::ResetView() {
    // The browsers are no widgets and never take room in the window.
    eDownloadUrl.clear();
    eFileName.clear();
    FDirectEntry = false;
    ProgressBar1->setValue(0);
    ProgressBar2->setValue(0);
    for (QFrame* p : {Panel1, Panel2, Panel3}) {
        p->move(0, 0);
        p->hide();
    }
    setWindowTitle(QString::fromUtf8(kProductCaption));
    lFileName->clear();
    lFileName->setToolTip(QString());
    lReceiveData->clear();
    lEstimateTime->clear();
    lReceiveSpeed->clear();
    showPanel(FJobMode == JobMode::Convert ? Panel3 : Panel1);
}

void TfrmDownload::StartConversion(const std::string& input) {
    currentInput_ = input;
    converter_.Active = true;
    converter_.InputFile = input;
    converter_.OutputFile = ConvertOutputPath(input);
    converter_.NotifyWindow = this;
    converter_.Arguments = FConvertArgs;
    converter_.Start();
    const QString name = qs(fileNameOf(converter_.OutputFile));
    lConvertName->setText(name);
    lConvertName->setToolTip(name);
}

void TfrmDownload::startConversionReported(const std::string& input) {
    try {
        StartConversion(input);
    } catch (const std::exception& error) {
        // As the general error report would: the text in an error box; no
        // record follows, so the batch waits on this entry until Stop.
        ShowError(error.what());
    }
}

void TfrmDownload::FormShow(QObject*) {
    ResetView();
    if (FJobMode == JobMode::Convert) {
        if (FIndex < static_cast<std::int32_t>(FEntries.size())) {
            setWindowTitle(qs(BatchCaption()));
            startConversionReported(FEntries[FIndex]);
            setWindowTitle(qs(BatchCaption()));
        } else {
            PostWindowMessage(this, kJobCloseMessage);
        }
    } else {
        PostWindowMessage(this, WM_NEXT_ENTRY);
    }
    // A new batch window always begins on the first browser.
    FBrowser = WebBrowser_1;
}

void TfrmDownload::WMConvertState(std::unique_ptr<TProcessInfo> info) {
    if (!info)
        return;
    if (info->Percent != kConvertEndPercent) {
        if (info->Status == ConvertStatus::Done)
            ProgressBar2->setValue(std::clamp(info->Percent, 0, 100));
        lTimeElapsed->setText(qs(info->TimeElapsed));
        lTimeEstimated->setText(qs(info->TimeEstimated));
        return;
    }
    if (info->Status == ConvertStatus::FileInUse) {
        MessageRequest box;
        box.text = kConvertFileInUseMessage;
        box.icon = MsgIcon::Error;
        CurrentMessageBoxes().Show(box);
    } else if (info->Status == ConvertStatus::Failed) {
        // A converter that failed or was killed made no usable file.
        FFailures.push_back(kConvertFailurePrefix + currentInput_ + " (" + info->Reason + ")");
    } else if (info->Status == ConvertStatus::Done) {
        std::error_code error;
        if (std::filesystem::exists(converter_.OutputFile, error))
            summary_.savedFiles.push_back(converter_.OutputFile);
    }
    // The box above runs its own event loop; a Stop or close seen there ends
    // the batch here instead of starting the next file.
    if (modalResult_ != kModalRunning || closing_)
        return;
    ++FIndex;
    if (FIndex >= static_cast<std::int32_t>(FEntries.size())) {
        SetModalResult(kModalCancel);
        return;
    }
    if (FJobMode == JobMode::Convert) {
        setWindowTitle(qs(BatchCaption()));
        startConversionReported(FEntries[FIndex]);
        setWindowTitle(qs(BatchCaption()));
    } else {
        PostWindowMessage(this, WM_NEXT_ENTRY);
    }
}

void TfrmDownload::Advance() {
    ++FIndex;
    if (FIndex >= static_cast<std::int32_t>(FEntries.size()))
        PostWindowMessage(this, kJobCloseMessage);
    else
        PostWindowMessage(this, WM_NEXT_ENTRY);
}

void TfrmDownload::WMNextEntry() {
    ResetView();
    setWindowTitle(qs(BatchCaption()));
    if (modalResult_ == kModalAbort)
        return;
    if (FIndex >= static_cast<std::int32_t>(FEntries.size())) {
        PostWindowMessage(this, kJobCloseMessage);
        return;
    }
    const std::string address = FEntries[FIndex];
    lUrl->setText(qs(address));
    if (IsDirectMediaUrl(address)) {
        // The address is the stream itself: no page to fetch.
        FDirectEntry = true;
        eDownloadUrl = address;
        eFileName = DirectMediaFileName(address);
        PostWindowMessage(this, WM_START_TRANSFER);
        return;
    }
    if (!IsVideoUrl(address)) {
        Advance();
        return;
    }
    try {
        if (RetrievePage(address) == PageRetrieval::Result::Left)
            return; // Stop, an age-restricted page, or both browsers failed
    } catch (const std::exception&) {
        // The page could not be fetched at all (the browser engine failed):
        // the entry fails and the batch goes on rather than waiting for Stop.
        if (modalResult_ != kModalRunning || closing_)
            return;
        FFailures.push_back(kPageFailurePrefix + address);
        Advance();
        return;
    }
    if (eFileName.empty())
        eFileName = kDefaultVideoFileName;
    PostWindowMessage(this, WM_START_TRANSFER);
}

void TfrmDownload::WMStartTransfer() {
    if (FIndex >= static_cast<std::int32_t>(FEntries.size())) {
        PostWindowMessage(this, kJobCloseMessage);
        return;
    }
    bool convert = FJobMode == JobMode::DownloadAndConvert;
    if (eDownloadUrl.empty()) {
        const std::string& reason = retrieval_->LoadFailure();
        FFailures.push_back(kPageFailurePrefix + FEntries[FIndex] + (reason.empty() ? "" : " (" + reason + ")"));
        // Nothing was downloaded: there is nothing to convert either.
        convert = false;
    } else {
        showPanel(Panel2);
        centreOverOwner();
        TransferEnd end = TransferEnd::Failed;
        try {
            end = TransferStream();
        } catch (const std::exception& error) {
            // Not a failure of the request itself: the general error report,
            // then the batch waits for Stop.
            transferring_ = false;
            ShowError(error.what());
            return;
        }
        if (end == TransferEnd::Stopped)
            return;
        if (end == TransferEnd::Failed)
            convert = false; // one entry, one failure line
        // A third-site page switches the rest of the batch to download only.
        convert = convert && FJobMode == JobMode::DownloadAndConvert;
    }
    if (convert)
        PostWindowMessage(this, WM_TRANSFER_DONE);
    else
        Advance();
}

void TfrmDownload::WMTransferDone() {
    Panel2->hide();
    showPanel(Panel3);
    startConversionReported(transferPath_);
}

std::string TfrmDownload::OutputPath() const {
    // The quality picks among a site's streams; a media file keeps its own kind.
    const VideoQuality quality = FDirectEntry ? VideoQuality::Normal : host_.Quality();
    return clipvane::OutputPath(host_.OutputFolderText(), eFileName, quality);
}

TfrmDownload::TransferEnd TfrmDownload::TransferStream() {
    FSampleBytes = 0;
    FSampleTick = 0;
    const std::string address = FEntries[FIndex];
    transferPath_ = OutputPath();
    if (!ConfirmOverwrite(transferPath_))
        return modalResult_ == kModalAbort ? TransferEnd::Stopped : TransferEnd::Declined;
    if (modalResult_ == kModalAbort)
        return TransferEnd::Stopped;

    THttpCli& client = *HttpCli1;
    ApplyJobProxy(client, eDownloadUrl);
    client.URL = eDownloadUrl;
    // The visitor cookie is the site's: no other server gets it.
    client.Cookie = FDirectEntry ? std::string() : host_.VisitorCookie();

    // The stream goes to a file of its own beside the output, which takes the
    // output's name only once the stream is whole: Stop or a failure never
    // leaves a cut-off file in place of an earlier one.
    std::string error;
    if (IsSpecialFile(transferPath_)) {
        // A folder or a FIFO of that name can never become the video: fail
        // before anything is fetched.
        FFailures.push_back(kDownloadFailurePrefix + address + " (" + transferPath_ + ": not a regular file)");
        return TransferEnd::Failed;
    }
    const std::string temporary = CreateTemporaryBeside(transferPath_, error);
    FileStream file;
    if (temporary.empty() || !file.Open(temporary)) {
        // The folder went away or cannot be written: this entry fails, the
        // batch goes on.
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        FFailures.push_back(kDownloadFailurePrefix + address + " (" + (temporary.empty() ? error : file.ErrorText()) +
                            ")");
        return TransferEnd::Failed;
    }
    client.ReceiveStream = &file;
    const QString name = qs("Downloading: " + fileNameOf(transferPath_) + " ...");
    lFileName->setText(name);
    lFileName->setToolTip(name);

    bool failed = false;
    transferring_ = true;
    try {
        client.Get();
    } catch (const EHttpException&) {
        failed = true;
    } catch (...) {
        transferring_ = false;
        client.ReceiveStream = nullptr;
        file.Close();
        ::unlink(temporary.c_str());
        throw;
    }
    transferring_ = false;
    client.ReceiveStream = nullptr;
    const bool anything = file.Size() > 0;
    file.Close();
    update();

    // What arrived of the stream stays under the temporary name; a server's
    // error page, or nothing at all, is not kept.
    const bool serverRefused = !client.LocalFailure() && (client.StatusCode() < 200 || client.StatusCode() > 299);
    const auto keepPartial = [&] {
        if (!anything || serverRefused)
            ::unlink(temporary.c_str());
    };
    if (FStopped) {
        keepPartial();
        return TransferEnd::Stopped;
    }
    // An answer that is no success (a 401 nobody answered, a relocation chain
    // that ran out on a 3xx) gives no video either, though it raises nothing.
    if (failed || client.StatusCode() < 200 || client.StatusCode() > 299) {
        keepPartial();
        FFailures.push_back(kDownloadFailurePrefix + address + " (" + failureReason(client) + ")");
        return TransferEnd::Failed;
    }
    // The file is named after what it holds: a stream of another kind than
    // its address promised takes the extension of its own kind.
    if (const std::string named = FinalPathForContent(transferPath_, temporary); named != transferPath_) {
        transferPath_ = named;
        if (!ConfirmOverwrite(transferPath_)) {
            ::unlink(temporary.c_str());
            return modalResult_ == kModalAbort ? TransferEnd::Stopped : TransferEnd::Declined;
        }
    }
    if (!CommitTemporary(temporary, transferPath_, error)) {
        FFailures.push_back(kDownloadFailurePrefix + address + " (" + error + ")");
        return TransferEnd::Failed;
    }
    summary_.savedFiles.push_back(transferPath_);
    return TransferEnd::Done;
}

void TfrmDownload::HttpCli1HeaderData(THttpCli* Sender) {
    for (const std::string& line : Sender->ReceivedHeader()) {
        if (line.compare(0, std::strlen(kContentLengthField), kContentLengthField) != 0)
            continue;
        // The value after the first blank; anything but a plain number leaves
        // the panel as it was.
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos)
            return;
        const char* first = line.data() + blank + 1;
        const char* last = line.data() + line.size();
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last || value < 0)
            return;
        setTransferTotal(value);
        FTotalText = FormatKB(transferTotal_) + " KB";
        return;
    }
}

void TfrmDownload::HttpCli1DocData(THttpCli* Sender, const char*, int) {
    const std::int64_t received = Sender->ReceivedCount();
    lReceiveData->setText(qs(FormatKB(received) + " KB of " + FTotalText + " received"));
    setTransferPosition(received);
    const std::optional<SpeedSample> sample = TakeSpeedSample(FSampleTick, FSampleBytes, received, transferTotal_,
                                                              GetTickCount(), QLocale().decimalPoint().toStdString());
    if (!sample)
        return;
    lReceiveSpeed->setText(qs(sample->speedText));
    if (!sample->timeLeftText.empty())
        lEstimateTime->setText(qs(sample->timeLeftText));
}

void TfrmDownload::setTransferTotal(std::int64_t bytes) {
    transferTotal_ = bytes;
    barShift_ = 0;
    while ((bytes >> barShift_) > INT_MAX)
        ++barShift_;
    ProgressBar1->setMaximum(static_cast<int>(bytes >> barShift_));
}

void TfrmDownload::setTransferPosition(std::int64_t bytes) {
    ProgressBar1->setValue(static_cast<int>(std::min<std::int64_t>(bytes >> barShift_, INT_MAX)));
}

bool TfrmDownload::holdRepaint(QEvent* e) {
    if (e->type() != QEvent::UpdateRequest)
        return false;
    // Data can arrive thousands of times a second; every piece changes the
    // texts, but painting them that often would take longer than the
    // download. The changed texts are painted together a little later.
    if (transferring_ && lastPaint_.isValid() && lastPaint_.elapsed() < kTransferRepaintMs) {
        if (!repaintTimer_->isActive())
            repaintTimer_->start(kTransferRepaintMs - static_cast<int>(lastPaint_.elapsed()));
        return true;
    }
    lastPaint_.restart();
    return false;
}

void TfrmDownload::bStopClick(QObject*) {
    // Stop may come from inside a page poll that has just moved to the
    // second browser: blank the one in use.
    followRetrievalBrowser();
    BlankBrowser(FBrowser);
    // A client that never had an address has never run a request.
    if (!HttpCli1->URL.empty()) {
        FStopped = true;
        HttpCli1->Abort();
    }
    if (converter_.Active)
        converter_.Stop(0);
    SetModalResult(kModalAbort);
}

void TfrmDownload::BlankBrowser(BrowserControl* browser) {
    if (browser != nullptr)
        PageRetrieval::BlankBrowser(*browser);
}

void TfrmDownload::followRetrievalBrowser() {
    if (FBrowser == nullptr)
        return;
    FBrowser = &retrieval_->FBrowser() == WebBrowser_2 ? WebBrowser_2 : WebBrowser_1;
}

PageRetrieval::Result TfrmDownload::RetrievePage(const std::string& address) {
    if (FBrowser == nullptr)
        FBrowser = WebBrowser_1;
    const PageRetrieval::Result result = retrieval_->Run(address, *this);
    followRetrievalBrowser();
    return result;
}

WatchPageWork TfrmDownload::ReadWork() const {
    WatchPageWork work;
    work.eFileName = eFileName;
    work.eDownloadUrl = eDownloadUrl;
    work.FJobMode = FJobMode;
    work.quality = host_.Quality();
    return work;
}

void TfrmDownload::WriteWork(const WatchPageWork& work) {
    eFileName = work.eFileName;
    eDownloadUrl = work.eDownloadUrl;
    FJobMode = work.FJobMode;
}

void TfrmDownload::PostCloseMessage() { PostWindowMessage(this, kJobCloseMessage); }

void TfrmDownload::SetLabel1Text(const std::string& text) { Label1->setText(qs(text)); }

void TfrmDownload::FormClose(QObject*) {
    // Stop the converter before the report, so a conversion does not keep
    // running (and writing) while the user reads it.
    if (converter_.Active)
        converter_.Stop(0);
    summary_.failures = FFailures;
    emit batchEnding();
    if (!FFailures.empty()) {
        std::string text;
        for (const std::string& line : FFailures)
            text += line + "\r\n";
        MessageRequest box;
        box.text = text;
        box.icon = MsgIcon::Information;
        CurrentMessageBoxes().Show(box);
    }
    FEntries.clear();
    FFailures.clear();
}

void TfrmDownload::SetModalResult(int result) {
    modalResult_ = result;
    if (result != kModalRunning && !finishPosted_ && !closing_) {
        finishPosted_ = true;
        PostWindowMessage(this, kJobFinishMessage);
    }
}

void TfrmDownload::finishIfDone() {
    if (closing_ || modalResult_ == kModalRunning || stepDepth_ > 0)
        return;
    closing_ = true;
    FormClose(this);
    QDialog::done(modalResult_);
}

bool TfrmDownload::event(QEvent* e) {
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
        if (closing_ || (modalResult_ != kModalRunning && type != WM_CONVERT_STATE))
            return true;
        {
            StepScope scope(stepDepth_);
            if (type == WM_START_TRANSFER)
                WMStartTransfer();
            else if (type == WM_NEXT_ENTRY)
                WMNextEntry();
            else if (type == WM_TRANSFER_DONE)
                WMTransferDone();
            else if (type == WM_CONVERT_STATE)
                WMConvertState(std::move(info));
            else
                FormShow(this);
        }
        finishIfDone();
        return true;
    }
    case kJobCloseMessage:
        if (!closing_)
            SetModalResult(kModalCancel);
        return true;
    case kJobFinishMessage:
        finishPosted_ = false;
        finishIfDone();
        return true;
    default:
        if (holdRepaint(e))
            return true;
        return QDialog::event(e);
    }
}

void TfrmDownload::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (shown_ || e->spontaneous())
        return;
    shown_ = true;
    ResetView();
    centreOverOwner();
    // The show steps run from the event loop rather than inside the show
    // itself, so a question box asked by the first conversion never nests
    // inside a paint or show event.
    PostWindowMessage(this, kJobShowMessage);
}

void TfrmDownload::closeEvent(QCloseEvent* e) {
    // The close box asks; the window closes once the running step is over.
    e->ignore();
    if (!closing_)
        SetModalResult(kModalCancel);
}

void TfrmDownload::reject() {
    if (!closing_)
        SetModalResult(kModalCancel);
}

} // namespace clipvane
