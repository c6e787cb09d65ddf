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
TWebBrowser& web(BrowserControl* browser) { return dynamic_cast<TWebBrowser&>(*browser); }

using test::ScriptedHttpServer;
using test::ScriptedMessageBoxes;

constexpr int kWavPreset = 8;

class WindowStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        out_ = dir_.path().toStdString();
    }

    std::unique_ptr<TfrmDownload> makeWindow(const std::vector<std::string>& entries, JobMode mode) {
        auto window = std::make_unique<TfrmDownload>(nullptr, host_, converter_, entries);
        window->FJobMode = mode;
        window->FOutputExt = ".wav";
        window->FConvertArgs = PresetArguments(kWavPreset);
        return window;
    }

    QTemporaryDir dir_;
    std::string out_;
    ScriptedMessageBoxes boxes_;
    TConvertProcess converter_;
    VideoQuality quality_ = VideoQuality::Normal;
    FunctionBatchHost host_{[this] { return out_; }, [this] { return quality_; }, [] { return std::string(); }};
};

// --- Browsers ------------------------------------------------------------------

TEST_F(WindowStopTest, EveryModeBeginsOnTheFirstBrowserWithoutStartingTheEngine) {
    for (JobMode mode : {JobMode::Download, JobMode::DownloadAndConvert, JobMode::Convert}) {
        SCOPED_TRACE("mode " + std::to_string(NumberOf(mode)));
        auto window = makeWindow({}, mode);
        ASSERT_NE(window->WebBrowser_1, nullptr);
        ASSERT_NE(window->WebBrowser_2, nullptr);
        EXPECT_NE(window->WebBrowser_1, window->WebBrowser_2);
        EXPECT_EQ(window->FBrowser, nullptr) << "chosen only when the window is shown";

        EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

        EXPECT_EQ(window->FBrowser, window->WebBrowser_1);
        EXPECT_EQ(web(window->WebBrowser_1).page(), nullptr);
        EXPECT_EQ(web(window->WebBrowser_2).page(), nullptr);
    }
    EXPECT_FALSE(BrowserEngineStarted());
}

