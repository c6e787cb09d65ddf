#pragma once
// TfrmDownload: the modal window that carries out one batch. It advances by
// posting window messages to itself (each step posts the next as its last act)
// and ends when its modal result turns non-zero: 2 after a close request, 3
// after Stop. The closing steps (FormClose) run once the step that is running
// has returned; from then on a step message or converter record still queued
// is dropped, so nothing new starts while the failure report is on screen.
//
// User-interface thread only. Created by the main window (its Qt owner) and
// deleted by it after exec() returns. The window owns its panels, its copy of
// the entries, its failure lines, its page retrieval with the two browsers
// (WebBrowser_1, WebBrowser_2) and its HTTP client HttpCli1; it uses the
// program-wide converter it is given and never creates or frees it. `host`
// must outlive the window. The browsers start the browser engine only when a
// page is really loaded, so a batch of local files never starts it.

#include "common/message_numbers.h"
#include "jobs/batch_host.h"
#include "jobs/page_retrieval.h"

#include <QDialog>
#include <QElapsedTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QTimer;

namespace clipvane {

class TConvertProcess;
class THttpCli;
class TProcessInfo;

// Modal results of the window.
inline constexpr int kModalRunning = 0;
inline constexpr int kModalCancel = 2;
inline constexpr int kModalAbort = 3;
static_assert(kModalAbort == kRetrievalAbort, "the page poll watches for the window's abort result");

// The window is the host of its own page retrieval: the retrieval reads and
// writes the entry's working strings, sees Stop through the modal result and
// ends the batch through the window's close message.
class TfrmDownload : public QDialog, public PageRetrievalHost {
    Q_OBJECT
public:
    // The transfer bar's range before any transfer has announced a size.
    static constexpr std::int64_t kInitialBarMaximum = 100;
    // Shortest time between two repaints of the window while a transfer runs.
    static constexpr int kTransferRepaintMs = 40;

    // Copies `entries` into FEntries; FJobMode, FOutputExt and FConvertArgs are
    // set by the creator before exec(). `converter` is the program-wide one.
    // The page browsers are the embedded browser engine's.
    TfrmDownload(QWidget* owner, const BatchHost& host, TConvertProcess& converter,
                 const std::vector<std::string>& entries);
    // The same with the two page browsers given (another engine, or scripted ones).
    TfrmDownload(QWidget* owner, const BatchHost& host, TConvertProcess& converter,
                 const std::vector<std::string>& entries, std::unique_ptr<BrowserControl> first,
                 std::unique_ptr<BrowserControl> second);
    ~TfrmDownload() override;

    // --- Panels and controls (Qt children of the window) ---------------------
    QFrame* Panel1 = nullptr; // page retrieval
    QLabel* Label1 = nullptr;
    QLabel* lUrl = nullptr;
    QPushButton* bStop = nullptr;

    QFrame* Panel2 = nullptr; // transfer
    QLabel* lFileName = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QGroupBox* gbDetails = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lReceiveData = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* lEstimateTime = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* lReceiveSpeed = nullptr;
    QPushButton* Button1 = nullptr;

    QFrame* Panel3 = nullptr; // conversion
    QGroupBox* gbConverting = nullptr;
    QLabel* lConvertName = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* lTimeElapsed = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* lTimeEstimated = nullptr;
    QPushButton* Button2 = nullptr;

    // The entry's working strings: output file name and stream address.
    std::string eFileName;
    std::string eDownloadUrl;
    // The entry is a direct media address: no page, its own name and
    // extension whatever the quality, and no site cookie with its request.
    bool FDirectEntry = false;

    // The two page browsers, owned by the window's page retrieval; they are
    // not widgets, so they can never show.
    BrowserControl* WebBrowser_1 = nullptr;
    BrowserControl* WebBrowser_2 = nullptr;
    // The stream client, set up for the transfers of this window.
    std::unique_ptr<THttpCli> HttpCli1;

    // --- Fields --------------------------------------------------------------
    std::vector<std::string> FEntries;
    std::vector<std::string> FFailures;
    std::string FTotalText;
    std::uint32_t FSampleTick = 0;
    std::int64_t FSampleBytes = 0; // 64 bits: the count of a file past 4 GiB must not wrap
    JobMode FJobMode = JobMode::Download;
    std::string FOutputExt;
    std::string FConvertArgs;
    std::int32_t FIndex = 0;
    bool FStopped = false;
    // The browser in use for page retrieval: none until the window is shown,
    // then WebBrowser_1, and WebBrowser_2 for the rest of the batch once a
    // capture has failed on the first.
    BrowserControl* FBrowser = nullptr;

