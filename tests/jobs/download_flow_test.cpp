// The download flow of the job runner window: page, transfer and the
// conversion of the download, the overwrite question, Stop, the proxy, and
// sizes past 32 bits.
#include "download_flow_fixture.h"

#include "net/http/http_cli.h"
#include "platform/window_message.h"
#include "support/listen_socket.h"
#include "support/pump.h"
#include "support/run_modal_batch.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace clipvane {
namespace {

using namespace test;

// --- A found stream ------------------------------------------------------------------

TEST_F(DownloadFlowTest, FoundStreamIsDownloadedWithTheClientsSettingsAndCookie) {
    ScriptedHttpServer server;
    const std::string body(5000, 'v');
    server.AddConnection().Respond(okResponse(body));
    auto window = makeWindow({kFirst}, JobMode::Download,
                             {{kFirst, watchPage("Tom &amp; Jerry", server.url("/generate_204?id=1"))}});

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(readFile(out_ + "/Tom & Jerry.flv"), body);
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::vector<std::string> lines = test::RequestLines(server.Requests()[0]);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "GET /videoplayback?id=1 HTTP/1.0") << "generate_204 becomes the stream itself";
    const auto has = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("Cookie: VISITOR_INFO1_LIVE=visitor42;"));
    EXPECT_TRUE(has("User-Agent: Mozilla/3.0 (compatible)"));
    EXPECT_TRUE(has("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"));
    // The panel as the last piece left it.
    EXPECT_EQ(window->lFileName->text(), "Downloading: Tom & Jerry.flv ...");
    EXPECT_EQ(window->lFileName->toolTip(), window->lFileName->text());
    EXPECT_EQ(window->lReceiveData->text(), "5 KB of 5 KB received");
    EXPECT_EQ(window->ProgressBar1->maximum(), 5000);
    EXPECT_EQ(first_->pagesLoaded(), std::vector<std::string>{kFirst});
}

TEST_F(DownloadFlowTest, HqDownloadIsTheFileThatIsConverted) {
    quality_ = VideoQuality::HQ;
    ScriptedHttpServer server;
    server.AddConnection().Respond(okResponse(mp4Bytes()));
    const std::string page = "<title>YouTube - Clip</title> itag=18 \"18|" + server.url("/v18") + ",";
    auto window = makeWindow({kFirst}, JobMode::DownloadAndConvert, {{kFirst, page}});

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(exists(out_ + "/Clip.mp4")) << "HQ streams are saved as .mp4";
    EXPECT_NE(converter_.CommandLine().find(out_ + "/Clip.mp4"), std::string::npos) << converter_.CommandLine();
    struct stat converted {};
    ASSERT_EQ(::stat((out_ + "/Clip.wav").c_str(), &converted), 0) << "the download was not converted";
    EXPECT_GT(converted.st_size, 1000);
}

TEST_F(DownloadFlowTest, ThirdSiteEntrySwitchesTheRestOfTheBatchToDownloadOnly) {
    ScriptedHttpServer server; // stands in as the proxy for the site's video host
    ScopedEnv proxy("http_proxy", server.url("/"));
    server.AddConnection().Respond(okResponse("third"));
    server.AddConnection().Respond(okResponse("first"));
    const std::string third =
        "<Title> Ocean </Title><a href=\"http://vp.video.google.com/videodownload?id=7\">this link</a>";
    auto window = makeWindow({kThirdSite, kFirst}, JobMode::DownloadAndConvert,
                             {{kThirdSite, third}, {kFirst, watchPage("First", "http://cdn.example/generate_204")}});

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(readFile(out_ + "/Ocean.mp4"), "third");
    EXPECT_EQ(readFile(out_ + "/First.flv"), "first");
    EXPECT_EQ(window->Runner().Mode(), JobMode::Download);
    EXPECT_TRUE(converter_.CommandLine().empty()) << "nothing in this batch may be converted";
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(test::RequestLines(server.Requests()[0])[0],
              "GET http://vp.video.google.com/videodownload?id=7 HTTP/1.0");
}

TEST_F(DownloadFlowTest, HostileSecondSiteTitleStaysInsideTheOutputFolder) {
    ScriptedHttpServer server;
    ScopedEnv proxy("http_proxy", server.url("/"));
    server.AddConnection().Respond(okResponse("clip"));
    const std::string page = "<TITLE>../../escape/.bashrc - Video</TITLE>"
                             "mediaURL=x%2520From%2520Trick.flv&amp;y=1";
    auto window = makeWindow({kSecondSite}, JobMode::Download, {{kSecondSite, page}});

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(readFile(out_ + "/escape.bashrc.flv"), "clip");
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path().toStdString())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2) << "only the output folder and the one download";
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(test::RequestLines(server.Requests()[0])[0],
              "GET http://v.mccont.com/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Trick.flv HTTP/1.0");
}

// --- The overwrite question ------------------------------------------------------------

