#pragma once
// BatchRunner: carries out one batch, entry by entry. In the download modes
// each entry goes through the page step (the watch page, or the address
// itself, gives a FetchPlan), the transfer step (the plan into a file in the
// output folder), and in the download-and-convert mode the hand-over of that
// file to the converter; in the convert mode each entry is a local file for
// the converter. The runner advances by posting messages to itself, each step
// posting the next as its last act, and ends once its result turns from
// Running to Cancel (a close request, or the last entry done) or Abort (Stop)
// and no step is running any more.
//
// User-interface thread only; no widgets: a view shows what the signals say.
// The runner owns its entries, failure lines, page retrieval (with its two
// browsers), page search and stream client; it uses the program-wide
// converter it is given. It needs no browser engine: the browsers and the
// search are interfaces, the engine's own are made by whoever creates it.
// `host` and `converter` must outlive it. The page and transfer steps wait by
// dispatching messages themselves, so Stop(), RequestClose() and any signal
// handler may run nested inside them; the runner re-checks its result after
// each wait. It asks its questions (overwrite, age restriction) and shows its
// report through common/message_box.h.

#include "convert/media_check.h"
#include "jobs/batch_host.h"
#include "jobs/fetch_plan.h"
#include "jobs/page_retrieval.h"
#include "jobs/page_search.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace clipvane {

class LiveRecorder;
class ResumableDownload;
class SegmentFetcher;
struct SegmentedPlan;
class TConvertProcess;
class THttpCli;
class TProcessInfo;

// The runner's result, as the batch window's modal result.
enum class ModalResult : int {
    Running = 0,
    Cancel = 2, // a close request, or the batch went through all its entries
    Abort = 3,  // Stop
};
static_assert(static_cast<int>(ModalResult::Abort) == kRetrievalAbort, "the page poll watches for Stop");

// What a batch does, fixed when it is created.
struct BatchOptions {
    JobMode mode = JobMode::Download;
    std::string outputExt{};   // the preset's extension with its dot
    std::string convertArgs{}; // the preset's converter arguments
};

// The panel that belongs to the step running now.
enum class RunnerPanel { Page, Transfer, Conversion };

enum class BatchEnd {
    Completed, // went through all its entries
    Closed,    // a close request (or both page browsers failed) before the end
    Stopped,   // Stop
};

struct BatchSummary {
    std::vector<std::string> savedFiles; // downloads and conversions, in order
    std::vector<std::string> failures;   // the failure lines
    BatchEnd end = BatchEnd::Closed;
};

// Why an entry failed; each kind has its fixed line (FailureLine).
enum class FailureKind {
    NoStream, // the page gave no stream (or could not be fetched at all)
    Download, // the transfer gave no file; the detail says why
    Convert,  // the converter made no file
};

// Whether the page step of `entry` (a launch address) loads a page in a
// browser: a watch page of the sites, or another web page whose media are
// searched. Stream and manifest addresses need none, nor do entries that a
// batch skips.
bool EntryNeedsBrowser(const std::string& entry);

// "Unable get html from " + subject; "Unable download " + subject + " (" +
// detail + ")"; "Unable convert " + subject.
std::string FailureLine(FailureKind kind, const std::string& subject, const std::string& detail);

// One piece of a transfer, as the panel shows it.
struct TransferProgress {
    std::int64_t received = 0;
    std::int64_t total = 0;     // expected size; the previous transfer's without a Content-Length
    std::string receivedText{}; // "1,234 KB of 5,678 KB received"
    // Set only when a speed sample was taken (every two seconds of data).
    std::optional<std::string> speedText{};    // "100.0 KB/S"
    std::optional<std::string> timeLeftText{}; // "01:02:05"; none when nothing arrived since the last sample
};

// A converter progress record as the panel shows it.
struct ConversionProgress {
    std::optional<int> percent{}; // 0..100, or none: the bar stays
    std::string timeElapsed{};
    std::string timeEstimated{};
};

class BatchRunner final : public QObject {
    Q_OBJECT
public:
    // The transfer's expected size before any transfer has announced one.
    static constexpr std::int64_t kInitialTransferTotal = 100;

    // `search` finds the media of ordinary web pages; without one, such a
    // page offers nothing (kNoVideoFound).
    BatchRunner(const BatchHost& host, TConvertProcess& converter, std::vector<std::string> entries,
                BatchOptions options, std::unique_ptr<BrowserControl> first, std::unique_ptr<BrowserControl> second,
                std::unique_ptr<PageSearch> search);
    ~BatchRunner() override;

