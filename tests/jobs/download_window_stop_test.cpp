// Stop and the window's page browsers and stream client, without the
// browser engine: nothing in this program may start it.
#include "jobs/download_window.h"

#include "convert/convert_process.h"
#include "convert/presets.h"
#include "net/http/http_cli.h"
#include "platform/web/browser_engine.h"
#include "platform/web/web_browser.h"
#include "support/run_modal_batch.h"
#include "support/scripted_http_server.h"
#include "support/scripted_message_boxes.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace clipvane {
namespace {

// The window's own browsers are the engine's.
TWebBrowser& web(BrowserControl& browser) { return dynamic_cast<TWebBrowser&>(browser); }

using test::ScriptedHttpServer;
using test::ScriptedMessageBoxes;

// The preset number handed to PresetArguments for every window here, beside the ".wav" output
// extension that makeWindow sets.
constexpr int kWavPreset = 8;

// Each case gets a fresh temporary folder as its output folder, plus scripted message boxes and
// one converter that every window made in the case is given; boxes_.shown collects the boxes a
// window raises.
class WindowStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        out_ = dir_.path().toStdString();
    }

    // Every window shares host_ and converter_, so a case can watch converter_.ChildPid() and
    // converter_.Active for the window it made.
    std::unique_ptr<TfrmDownload> makeWindow(const std::vector<std::string>& entries, JobMode mode) {
        return std::make_unique<TfrmDownload>(
            nullptr, host_, converter_, entries,
            BatchOptions{.mode = mode, .outputExt = ".wav", .convertArgs = PresetArguments(kWavPreset)});
    }

    QTemporaryDir dir_;
    std::string out_;
    ScriptedMessageBoxes boxes_;
    TConvertProcess converter_;
    VideoQuality quality_ = VideoQuality::Normal;
    // The functions are read on each call: the output folder follows out_ and the quality follows
    // quality_ as they stand at that moment, and the third function always yields an empty string.
    FunctionBatchHost host_{[this] { return out_; }, [this] { return quality_; }, [] { return std::string(); }};
};

// --- Browsers ------------------------------------------------------------------

TEST_F(WindowStopTest, EveryModeBeginsOnTheFirstBrowserWithoutStartingTheEngine) {
    // Each mode runs with no entries, so the batch has nothing to do yet must still choose a
    // browser without loading a page.
    for (JobMode mode : {JobMode::Download, JobMode::DownloadAndConvert, JobMode::Convert}) {
        SCOPED_TRACE("mode " + std::to_string(NumberOf(mode)));
        auto window = makeWindow({}, mode);
        BatchRunner& runner = window->Runner();
        EXPECT_NE(&runner.FirstBrowser(), &runner.SecondBrowser());
        EXPECT_EQ(runner.BrowserInUse(), nullptr) << "chosen only when the window is shown";

        // An empty batch ends by itself with Cancel, so no click is needed to end the modal run.
        EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

        // Showing chose the first browser, yet neither browser holds a page afterwards.
        EXPECT_EQ(runner.BrowserInUse(), &runner.FirstBrowser());
        EXPECT_EQ(web(runner.FirstBrowser()).page(), nullptr);
        EXPECT_EQ(web(runner.SecondBrowser()).page(), nullptr);
    }
    EXPECT_FALSE(BrowserEngineStarted());
}

TEST_F(WindowStopTest, StopInALocalFilesBatchStopsTheConverterAndNeverStartsTheEngine) {
    ASSERT_FALSE(BrowserEngineStarted()) << "an earlier case started the engine; nothing can be seen here";
    // A FIFO nobody writes to keeps the conversion running until Stop.
    const std::string input = out_ + "/stalled.flv";
    // The FIFO is made inside the fixture's fresh folder; a nonzero result ends the case before
    // any window exists.
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    auto window = makeWindow({input}, JobMode::Convert);
    bool clicked = false;

    // The callback may run many times during the modal run; clicked keeps it to one press of
    // Button2, made only once the converter reports a child, so Stop meets a conversion that is
    // still running.
    const ModalResult result = test::RunModalBatch(*window, [&] {
        if (!clicked && converter_.ChildPid() > 0) {
            clicked = true;
            window->Button2->click();
        }
    });

    // Stop ends the batch with Abort, where an empty batch ended with Cancel.
    EXPECT_EQ(result, ModalResult::Abort);
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(converter_.Active);
    EXPECT_TRUE(window->Runner().Client().URL.empty()) << "no transfer was ever started";
    BatchRunner& runner = window->Runner();
    EXPECT_EQ(runner.BrowserInUse(), &runner.FirstBrowser());
    EXPECT_TRUE(web(runner.FirstBrowser()).Offline()) << "Stop blanks the browser in use";
    EXPECT_EQ(web(runner.FirstBrowser()).page(), nullptr);
    EXPECT_EQ(web(runner.SecondBrowser()).page(), nullptr);
    EXPECT_FALSE(BrowserEngineStarted());
    EXPECT_TRUE(boxes_.shown.empty());
}