TEST_F(DownloadFlowTest, DecliningToOverwriteConvertsTheFileThatIsThere) {
    ScriptedHttpServer server;
    const std::string existing = flvBytes();
    std::ofstream(out_ + "/Clip.flv", std::ios::binary) << existing;
    auto window =
        makeWindow({kFirst}, JobMode::DownloadAndConvert, {{kFirst, watchPage("Clip", server.url("/generate_204"))}});
    boxes_.Answer(MsgResult::No);

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    ASSERT_EQ(boxes_.shown.size(), 1u) << "the question only, no failure line";
    EXPECT_EQ(boxes_.shown[0].text, out_ + "/Clip.flv has existed,overite it?");
    EXPECT_EQ(boxes_.shown[0].defaultButton, MsgResult::No);
    EXPECT_EQ(server.ConnectionCount(), 0);
    EXPECT_EQ(readFile(out_ + "/Clip.flv"), existing);
    EXPECT_TRUE(exists(out_ + "/Clip.wav"));
}

TEST_F(DownloadFlowTest, AStreamRenamedByItsContentAsksBeforeReplacingAFileOfThatName) {
    // HQ names the stream .mp4; it holds FLV data, so it would become Clip.flv, which is there.
    quality_ = VideoQuality::HQ;
    ScriptedHttpServer server;
    server.AddConnection().Respond(okResponse(flvBytes()));
    std::ofstream(out_ + "/Clip.flv", std::ios::binary) << "the user's own clip";
    const std::string page = "<title>YouTube - Clip</title> itag=18 \"18|" + server.url("/v18") + ",";
    auto window = makeWindow({kFirst}, JobMode::Download, {{kFirst, page}});
    boxes_.Answer(MsgResult::No);

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    ASSERT_EQ(boxes_.shown.size(), 1u) << "the question only, no failure line";
    EXPECT_EQ(boxes_.shown[0].text, out_ + "/Clip.flv has existed,overite it?");
    EXPECT_EQ(readFile(out_ + "/Clip.flv"), "the user's own clip");
    EXPECT_FALSE(exists(out_ + "/Clip.mp4")) << "no file under the name the data does not match";
    EXPECT_EQ(window->Runner().Summary().savedFiles, std::vector<std::string>{});
}

// --- Stop ----------------------------------------------------------------------------------

TEST_F(DownloadFlowTest, StopDuringATransferKeepsWhatArrivedAndStartsNothingElse) {
    ScriptedHttpServer server;
    server.AddConnection()
        .ReadRequest()
        .Send("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(3000, 'p'))
        .Stall();
    auto window = makeWindow({kFirst, kSecond}, JobMode::DownloadAndConvert,
                             {{kFirst, watchPage("Part", server.url("/generate_204"))},
                              {kSecond, watchPage("Later", server.url("/later/generate_204"))}});
    bool clicked = false;
    QElapsedTimer sinceClick;

    const ModalResult result = test::RunModalBatch(*window, [&] {
        if (!clicked && window->lReceiveData->text().startsWith("3 KB")) {
            clicked = true;
            sinceClick.start();
            window->Button1->click();
        }
    });

    ASSERT_TRUE(clicked) << "the transfer never showed its data";
    EXPECT_EQ(result, ModalResult::Abort);
    EXPECT_LT(sinceClick.elapsed(), 3000) << "the window did not close promptly";
    EXPECT_FALSE(exists(out_ + "/Part.flv")) << "a cut-off file may not carry the video's name";
    EXPECT_EQ(readFile(partialOf(out_, "Part", ".flv")), std::string(3000, 'p')) << "what arrived stays";
    EXPECT_TRUE(boxes_.shown.empty()) << "a stopped transfer is no failure";
    EXPECT_TRUE(converter_.CommandLine().empty()) << "a stopped download is not converted";
    EXPECT_EQ(first_->pagesLoaded(), std::vector<std::string>{kFirst}) << "no later entry may start";
}

TEST_F(DownloadFlowTest, APageThatFailsToLoadIsReportedWithItsReasonAfterOneAttempt) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(okResponse("second"));
    auto window = makeWindow({kFirst, kSecond}, JobMode::Download,
                             {{kFirst, kNotAvailable}, {kSecond, watchPage("Second", server.url("/v5"))}});
    first_->failures = {{kFirst, "HTTP 404"}};

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Unable get html from " + kFirst + " (HTTP 404)\r\n");
    EXPECT_EQ(first_->pagesLoaded(), (std::vector<std::string>{kFirst, kSecond})) << "one attempt at an error";
    EXPECT_EQ(readFile(out_ + "/Second.flv"), "second") << "the batch goes on, and its next line has no reason";
}

TEST_F(DownloadFlowTest, StopWhileThePageLoadsEndsTheBatchWithTheLinesSoFar) {
    auto window = makeWindow({kFirst, kSecond}, JobMode::Download, {{kFirst, kNotAvailable}});
    first_->stalled = {kSecond};
    bool clicked = false;

    const ModalResult result = test::RunModalBatch(*window, [&] {
        if (!clicked && !first_->pagesLoaded().empty() && first_->pagesLoaded().back() == kSecond) {
            clicked = true;
            window->bStop->click();
        }
    });

    ASSERT_TRUE(clicked);
    EXPECT_EQ(result, ModalResult::Abort);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Unable get html from " + kFirst + "\r\n");
    EXPECT_TRUE(first_->offline) << "Stop blanks the browser in use";
}