    // Starts the batch from the event loop (the first entry's step is posted).
    // Once only; later calls do nothing.
    void Begin();
    // Stop: drops the page being loaded, aborts a running transfer, stops the
    // converter, and ends the batch with Abort.
    void Stop();
    // A close request: the batch ends with Cancel once the running step is over.
    void RequestClose();

    ModalResult Result() const { return result_; }
    // True from the moment the batch's closing steps begin.
    bool Closing() const { return closing_; }

    const std::vector<std::string>& Entries() const { return entries_; }
    const BatchOptions& Options() const { return options_; }
    // A third-site page turns the rest of the batch into downloads only.
    JobMode Mode() const { return options_.mode; }
    // The summary so far; complete once finished() was emitted.
    const BatchSummary& Summary() const { return summary_; }
    // The current transfer's expected size in bytes.
    std::int64_t TransferTotal() const { return transferTotal_; }
    // The converter's output for `input`: the output folder with a trailing
    // delimiter, then the input's file name with its extension replaced by
    // the preset's.
    std::string ConvertOutputPath(const std::string& input) const;

    // The stream client, set up for this batch's transfers.
    THttpCli& Client() { return *client_; }
    // The two page browsers; the second takes over for the rest of the batch
    // once a capture failed on the first.
    BrowserControl& FirstBrowser() { return retrieval_->WebBrowser_1(); }
    BrowserControl& SecondBrowser() { return retrieval_->WebBrowser_2(); }
    // The browser in use; none before Begin().
    BrowserControl* BrowserInUse();
    // For tests: a shorter page poll and a fake clock.
    PageRetrieval& Retrieval() { return *retrieval_; }

    // How a finished download is checked before it takes its name: by
    // default ffprobe must find its streams and its announced length.
    using DownloadCheck = std::function<MediaCheck(const std::string& path, std::int64_t announcedLength)>;
    void SetDownloadCheck(DownloadCheck check) { downloadCheck_ = std::move(check); }
    // The pause before each try of a transfer after a failure, by the try's
    // number since the last new byte; the standard pauses when unset.
    void SetRetryPauses(std::function<int(int retry)> pauses) { retryPauses_ = std::move(pauses); }

    // Replaces the search for the media of ordinary web pages.
    void SetPageSearch(std::unique_ptr<PageSearch> search) { pageSearch_ = std::move(search); }

signals:
    // A new entry's view: the panel of the mode, empty texts, bars at 0.
    void viewReset(RunnerPanel panel);
    // Entry `index` (from 0) of `total` begins.
    void entryStarted(int index, int total, const std::string& address);
    // A step shows its panel.
    void panelChanged(RunnerPanel panel);
    // The page step has a note for the page panel.
    void pageNote(const std::string& text);
    // The request of a transfer begins and ends; `fileName` is the output's
    // name without its folder.
    void transferStarted(const std::string& fileName);
    void transferEnded();
    // The server announced the transfer's size.
    void transferSizeKnown(std::int64_t total);
    // The transfer failed for `reason` and is tried again after `pauseMs`;
    // `retry` counts the tries since the last new byte (from 1).
    void transferRetrying(int retry, const std::string& reason, int pauseMs);
    void transferProgress(const TransferProgress& progress);
    // A conversion began; `outputName` is its output's name without folder.
    void conversionStarted(const std::string& outputName);
    void conversionProgress(const ConversionProgress& progress);
    // The batch is over and its summary complete; emitted once, before the
    // failure report is shown.
    void finished(const BatchSummary& summary);
    // The report is over: whoever shows the runner may close now.
    void closed(ModalResult result);

protected:
    bool event(QEvent* e) override;

private:
    class RetrievalHost;
    enum class TransferEnd { Done, Declined, Failed, Stopped };
    struct TransferTarget;

    // The steps, each started by its message.
    void beginBatch();
    void nextEntry();
    void startTransfer();
    void transferDone();
    void convertState(std::unique_ptr<TProcessInfo> info);

