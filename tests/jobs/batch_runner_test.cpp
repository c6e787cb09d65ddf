// The batch runner on its own, without any window: each step's outcomes and
// the failure kinds, what it reports through its signals, and how a batch
// ends. Scripted page browsers, a scripted loopback server, the real ffmpeg.
#include "jobs/batch_runner.h"

#include "batch_runner_fixture.h"
#include "common/message_numbers.h"
#include "jobs/watch_page_parser.h"
#include "net/http/http_cli.h"
#include "platform/window_message.h"
#include "support/pump.h"
#include "support/run_batch.h"

#include <gtest/gtest.h>

namespace clipvane {
namespace {

using namespace test;

// --- Failure lines --------------------------------------------------------------

struct LineCase {
    // Becomes the case's suffix in test listings through the name generator at the end of the
    // instantiation.
    const char* name;
    FailureKind kind;
    // The address or file that the line names, put in after the kind's wording.
    const char* subject;
    const char* detail;
    // The exact text FailureLine must return for this row.
    const char* line;
};

class FailureLineTest : public ::testing::TestWithParam<LineCase> {};

// Each row runs FailureLine on the row's kind, subject and detail and compares the result with the
// whole expected line, so the wording for each kind is pinned exactly.
TEST_P(FailureLineTest, IsBuiltFromTheKindAndTheDetail) {
    const LineCase& c = GetParam();
    // In the Download row the kind gives "Unable download", the subject follows, and the non-empty
    // detail "404 Not Found" is added in parentheses; the rows with an empty detail end right
    // after the subject.
    EXPECT_EQ(FailureLine(c.kind, c.subject, c.detail), c.line);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Lines, FailureLineTest,
    ::testing::Values(
        LineCase{.name = "NoStream", .kind = FailureKind::NoStream, .subject = "http://a/watch?v=1", .detail = "",
                 .line = "Unable get html from http://a/watch?v=1"},
        LineCase{.name = "Download", .kind = FailureKind::Download, .subject = "http://a/watch?v=1",
                 .detail = "404 Not Found", .line = "Unable download http://a/watch?v=1 (404 Not Found)"},
        LineCase{.name = "Convert", .kind = FailureKind::Convert, .subject = "/in/clip.flv", .detail = "",
                 .line = "Unable convert /in/clip.flv"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- Which entries load a page -----------------------------------------------------

struct BrowserCase {
    const char* name;
    const char* entry;
    // Whether EntryNeedsBrowser must say the entry loads a page; the rows expect true for any http
    // or https address that is not a direct media file or a manifest, and false for any other
    // scheme.
    bool needsBrowser;
};

class EntryNeedsBrowserTest : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(EntryNeedsBrowserTest, OnlyPagesNeedOne) {
    // The entry is streamed into the failure message so a failing row shows which address was
    // judged wrongly.
    EXPECT_EQ(EntryNeedsBrowser(GetParam().entry), GetParam().needsBrowser) << GetParam().entry;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Entries, EntryNeedsBrowserTest,
    ::testing::Values(
        BrowserCase{.name = "WatchPage", .entry = "http://www.youtube.com/watch?v=abc", .needsBrowser = true},
        BrowserCase{.name = "OtherWebPage", .entry = "https://example.com/news/story", .needsBrowser = true},
        BrowserCase{.name = "DirectMedia", .entry = "http://example.com/clip.mp4", .needsBrowser = false},
        BrowserCase{.name = "HlsManifest", .entry = "https://cdn.example.com/v/master.M3U8?token=1", .needsBrowser = false},
        BrowserCase{.name = "DashManifest", .entry = "http://example.com/show.mpd", .needsBrowser = false},
        BrowserCase{.name = "SkippedEntry", .entry = "ftp://example.com/clip", .needsBrowser = false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- What the runner reports ------------------------------------------------------

// Everything the runner says, in order, as short lines; the transfer's
// pieces only as the last one.
class RunnerLog final : public QObject {
public:
    // Connects every runner signal with this object as context, so the connections go away with
    // the log; lines keeps the order in which the signals arrive.
    explicit RunnerLog(BatchRunner& runner) {
        connect(&runner, &BatchRunner::viewReset, this, [this](RunnerPanel p) { add("reset " + name(p)); });
        connect(&runner, &BatchRunner::entryStarted, this, [this](int index, int total, const std::string& address) {
            // The zero-based index is kept apart from the line, which shows it one-based, so tests
            // can compare the started entries directly.
            indices.push_back(index);
            add("entry " + std::to_string(index + 1) + "/" + std::to_string(total) + " " + address);
        });
        connect(&runner, &BatchRunner::panelChanged, this, [this](RunnerPanel p) { add("panel " + name(p)); });
        connect(&runner, &BatchRunner::pageNote, this, [this](const std::string& text) { add("note " + text); });
        connect(&runner, &BatchRunner::transferStarted, this,
                [this](const std::string& file) { add("transfer " + file); });
        connect(&runner, &BatchRunner::transferEnded, this, [this] { add("transfer ended"); });
        connect(&runner, &BatchRunner::transferSizeKnown, this,
                [this](std::int64_t total) { add("size " + std::to_string(total)); });
        // Progress is not added as a line, only the latest one is kept, so the expected lines do
        // not depend on how many progress signals a transfer sends.
        connect(&runner, &BatchRunner::transferProgress, this, [this](const TransferProgress& p) { lastProgress = p; });
        connect(&runner, &BatchRunner::conversionStarted, this,
                [this](const std::string& name) { add("conversion " + name); });
        // The summary is copied before "finished" is logged, so a test reading it after RunBatch
        // sees the batch's final outcome.
        connect(&runner, &BatchRunner::finished, this, [this](const BatchSummary& s) {
            summary = s;
            add("finished");
        });
        connect(&runner, &BatchRunner::closed, this, [this](ModalResult) { add("closed"); });
    }

    // Looks for a line anywhere in the log, for checks where order does not matter, such as a page
    // note.
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    std::vector<std::string> lines;
    std::vector<int> indices;
    std::optional<TransferProgress> lastProgress;
    BatchSummary summary;

private:
    // Page and Transfer get their own words; every other panel prints as "conversion".
    static std::string name(RunnerPanel p) {
        return p == RunnerPanel::Page ? "page" : p == RunnerPanel::Transfer ? "transfer" : "conversion";
    }
    void add(std::string line) { lines.push_back(std::move(line)); }
};

TEST_F(RunnerTest, AFoundStreamIsReportedStepByStep) {
    ScriptedHttpServer server;
    // One scripted connection whose answer carries a body of 5000 bytes.
    server.AddConnection().Respond(okResponse(std::string(5000, 'v')));
    // The page's stream address points at the loopback server, so the runner's single download is
    // answered by the connection above.
    auto runner = makeRunner({kFirst}, JobMode::Download, {{kFirst, watchPage("Clip", server.url("/generate_204"))}});
    RunnerLog log(*runner);

    // A batch that runs to its end without being stopped returns Cancel from the modal run.
    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);

    // The full signal order for one entry: two resets of the page panel, the entry, the switch to
    // the transfer panel, the transfer named from the page title with ".flv", its size, its end,
    // then finished and closed.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"reset page", "reset page", "entry 1/1 " + kFirst, "panel transfer",
                                        "transfer Clip.flv", "size 5000", "transfer ended", "finished", "closed"}));
    ASSERT_TRUE(log.lastProgress);
    EXPECT_EQ(log.lastProgress->received, 5000);
    EXPECT_EQ(log.lastProgress->total, 5000);
    // 5000 bytes are shown as "5 KB" for both the received amount and the total.
    EXPECT_EQ(log.lastProgress->receivedText, "5 KB of 5 KB received");
    EXPECT_EQ(runner->TransferTotal(), 5000);
    EXPECT_EQ(log.summary.end, BatchEnd::Completed);
    EXPECT_EQ(log.summary.savedFiles, std::vector<std::string>{out_ + "/Clip.flv"});
    // A batch with no failures shows no message box.
    EXPECT_TRUE(boxes_.shown.empty());
}

// --- Each step's outcomes, as a table ------------------------------------------------

struct OutcomeCase {
    const char* name;
    JobMode mode = JobMode::Download;
    // The batch; "STREAM" in a page or an entry stands for the server's stream address.
    std::vector<std::string> entries{};
    std::map<std::string, std::string> pages{};
    // Keyed by entry address; the capture of that page returns the given status.
    std::map<std::string, CaptureStatus> failedOnFirst{};  // captures that fail on the first browser
    std::map<std::string, CaptureStatus> failedOnSecond{}; // and on the second
    std::vector<std::string> responses{};                  // the server's answers, in order
    std::vector<MsgResult> answers{};                      // to the questions asked
    std::vector<std::string> existing{};                   // files already in the output folder
    // Expected:
    BatchEnd end = BatchEnd::Completed;
    // Expected summary failure lines, in order.
    std::vector<std::string> failures{}; // "STREAM" as above
    // Temporary ".part-" files are left out before this is compared.
    std::vector<std::string> saved{};    // names in the output folder
    // Zero-based indices from entryStarted, in order.
    std::vector<int> entriesStarted{};
    // Number of requests the loopback server received.
    int requests = 0;
    std::string note{};         // a page note that must have been reported
    bool secondBrowser = false; // the second browser took over
    bool cookieSent = false;
    // Only a prefix is compared, checked against the first box shown.
    std::string ageBox{}; // the start of a box shown during the batch
};

// Names the row in test output instead of dumping its fields.
void PrintTo(const OutcomeCase& row, std::ostream* os) { *os << row.name; }

class RunnerOutcomeTest : public RunnerTest, public ::testing::WithParamInterface<OutcomeCase> {};

std::string withStream(std::string text, const std::string& stream) {
    // The search resumes just past the inserted text, so an inserted address can never be matched
    // again; 6 is the length of "STREAM".
    for (std::size_t at = text.find("STREAM"); at != std::string::npos; at = text.find("STREAM", at + stream.size()))
        text.replace(at, 6, stream);
    return text;
}

TEST_P(RunnerOutcomeTest, EndsAsExpected) {
    const OutcomeCase& c = GetParam();
    ScriptedHttpServer server;
    // The escaped space in this path is why a direct media entry is saved as "Clip One.mp4".
    const std::string stream = server.url("/media/Clip%20One.mp4");
    // One connection per scripted response, answered in the order given.
    for (const std::string& response : c.responses)
        server.AddConnection().Respond(response);
    // Queues the answers the message boxes give, one per question.
    for (const MsgResult answer : c.answers)
        boxes_.Answer(answer);
    // Pre-existing files hold the text "earlier", so a declined overwrite leaves them present in
    // the folder.
    for (const std::string& name : c.existing)
        std::ofstream(out_ + "/" + name) << "earlier";
    std::vector<std::string> entries;
    for (const std::string& e : c.entries)
        entries.push_back(withStream(e, stream));
    std::map<std::string, std::string> pages;
    // Inside pages, STREAM becomes the /generate_204 address, while in entries it becomes the
    // media path above.
    for (const auto& [address, page] : c.pages)
        pages[address] = withStream(page, server.url("/generate_204"));
    auto runner = makeRunner(entries, c.mode, pages);
    // Set after makeRunner and before the batch runs, so the browsers already exist and see the
    // failures from their first capture.
    first_->failedCaptures = c.failedOnFirst;
    second_->failedCaptures = c.failedOnSecond;
    // A short poll period keeps the page step of a failing row from taking long.
    runner->Retrieval().SetPollPeriodMs(300);
    RunnerLog log(*runner);

    // The modal result is not checked here; the summary, files, requests and browsers below are.
    RunBatch(*runner);

    EXPECT_EQ(log.summary.end, c.end);
    std::vector<std::string> failures;
    for (const std::string& line : c.failures)
        failures.push_back(withStream(line, stream));
    EXPECT_EQ(log.summary.failures, failures);
    std::vector<std::string> names;
    // Temporary ".part-" files are dropped so only finished outputs are compared.
    for (const std::string& name : namesIn(out_))
        if (name.find(".part-") == std::string::npos)
            names.push_back(name);
    EXPECT_EQ(names, c.saved);
    EXPECT_EQ(log.indices, c.entriesStarted);
    EXPECT_EQ(static_cast<int>(server.Requests().size()), c.requests);
    if (!c.note.empty()) {
        EXPECT_TRUE(log.has("note " + c.note));
    }
    // The second browser took over exactly when it loaded at least one page, and it must then also
    // be the browser the runner still uses.
    EXPECT_EQ(!second_->pagesLoaded().empty(), c.secondBrowser);
    EXPECT_EQ(runner->BrowserInUse(), c.secondBrowser ? &runner->SecondBrowser() : &runner->FirstBrowser());
    // A cookie counts as sent if any request line of any request equals "Cookie: " followed by the
    // fixture's cookie.
    bool cookie = false;
    for (const std::string& request : server.Requests())
        for (const std::string& line : RequestLines(request))
            cookie = cookie || line == "Cookie: " + cookie_;
    EXPECT_EQ(cookie, c.cookieSent);
    if (!c.ageBox.empty()) {
        ASSERT_FALSE(boxes_.shown.empty());
        // rfind with position 0 returning 0 means the shown text starts with the expected prefix.
        EXPECT_EQ(boxes_.shown[0].text.rfind(c.ageBox, 0), 0u) << boxes_.shown[0].text;
    }
    // In convert mode a row that saved nothing must not have started the converter at all.
    if (c.mode == JobMode::DownloadAndConvert && c.saved.empty()) {
        EXPECT_TRUE(converter_.CommandLine().empty()) << "nothing was downloaded, nothing may be converted";
    }
}

// A page with this title and wording makes the runner show the age box and stop the batch.
const std::string kAgeGated = "<title>YouTube - Adult</title>Please verify you are 18 or older";
// The smallest successful answer: a 200 status with a 5-byte body.
const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nvideo";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunnerOutcomeTest,
    ::testing::Values(
        OutcomeCase{.name = "PageGivesAStream", .entries = {kFirst}, .pages = {{kFirst, watchPage("Clip", "STREAM")}},
                    .responses = {kOk}, .saved = {"Clip.flv"}, .entriesStarted = {0}, .requests = 1,
                    .cookieSent = true},
        OutcomeCase{.name = "PageGivesNoStream", .entries = {kFirst, kSecond},
                    .pages = {{kFirst, kNotAvailable}, {kSecond, watchPage("Clip", "STREAM")}}, .responses = {kOk},
                    .failures = {"Unable get html from " + kFirst}, .saved = {"Clip.flv"}, .entriesStarted = {0, 1},
                    .requests = 1, .cookieSent = true},
        OutcomeCase{.name = "NoStreamIsNotConverted", .mode = JobMode::DownloadAndConvert, .entries = {kFirst},
                    .pages = {{kFirst, kNotAvailable}}, .failures = {"Unable get html from " + kFirst},
                    .entriesStarted = {0}},
        OutcomeCase{.name = "EachEntryStartsWithoutTheLastOnesStream", .entries = {kFirst, kSecond},
                    .pages = {{kFirst, watchPage("Clip", "STREAM")}, {kSecond, "<html>nothing here</html>"}},
                    .responses = {kOk}, .failures = {"Unable get html from " + kSecond}, .saved = {"Clip.flv"},
                    .entriesStarted = {0, 1}, .requests = 1, .cookieSent = true},
        // Any http or https address is a page now: an address of another scheme is none.
        OutcomeCase{.name = "UnsupportedAddressIsSkippedWithoutALine", .entries = {"ftp://example.com/page"},
                    .entriesStarted = {0}},
        OutcomeCase{.name = "DirectMediaNeedsNoPageAndGetsNoCookie", .entries = {"STREAM"}, .responses = {kOk},
                    .saved = {"Clip One.mp4"}, .entriesStarted = {0}, .requests = 1},
        OutcomeCase{.name = "ServerRefusesTheStream", .entries = {kFirst},
                    .pages = {{kFirst, watchPage("Clip", "STREAM")}},
                    .responses = {"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
                    .failures = {"Unable download " + kFirst + " (404 Not Found)"}, .entriesStarted = {0},
                    .requests = 1, .cookieSent = true},
        OutcomeCase{.name = "DeclinedOverwriteFetchesNothing", .entries = {kFirst},
                    .pages = {{kFirst, watchPage("Clip", "STREAM")}}, .answers = {MsgResult::No},
                    .existing = {"Clip.flv"}, .saved = {"Clip.flv"}, .entriesStarted = {0}},
        OutcomeCase{.name = "AgeRestrictionStopsTheBatch", .entries = {kFirst, kSecond},
                    .pages = {{kFirst, kAgeGated}}, .end = BatchEnd::Stopped, .entriesStarted = {0},
                    .ageBox = "This video may contain content that is inappropriate"},
        OutcomeCase{.name = "FailedCaptureMovesToTheSecondBrowser", .entries = {kFirst, kSecond},
                    .pages = {{kFirst, watchPage("One", "STREAM")}, {kSecond, watchPage("Two", "STREAM")}},
                    .failedOnFirst = {{kFirst, CaptureStatus::Failed}}, .responses = {kOk, kOk},
                    .saved = {"One.flv", "Two.flv"}, .entriesStarted = {0, 1}, .requests = 2,
                    .secondBrowser = true, .cookieSent = true},
        OutcomeCase{.name = "MemoryRunningOutIsNotedAndMovesOn", .entries = {kFirst},
                    .pages = {{kFirst, watchPage("One", "STREAM")}},
                    .failedOnFirst = {{kFirst, CaptureStatus::OutOfMemory}}, .responses = {kOk},
                    .saved = {"One.flv"}, .entriesStarted = {0}, .requests = 1,
                    .note = "Unable get html from the url. Please try again later!", .secondBrowser = true,
                    .cookieSent = true},
        OutcomeCase{.name = "BothBrowsersFailingClosesTheBatch", .entries = {kFirst, kSecond},
                    .failedOnFirst = {{kFirst, CaptureStatus::Failed}},
                    .failedOnSecond = {{kFirst, CaptureStatus::Failed}}, .end = BatchEnd::Closed,
                    .entriesStarted = {0}, .secondBrowser = true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- The batch's end ------------------------------------------------------------------

TEST_F(RunnerTest, StopEndsAPageThatNeverLoads) {
    // No pages are given, and the first entry is set below to stall, so the page step never
    // completes without help.
    auto runner = makeRunner({kFirst, kSecond}, JobMode::Download, {});
    first_->stalled = {kFirst};
    RunnerLog log(*runner);
    bool stopped = false;

    // The callback given to RunBatch calls Stop exactly once, as soon as the first browser has
    // begun loading a page.
    const ModalResult result = RunBatch(*runner, [&] {
        if (!stopped && !first_->pagesLoaded().empty()) {
            stopped = true;
            runner->Stop();
        }
    });

    ASSERT_TRUE(stopped);
    // A stopped batch ends the modal run with Abort, unlike the Cancel of a completed or closed
    // batch.
    EXPECT_EQ(result, ModalResult::Abort);
    EXPECT_EQ(log.summary.end, BatchEnd::Stopped);
    // Only the first entry started; Stop prevents the second.
    EXPECT_EQ(log.indices, std::vector<int>{0});
    EXPECT_TRUE(first_->offline) << "Stop blanks the browser in use";
    EXPECT_TRUE(boxes_.shown.empty());
}

// The first page holds no stream, so its step ends with a failure line rather than a download.
TEST_F(RunnerTest, CloseRequestTakesEffectOnceThePageStepIsOver) {
    auto runner = makeRunner({kFirst, kSecond}, JobMode::Download, {{kFirst, kNotAvailable}});
    runner->Retrieval().SetPollPeriodMs(300);
    RunnerLog log(*runner);
    bool asked = false;

    const ModalResult result = RunBatch(*runner, [&] {
        if (!asked && !first_->pagesLoaded().empty()) {
            asked = true;
            // The close is requested while the first entry's page step is still running.
            runner->RequestClose();
        }
    });

    ASSERT_TRUE(asked);
    // A close request ends the modal run with Cancel and the summary with Closed.
    EXPECT_EQ(result, ModalResult::Cancel);
    EXPECT_EQ(log.summary.end, BatchEnd::Closed);
    EXPECT_EQ(log.indices, std::vector<int>{0}) << "no later entry may start";
    EXPECT_EQ(log.summary.failures, std::vector<std::string>{"Unable get html from " + kFirst})
        << "the step that ran finished as it would have";
}

TEST_F(RunnerTest, QualityIsReadFromTheHostWhenThePageIsParsed) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(kOk);
    // A page offering format 18 in the "itag|address," form, whose address points at the loopback
    // server.
    const std::string page = "<title>YouTube - Clip</title> itag=18 \"18|" + server.url("/v18") + ",";
    auto runner = makeRunner({kFirst}, JobMode::Download, {{kFirst, page}});
    // Changed in the main window after the batch was created.
    quality_ = VideoQuality::HQ;

    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);

    // With format 18 chosen, the file gets the ".mp4" extension instead of ".flv".
    EXPECT_EQ(namesIn(out_), std::vector<std::string>{"Clip.mp4"});
    ASSERT_EQ(server.Requests().size(), 1u);
    // The single request asks for the format-18 address.
    EXPECT_EQ(RequestLines(server.Requests()[0])[0], "GET /v18 HTTP/1.0");
}

// A report box that, while it is on screen, lets step messages and a
// converter record reach the runner, as a real nested message loop would.
class MessagesDuringReport final : public MessageBoxes {
public:
    // Installs itself as the message box handler and keeps the one it replaced.
    explicit MessagesDuringReport(std::function<void()> during) : during_(std::move(during)) {
        previous_ = InstallMessageBoxes(this);
    }
    // Puts the replaced handler back, so later tests see the fixture's boxes again.
    ~MessagesDuringReport() override { InstallMessageBoxes(previous_); }
    // Records the request, runs the callback while the box counts as open, and answers Ok to every
    // box.
    MsgResult Show(const MessageRequest& request) override {
        shown.push_back(request);
        if (during_)
            during_();
        return MsgResult::Ok;
    }
    std::vector<MessageRequest> shown;

private:
    std::function<void()> during_;
    MessageBoxes* previous_ = nullptr;
};

TEST_F(RunnerTest, PendingStepsDoNotRunWhileTheReportIsShown) {
    // The batch closes on its second entry (both browsers fail), with a
    // failure line for the first and a third entry still to come.
    const std::string third = "http://www.youtube.com/watch?v=third";
    // The first page gives no stream, and both browsers fail the second entry's capture, which
    // closes the batch and shows the report.
    auto runner = makeRunner({kFirst, kSecond, third}, JobMode::DownloadAndConvert, {{kFirst, kNotAvailable}});
    first_->failedCaptures = {{kSecond, CaptureStatus::Failed}};
    second_->failedCaptures = {{kSecond, CaptureStatus::Failed}};
    runner->Retrieval().SetPollPeriodMs(300);
    BatchRunner* target = runner.get();
    RunnerLog log(*runner);
    std::vector<int> startedBeforeReport;
    // While the report is up, this records which entries had started, posts one message for each
    // later step and a converter record, and pumps for 100 ms so any handler that still accepted
    // them would run.
    MessagesDuringReport boxes([&] {
        startedBeforeReport = log.indices;
        PostWindowMessage(target, WM_NEXT_ENTRY);
        PostWindowMessage(target, WM_START_TRANSFER);
        PostWindowMessage(target, WM_TRANSFER_DONE);
        auto record = std::make_unique<TProcessInfo>();
        // A record at the end percentage, which would count as a finished conversion if it were
        // handled.
        record->Percent = kConvertEndPercent;
        PostWindowMessage(target, WM_CONVERT_STATE, 0, std::move(record));
        test::PumpFor(100); // the posted steps would run now
    });

    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);

    // Entries 0 and 1 had started when the report appeared; the third never starts.
    EXPECT_EQ(startedBeforeReport, (std::vector<int>{0, 1}));
    EXPECT_EQ(log.indices, (std::vector<int>{0, 1})) << "a step ran while the batch was closing";
    ASSERT_EQ(boxes.shown.size(), 1u);
    // The report lists the first entry's failure line followed by a CR LF.
    EXPECT_EQ(boxes.shown[0].text, "Unable get html from " + kFirst + "\r\n");
    EXPECT_EQ(log.summary.end, BatchEnd::Closed);
    EXPECT_TRUE(converter_.CommandLine().empty()) << "no conversion may start";
    // The first browser loaded the first page twice and then the second page, and nothing after
    // the report.
    EXPECT_EQ(first_->pagesLoaded(), (std::vector<std::string>{kFirst, kFirst, kSecond}))
        << "no page may load after the report";
    // The second browser loaded only the second entry's page, after the first browser's capture of
    // it failed.
    EXPECT_EQ(second_->pagesLoaded(), std::vector<std::string>{kSecond});
}

} // namespace
} // namespace clipvane