// Stop on a window that was never shown still sets the result, but with no browser in use there is
// nothing to take offline.
TEST_F(WindowStopTest, StopBeforeTheWindowIsShownHasNoBrowserToBlank) {
    auto window = makeWindow({"a"}, JobMode::Download);
    // Called straight on the handler, with the window as sender, since no modal run is going.
    window->bStopClick(window.get());
    EXPECT_EQ(window->Runner().Result(), ModalResult::Abort);
    EXPECT_EQ(window->Runner().BrowserInUse(), nullptr);
    EXPECT_FALSE(web(window->Runner().FirstBrowser()).Offline());
    EXPECT_FALSE(BrowserEngineStarted());
}

// --- The stream client ----------------------------------------------------------

TEST_F(WindowStopTest, ClientIsSetUpForStreamTransfers) {
    auto window = makeWindow({"a"}, JobMode::Download);
    // The settings as the window leaves them after construction, read before any Stop or transfer.
    const THttpCli& cli = window->Runner().Client();
    EXPECT_TRUE(cli.URL.empty());
    EXPECT_EQ(cli.Agent, "Mozilla/3.0 (compatible)");
    EXPECT_EQ(cli.Accept, "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    EXPECT_EQ(cli.RequestVer(), "1.0");
    EXPECT_EQ(cli.ProxyPort, "80");
    EXPECT_EQ(cli.LocalAddr, "0.0.0.0");
    EXPECT_TRUE(cli.FollowRelocation);
    EXPECT_EQ(cli.LocationChangeMaxCount, 5);
    EXPECT_EQ(cli.Timeout, 30);
    EXPECT_FALSE(cli.Options().Contains(httpoBandwidthControl));
    EXPECT_EQ(cli.State(), httpReady);
}

// name labels the instantiated case in test listings; url is put on the client before Stop, the
// empty one standing for a client that has never transferred.
struct IdleStopCase {
    const char* name;
    const char* url;
};

class IdleClientStopTest : public WindowStopTest, public ::testing::WithParamInterface<IdleStopCase> {};

TEST_P(IdleClientStopTest, LeavesAnIdleClientReady) {
    const IdleStopCase& c = GetParam();
    auto window = makeWindow({"a"}, JobMode::Download);
    // Only the field is set; Get is never called, so no connection exists when Stop comes.
    window->Runner().Client().URL = c.url;

    window->bStopClick(window.get());

    EXPECT_EQ(window->Runner().Result(), ModalResult::Abort);
    EXPECT_EQ(window->Runner().Client().State(), httpReady);
}

INSTANTIATE_TEST_SUITE_P(Stop, IdleClientStopTest,
                         ::testing::Values(IdleStopCase{"NoTransferYet", ""},
                                           IdleStopCase{"EarlierTransfer", "http://127.0.0.1:9/stream.flv"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowStopTest, StopDuringATransferAbortsTheRequest) {
    ScriptedHttpServer server;
    // The server takes one connection, reads the request and then stalls, so Get blocks until
    // something ends it.
    server.AddConnection().ReadRequest().Stall();
    auto window = makeWindow({"a"}, JobMode::Download);
    THttpCli& client = window->Runner().Client();
    client.URL = server.url("/stream.flv");
    bool clicked = false;
    // Stop is pressed from inside the blocking request, as a user would.
    QTimer poll;
    // The timer can fire while Get is blocked only if the request keeps events flowing; it presses
    // Button1 once the server has seen the request.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!clicked && !server.Requests().empty()) {
            clicked = true;
            window->Button1->click();
        }
    });
    poll.start(10);

    bool raised = false;
    try {
        // An aborted Get throws EHttpException; raised records that instead of letting it end the
        // case.
        client.Get();
    } catch (const EHttpException&) {
        raised = true;
    }
    poll.stop();

    ASSERT_TRUE(clicked) << "the request never reached the server";
    EXPECT_TRUE(raised) << "an aborted request is a failed one";
    EXPECT_EQ(client.ReasonPhrase(), THttpCli::kTextConnectionAborted)
        << "the request ended by Abort, not by its own time-out";
    EXPECT_EQ(window->Runner().Result(), ModalResult::Abort);
    EXPECT_TRUE(server.WaitFinished(1)) << "the client kept the connection open";
    EXPECT_FALSE(BrowserEngineStarted());
}

} // namespace
} // namespace clipvane