TEST_F(WindowStopTest, StopInALocalFilesBatchStopsTheConverterAndNeverStartsTheEngine) {
    ASSERT_FALSE(BrowserEngineStarted()) << "an earlier case started the engine; nothing can be seen here";
    // A FIFO nobody writes to keeps the conversion running until Stop.
    const std::string input = out_ + "/stalled.flv";
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    auto window = makeWindow({input}, JobMode::Convert);
    bool clicked = false;

    const int result = test::RunModalBatch(*window, [&] {
        if (!clicked && converter_.ChildPid() > 0) {
            clicked = true;
            window->Button2->click();
        }
    });

    EXPECT_EQ(result, ModalResult::Abort);
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(converter_.Active);
    EXPECT_FALSE(window->FStopped) << "no transfer was ever started";
    EXPECT_EQ(window->FBrowser, window->WebBrowser_1);
    EXPECT_TRUE(web(window->WebBrowser_1).Offline()) << "Stop blanks the browser in use";
    EXPECT_EQ(web(window->WebBrowser_1).page(), nullptr);
    EXPECT_EQ(web(window->WebBrowser_2).page(), nullptr);
    EXPECT_FALSE(BrowserEngineStarted());
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(WindowStopTest, StopBeforeTheWindowIsShownHasNoBrowserToBlank) {
    auto window = makeWindow({"a"}, JobMode::Download);
    window->bStopClick(window.get());
    EXPECT_EQ(window->ModalResult(), ModalResult::Abort);
    EXPECT_EQ(window->FBrowser, nullptr);
    EXPECT_FALSE(web(window->WebBrowser_1).Offline());
    EXPECT_FALSE(BrowserEngineStarted());
}

// --- The stream client ----------------------------------------------------------

TEST_F(WindowStopTest, ClientIsSetUpForStreamTransfers) {
    auto window = makeWindow({"a"}, JobMode::Download);
    const THttpCli& cli = *window->HttpCli1;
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

struct IdleStopCase {
    const char* name;
    const char* url;
    bool stopped;
};

class IdleClientStopTest : public WindowStopTest, public ::testing::WithParamInterface<IdleStopCase> {};

TEST_P(IdleClientStopTest, MarksStoppedOnlyOnceTheClientHadAnAddress) {
    const IdleStopCase& c = GetParam();
    auto window = makeWindow({"a"}, JobMode::Download);
    window->Runner().Client().URL = c.url;

    window->bStopClick(window.get());

    EXPECT_EQ(window->FStopped, c.stopped);
    EXPECT_EQ(window->ModalResult(), ModalResult::Abort);
    EXPECT_EQ(window->Runner().Client().State(), httpReady);
}

INSTANTIATE_TEST_SUITE_P(Stop, IdleClientStopTest,
                         ::testing::Values(IdleStopCase{"NoTransferYet", "", false},
                                           IdleStopCase{"EarlierTransfer", "http://127.0.0.1:9/stream.flv", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowStopTest, StopDuringATransferAbortsTheRequest) {
    ScriptedHttpServer server;
    server.AddConnection().ReadRequest().Stall();
    auto window = makeWindow({"a"}, JobMode::Download);
    window->Runner().Client().URL = server.url("/stream.flv");
    bool clicked = false;
    // Stop is pressed from inside the blocking request, as a user would.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!clicked && !server.Requests().empty()) {
            clicked = true;
            window->Button1->click();
        }
    });
    poll.start(10);

    bool raised = false;
    try {
        window->Runner().Client().Get();
    } catch (const EHttpException&) {
        raised = true;
    }
    poll.stop();

    ASSERT_TRUE(clicked) << "the request never reached the server";
    EXPECT_TRUE(raised) << "an aborted request is a failed one";
    EXPECT_EQ(window->Runner().Client().ReasonPhrase(), THttpCli::kTextConnectionAborted)
        << "the request ended by Abort, not by its own time-out";
    EXPECT_TRUE(window->FStopped);
    EXPECT_EQ(window->ModalResult(), ModalResult::Abort);
    EXPECT_TRUE(server.WaitFinished(1)) << "the client kept the connection open";
    EXPECT_FALSE(BrowserEngineStarted());
}

// --- The window as host of its page retrieval --------------------------------------

TEST_F(WindowStopTest, RetrievalReadsAndWritesTheEntryThroughTheWindow) {
    quality_ = VideoQuality::HD1080p;
    auto window = makeWindow({"a"}, JobMode::DownloadAndConvert);
    window->eFileName = "old.flv";
    window->eDownloadUrl = "";

    const WatchPageWork before = window->ReadWork();
    EXPECT_EQ(before.eFileName, "old.flv");
    EXPECT_TRUE(before.eDownloadUrl.empty());
    EXPECT_EQ(before.FJobMode, JobMode::DownloadAndConvert);
    EXPECT_EQ(before.quality, VideoQuality::HD1080p) << "the quality is read from the main window each time";

    WatchPageWork after = before;
    after.eFileName = "Title.mp4";
    after.eDownloadUrl = "http://cache.example/stream";
    after.FJobMode = JobMode::Download;
    after.quality = VideoQuality::Normal;
    window->WriteWork(after);

    EXPECT_EQ(window->eFileName, "Title.mp4");
    EXPECT_EQ(window->eDownloadUrl, "http://cache.example/stream");
    EXPECT_EQ(window->Runner().Mode(), JobMode::Download);
    EXPECT_EQ(window->ReadWork().quality, VideoQuality::HD1080p)
        << "the retrieval cannot change the main window's quality";

    window->SetLabel1Text("Unable get html from the url. Please try again later!");
    EXPECT_EQ(window->Label1->text(), "Unable get html from the url. Please try again later!");
}

TEST_F(WindowStopTest, RetrievalEndsTheBatchThroughTheWindow) {
    auto window = makeWindow({"a"}, JobMode::Download);
    PageRetrievalHost& host = *window;

    host.PostCloseMessage();
    EXPECT_EQ(host.ModalResult(), ModalResult::Running) << "the close message is posted, not sent";
    QCoreApplication::processEvents();
    EXPECT_EQ(host.ModalResult(), ModalResult::Cancel);

    auto stopped = makeWindow({"a"}, JobMode::Download);
    static_cast<PageRetrievalHost&>(*stopped).bStopClick();
    EXPECT_EQ(stopped->ModalResult(), kRetrievalAbort);
}

} // namespace
} // namespace clipvane