    // The page step: what to fetch for `address`; none when the page gave no
    // stream. `left` is set when the batch is ending (Stop, age restriction,
    // both browsers failed).
    std::optional<FetchPlan> pagePlan(const std::string& address, bool& left);
    // An ordinary web page's media through the page search; none when the
    // page offered nothing (pageFailure_ says why) or `left` is set.
    std::optional<FetchPlan> discoveredPlan(const std::string& address, bool& left);
    // The transfer step (batch_runner_transfer.cpp).
    TransferEnd transfer(const SingleStreamPlan& plan);
    // A manifest's segments, fetched and joined (batch_runner_manifest.cpp).
    TransferEnd transfer(const ManifestPlan& plan);
    // Runs the segment fetcher (or, for a live stream, the recorder) for
    // `plan` into `path` until it finishes; empty on success, else why not.
    // A recording ended by Stop is a success: what it recorded is kept.
    std::string fetchSegments(const ManifestPlan& plan, const SegmentedPlan& segments, const std::string& path);
    // The output's full path by the plan's extension rule.
    std::string outputPathFor(const SingleStreamPlan& plan) const;
    // The request's address, route and headers.
    void prepareClient(const SingleStreamPlan& plan);
    // The file the stream goes to until it is whole; false after a failure line.
    bool openTarget(TransferTarget& target);
    // Runs the request into the target's partial file, taking it up again
    // after a dropped connection.
    void runRequest(TransferTarget& target);
    // Keeps or drops what arrived, and gives the file its name when it is
    // whole and checked.
    TransferEnd finishTransfer(TransferTarget& target);
    // The client's events: the response header, and each piece of the body.
    void headerData();
    void docData();
    // The panel's progress for `received` bytes of transferTotal_.
    void showProgress(std::int64_t received);
    // A new expected size for the panel.
    void setTransferTotal(std::int64_t total);

    // After a step: in the download-and-convert mode the entry's file goes to
    // the converter (when there is one to convert), otherwise the batch goes on.
    void convertOrGoOn(bool fileToConvert);
    // The one way to the next entry: the end of the batch after the last.
    void goToNextEntry();
    void startEntryConversion();
    void startConversion(const std::string& input);
    void resetEntry();
    void failEntry(FailureKind kind, const std::string& detail = {});

    void setResult(ModalResult result);
    bool ending() const { return result_ != ModalResult::Running || closing_; }
    void finishIfDone();
    void closeBatch();
    // At the end of a batch: the old partial files of its folders that none
    // of its entries holds.
    void removeStalePartialFiles();
    int entryCount() const { return static_cast<int>(entries_.size()); }
    const std::string& currentEntry() const { return entries_[static_cast<std::size_t>(index_)]; }

    const BatchHost& host_;
    TConvertProcess& converter_;
    std::vector<std::string> entries_;
    BatchOptions options_;
    std::unique_ptr<PageRetrieval> retrieval_;
    std::unique_ptr<PageSearch> pageSearch_;
    std::unique_ptr<RetrievalHost> retrievalHost_;
    std::unique_ptr<THttpCli> client_;

    int index_ = 0;
    std::optional<FetchPlan> plan_; // the current entry's, from the page step to the transfer step
    WatchPageWork work_;            // the page step's working strings
    std::string transferPath_;      // the current entry's output file
    std::string conversionInput_;   // the running conversion's input, for its failure line
    std::vector<std::string> failures_;
    BatchSummary summary_;

    ModalResult result_ = ModalResult::Running;
    int stepDepth_ = 0;    // steps running, nested waits included
    bool begun_ = false;   // Begin() was called
    bool started_ = false; // the first step ran: a browser is in use
    bool closing_ = false;
    bool finishPosted_ = false;
    bool stopped_ = false; // Stop came while a transfer could run

    std::int64_t transferTotal_ = kInitialTransferTotal;
    std::int64_t transferOffset_ = 0;       // bytes a taken-up transfer found in its partial file
    ResumableDownload* download_ = nullptr; // the running transfer, for Stop
    SegmentFetcher* fetcher_ = nullptr;     // the running segmented transfer, for Stop
    LiveRecorder* recorder_ = nullptr;      // the running live recording, for Stop (which keeps it)
    bool searching_ = false;                // the page search runs, for Stop
    std::string pageFailure_;               // why an ordinary page gave no media
    std::string defaultAgent_;              // the client's User-Agent when no page gives one
    std::set<std::string> partialFiles_;    // this batch's partial files, kept by the sweep
    std::function<int(int)> retryPauses_;
    DownloadCheck downloadCheck_ = [](const std::string& path, std::int64_t length) {
        return CheckDownloadedFile(path, length);
    };
    std::string totalText_; // the expected size as shown: "5 KB"
    std::uint32_t sampleTick_ = 0;
    std::int64_t sampleBytes_ = 0; // 64 bits: the count of a file past 4 GiB must not wrap
};

} // namespace clipvane