TEST_F(DownloadFlowTest, TheTransferPanelIsShownCentredOverTheMainWindow) {
    ScriptedHttpServer server;
    server.AddConnection()
        .ReadRequest()
        .Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'p'))
        .Stall();
    QWidget owner;
    owner.setGeometry(100, 80, 700, 500);
    owner.show();
    auto window =
        makeWindow({kFirst}, JobMode::Download, {{kFirst, watchPage("Clip", server.url("/generate_204"))}}, &owner);
    QRect seen;
    QSize panel;

    test::RunModalBatch(*window, [&] {
        if (seen.isNull() && window->Panel2->isVisible() && !window->lReceiveData->text().isEmpty()) {
            seen = window->geometry();
            panel = window->Panel2->size();
            window->Button1->click();
        }
    });

    ASSERT_FALSE(seen.isNull()) << "the transfer panel never showed";
    EXPECT_EQ(seen.size(), panel) << "the client area takes the panel's size";
    EXPECT_EQ(seen.left(), 100 + (700 - seen.width()) / 2);
    EXPECT_EQ(seen.top(), 80 + (500 - seen.height()) / 2);
    EXPECT_FALSE(window->Panel1->isVisible());
}

// --- Proxy -----------------------------------------------------------------------------------

TEST_F(DownloadFlowTest, ProxyCredentialsAreSentAndNoProxyHostsGoDirect) {
    ScriptedHttpServer proxy;
    ScriptedHttpServer direct;
    ScopedEnv setting("http_proxy", "http://clip%40user:se:cret@" + proxy.hostPort() + "/");
    ScopedEnv bypass("no_proxy", "localhost, .cdn.example ,127.0.0.1");
    proxy.AddConnection().Respond(okResponse("via proxy"));
    direct.AddConnection().Respond(okResponse("direct"));
    auto window = makeWindow({kFirst, kSecond}, JobMode::Download,
                             {{kFirst, watchPage("Proxied", "http://streams.example/generate_204")},
                              {kSecond, watchPage("Direct", direct.url("/generate_204"))}});

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(readFile(out_ + "/Proxied.flv"), "via proxy");
    EXPECT_EQ(readFile(out_ + "/Direct.flv"), "direct");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    const std::vector<std::string> lines = test::RequestLines(proxy.Requests()[0]);
    EXPECT_EQ(lines[0], "GET http://streams.example/videoplayback HTTP/1.0");
    // "clip@user:se:cret" in Base64.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Proxy-Authorization: Basic Y2xpcEB1c2VyOnNlOmNyZXQ="),
              lines.end());
    ASSERT_EQ(direct.Requests().size(), 1u);
    EXPECT_EQ(test::RequestLines(direct.Requests()[0])[0], "GET /videoplayback HTTP/1.0");
}

TEST_F(DownloadFlowTest, ProxyThatWantsCredentialsWeDoNotHaveFailsTheEntry) {
    ScriptedHttpServer proxy;
    ScopedEnv setting("HTTP_PROXY", proxy.hostPort());
    proxy.AddConnection().Respond("HTTP/1.0 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n");
    auto window =
        makeWindow({kFirst}, JobMode::Download, {{kFirst, watchPage("Clip", "http://streams.example/generate_204")}});

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    const std::vector<std::string> lines = failureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Unable download " + kFirst + " (407 Proxy Authentication Required)");
}

// --- Sizes past the 32-bit range -----------------------------------------------------------

TEST_F(DownloadFlowTest, SizesPastTwoGibibytesKeepTheBarAndTextsRight) {
    ScriptedHttpServer server;
    // Announces 5,000,000,000 bytes, sends 2 KiB, then goes quiet until Stop.
    server.AddConnection()
        .ReadRequest()
        .Send("HTTP/1.0 200 OK\r\nContent-Length: 5000000000\r\n\r\n" + std::string(2048, 'b'))
        .Stall();
    auto window = makeWindow({kFirst}, JobMode::Download, {{kFirst, watchPage("Huge", server.url("/generate_204"))}});
    std::string shown;
    int maximum = 0;

    test::RunModalBatch(*window, [&] {
        if (shown.empty() && window->lReceiveData->text().startsWith("2 KB")) {
            shown = window->lReceiveData->text().toStdString();
            maximum = window->ProgressBar1->maximum();
            window->Button1->click();
        }
    });

    EXPECT_EQ(shown, "2 KB of 4,882,813 KB received");
    EXPECT_EQ(window->Runner().TransferTotal(), 5000000000);
    EXPECT_GT(maximum, 1000000000) << "the bar keeps most of its resolution";
    EXPECT_LE(static_cast<std::int64_t>(maximum) * 4, 5000000000) << "scaled into the bar's range";
}

} // namespace
} // namespace clipvane