    // 0 while running, kModalCancel or kModalAbort once the batch is ending.
    int ModalResult() const override { return modalResult_; }
    // Sets the modal result; a non-zero value closes the window as soon as no
    // step is running. Waiting loops re-read ModalResult() after each message.
    void SetModalResult(int result);
    // True from the moment the closing steps begin.
    bool Closing() const { return closing_; }

    // What the batch has done so far, kept after the window closed: the files
    // it wrote (downloads and conversions, in order) and its failure lines.
    struct BatchSummary {
        std::vector<std::string> savedFiles;
        std::vector<std::string> failures;
    };
    const BatchSummary& Summary() const { return summary_; }

    // "Clipvane (3/10)" for the third of ten entries.
    std::string BatchCaption() const;
    // The converter's output for `input`: the output folder with a trailing
    // delimiter, then the input's file name with its extension replaced by FOutputExt.
    std::string ConvertOutputPath(const std::string& input) const;

    // --- Steps and handlers ----------------------------------------------------
    void ResetView();
    void StartConversion(const std::string& input);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender);
    void bStopClick(QObject* Sender);
    // Drops whatever `browser` has loaded or is loading. A browser that never
    // loaded a page has nothing to drop and is left unstarted.
    void BlankBrowser(BrowserControl* browser);
    // Loads `address` in FBrowser and parses its captures into eFileName and
    // eDownloadUrl (two attempts, the switch to the second browser). Returns
    // Left when the batch is ending (Stop, age restriction, both browsers
    // failed); the caller then posts nothing. Dispatches messages meanwhile.
    PageRetrieval::Result RetrievePage(const std::string& address);
    void WMConvertState(std::unique_ptr<TProcessInfo> info);
    // The download flow, one entry: fetch and parse its page, download the
    // stream, and in mode 1 convert the download.
    void WMNextEntry();
    void WMStartTransfer();
    void WMTransferDone();

    // How the transfer of one entry ended.
    enum class TransferEnd {
        Done,     // the stream is in the file
        Declined, // the user kept the existing file
        Failed,   // a failure line was added; the file holds what arrived
        Stopped,  // Stop: the batch is ending
    };
    // Downloads eDownloadUrl into OutputPath(): the overwrite question, the
    // proxy, the file, the blocking request with the panel's progress.
    // Dispatches messages while it runs.
    TransferEnd TransferStream();
    // The full path of the current entry's output file.
    std::string OutputPath() const;
    // The client's event handlers: the expected size, and each piece of data.
    void HttpCli1HeaderData(THttpCli* Sender);
    void HttpCli1DocData(THttpCli* Sender, const char* Buffer, int Len);
    // The expected size of the current transfer, in bytes (the bar's range).
    std::int64_t TransferTotal() const { return transferTotal_; }
    // Adds 1 to FIndex and posts the close message after the last entry,
    // WM_NEXT_ENTRY otherwise.
    void Advance();

signals:
    // The batch is over and the window begins to close: the summary is
    // complete. Emitted once, before the failure report is shown.
    void batchEnding();

public:
    // --- The page retrieval's view of the window --------------------------------
    WatchPageWork ReadWork() const override;
    void WriteWork(const WatchPageWork& work) override;
    void bStopClick() override { bStopClick(this); }
    void PostCloseMessage() override;
    void SetLabel1Text(const std::string& text) override;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void createControls();
    void showPanel(QFrame* panel);
    // The bar's range and position in bytes; counts past the bar's own
    // 31-bit range are scaled down together.
    void setTransferTotal(std::int64_t bytes);
    void setTransferPosition(std::int64_t bytes);
    // Holds repaints back to a few per second while a transfer runs.
    bool holdRepaint(QEvent* e);
    void centreOverOwner();
    // Starts a conversion and reports a converter failure in a message box
    // instead of letting it escape the event loop; the batch then waits for Stop.
    void startConversionReported(const std::string& input);
    void finishIfDone();
    // Once FBrowser is set, it follows the retrieval's choice of browser.
    void followRetrievalBrowser();

    const BatchHost& host_;
    TConvertProcess& converter_;
    int modalResult_ = kModalRunning;
    int stepDepth_ = 0;    // step handlers running, nested waits included
    bool closing_ = false; // FormClose has begun
    bool shown_ = false;   // FormShow has been scheduled once
    bool finishPosted_ = false;
    std::string currentInput_; // input of the running conversion, for its failure line
    std::string transferPath_; // output file of the current entry's transfer
    BatchSummary summary_;
    std::int64_t transferTotal_ = kInitialBarMaximum;
    int barShift_ = 0; // bytes per bar step, as a power of two
    bool transferring_ = false;
    QElapsedTimer lastPaint_;
    QTimer* repaintTimer_ = nullptr;
    std::unique_ptr<PageRetrieval> retrieval_; // owns WebBrowser_1 and WebBrowser_2
};

} // namespace clipvane
