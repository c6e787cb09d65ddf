// The download flow of the job runner window: page, transfer and the
// conversion of the download, with scripted page browsers (no browser
// engine), a scripted loopback server for the streams and the real ffmpeg.
#include "jobs/download_window.h"

#include "convert/convert_process.h"
#include "convert/presets.h"
#include "net/http/http_cli.h"
#include "platform/window_message.h"
#include "support/flv_clips.h"
#include "support/listen_socket.h"
#include "support/scripted_http_server.h"
#include "support/scripted_message_boxes.h"
#include "run_modal_batch.h"
#include "scripted_browser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace clipvane {
namespace {

using test::ConnectionScript;
using test::ScriptedBrowser;
using test::ScriptedHttpServer;
using test::ScriptedMessageBoxes;

constexpr int kWavPreset = 8;
const std::string kFirst = "http://www.youtube.com/watch?v=first";
const std::string kSecond = "http://www.youtube.com/watch?v=second";
const std::string kThirdSite = "http://video.google.com/videoplay?docid=7";
const std::string kSecondSite = "http://www.metacafe.com/watch/1/x/";
const std::string kNotAvailable = "<title>YouTube - Gone</title>This functionality is not available right now";

// A primary-site watch page whose Normal-quality stream is `stream`.
std::string watchPage(const std::string& title, const std::string& stream) {
    return "<title>YouTube - " + title + "</title><script>img.src = \"" + stream + "\";</script>";
}

std::string okResponse(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Direct connections unless a test names a proxy.
class NoProxyEnvironment {
    ScopedEnv lower_{"http_proxy", std::nullopt};
    ScopedEnv upper_{"HTTP_PROXY", std::nullopt};
    ScopedEnv noLower_{"no_proxy", std::nullopt};
    ScopedEnv noUpper_{"NO_PROXY", std::nullopt};
};

class DownloadFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        out_ = dir_.path().toStdString() + "/out";
        ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0);
    }

    // A window whose browsers show `pages`; the browsers stay reachable
    // through first_ and second_.
    std::unique_ptr<TfrmDownload> makeWindow(const std::vector<std::string>& entries, int mode,
                                             const std::map<std::string, std::string>& pages,
                                             QWidget* owner = nullptr) {
        auto first = std::make_unique<ScriptedBrowser>();
        auto second = std::make_unique<ScriptedBrowser>();
        first->pages = second->pages = pages;
        first_ = first.get();
        second_ = second.get();
        auto window = std::make_unique<TfrmDownload>(owner, host_, converter_, entries, std::move(first),
                                                     std::move(second));
        window->FJobMode = mode;
        window->FOutputExt = ".wav";
        window->FConvertArgs = PresetArguments(kWavPreset);
        return window;
    }

    // The bytes of a real FLV clip, for downloads that get converted.
    std::string flvBytes() {
        const std::string path = dir_.path().toStdString() + "/clip.flv";
        EXPECT_TRUE(test::MakeFlvClip(path)) << "ffmpeg could not make a clip";
        return readFile(path);
    }

    std::vector<std::string> failureLines() const {
        std::vector<std::string> lines;
        for (const MessageRequest& box : boxes_.shown) {
            std::size_t from = 0;
            for (std::size_t end = box.text.find("\r\n"); end != std::string::npos;
                 end = box.text.find("\r\n", from)) {
                lines.push_back(box.text.substr(from, end - from));
                from = end + 2;
            }
        }
        return lines;
    }

    NoProxyEnvironment environment_;
    QTemporaryDir dir_;
    std::string out_;
    ScriptedMessageBoxes boxes_;
    TConvertProcess converter_;
    int quality_ = 0;
    std::string cookie_ = "VISITOR_INFO1_LIVE=visitor42;";
    FunctionBatchHost host_{[this] { return out_; }, [this] { return quality_; }, [this] { return cookie_; }};
    ScriptedBrowser* first_ = nullptr;
    ScriptedBrowser* second_ = nullptr;
};

// --- A found stream ------------------------------------------------------------------

TEST_F(DownloadFlowTest, FoundStreamIsDownloadedWithTheClientsSettingsAndCookie) {
    ScriptedHttpServer server;
    const std::string body(5000, 'v');
    server.AddConnection().Respond(okResponse(body));
    auto window = makeWindow({kFirst}, 0, {{kFirst, watchPage("Tom &amp; Jerry", server.url("/generate_204?id=1"))}});

    EXPECT_EQ(test::RunModalBatch(*window), kModalCancel);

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
    EXPECT_EQ(window->FTotalText, "5 KB");
    EXPECT_EQ(window->lReceiveData->text(), "5 KB of 5 KB received");
    EXPECT_EQ(window->ProgressBar1->maximum(), 5000);
    EXPECT_EQ(first_->pagesLoaded(), std::vector<std::string>{kFirst});
}

TEST_F(DownloadFlowTest, HqDownloadIsTheFileThatIsConverted) {
    quality_ = 1;
    ScriptedHttpServer server;
    server.AddConnection().Respond(okResponse(flvBytes()));
    const std::string page = "<title>YouTube - Clip</title> itag=18 \"18|" + server.url("/v18") + ",";
    auto window = makeWindow({kFirst}, 1, {{kFirst, page}});

    EXPECT_EQ(test::RunModalBatch(*window), kModalCancel);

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
    auto window = makeWindow({kThirdSite, kFirst}, 1,
                             {{kThirdSite, third}, {kFirst, watchPage("First", "http://cdn.example/generate_204")}});

    EXPECT_EQ(test::RunModalBatch(*window), kModalCancel);

    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(readFile(out_ + "/Ocean.mp4"), "third");
    EXPECT_EQ(readFile(out_ + "/First.flv"), "first");
    EXPECT_EQ(window->FJobMode, 0);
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
    auto window = makeWindow({kSecondSite}, 0, {{kSecondSite, page}});

    EXPECT_EQ(test::RunModalBatch(*window), kModalCancel);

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

// --- Failures: one line per entry, and the batch goes on ------------------------------

struct FailureCase {
    const char* name;
    std::function<std::string(ScriptedHttpServer&)> script; // returns the stream address
    std::string reason;                                       // inside "(...)"; "*" + text: contains text
    int timeout = 30;
};

void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }

class TransferFailureTest : public DownloadFlowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransferFailureTest, AddsOneFailureLineConvertsNothingAndGoesOn) {
    ScriptedHttpServer server;
    const std::string failing = GetParam().script(server);
    const std::string good = flvBytes();
    server.AddConnection().Respond(okResponse(good));
    auto window = makeWindow({kFirst, kSecond}, 1,
                             {{kFirst, watchPage("Bad", failing)},
                              {kSecond, watchPage("Good", server.url("/good/generate_204"))}});
    window->HttpCli1->Timeout = GetParam().timeout;

    EXPECT_EQ(test::RunModalBatch(*window), kModalCancel);

    const std::vector<std::string> lines = failureLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "Unable download " + kFirst + " (";
    ASSERT_EQ(lines[0].compare(0, prefix.size(), prefix), 0) << lines[0];
    const std::string reason = lines[0].substr(prefix.size(), lines[0].size() - prefix.size() - 1);
    if (GetParam().reason.front() == '*')
        EXPECT_NE(reason.find(GetParam().reason.substr(1)), std::string::npos) << reason;
    else
        EXPECT_EQ(reason, GetParam().reason);
    EXPECT_EQ(lines[0].back(), ')');
    // The failed entry is not converted; the next one is downloaded and converted.
    EXPECT_FALSE(exists(out_ + "/Bad.wav"));
    EXPECT_EQ(readFile(out_ + "/Good.flv"), good);
    EXPECT_TRUE(exists(out_ + "/Good.wav"));
    EXPECT_NE(converter_.CommandLine().find("Good.flv"), std::string::npos);
    // What the batch leaves behind for its launcher.
    EXPECT_EQ(window->Summary().savedFiles, (std::vector<std::string>{out_ + "/Good.flv", out_ + "/Good.wav"}));
    EXPECT_EQ(window->Summary().failures, lines);
}

std::string respondOnce(ScriptedHttpServer& server, const std::string& response) {
    server.AddConnection().Respond(response);
    return server.url("/bad/generate_204");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TransferFailureTest,
    ::testing::Values(
        FailureCase{"NotFound",
                    [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
                    },
                    "404 Not Found"},
        FailureCase{"ServerError",
                    [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.0 503 Service Unavailable\r\n\r\nbusy");
                    },
                    "503 Service Unavailable"},
        FailureCase{"UnansweredAuthentication",
                    [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"v\"\r\n"
                                              "Content-Length: 0\r\n\r\n");
                    },
                    "401 Unauthorized"},
        FailureCase{"RelocationsRunOut",
                    [](ScriptedHttpServer& s) {
                        for (int i = 0; i < 6; ++i)
                            s.AddConnection().Respond(
                                "HTTP/1.0 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
                        return s.url("/bad/generate_204");
                    },
                    "302 Found"},
        FailureCase{"BodyCutShort",
                    [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
                    },
                    THttpCli::kTextClosedInBody},
        FailureCase{"ForeignTransferCoding",
                    [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                                              "3\r\nabc\r\n0\r\n\r\n");
                    },
                    "unsupported transfer coding \"gzip, chunked\""},
        FailureCase{"BrokenChunkSize",
                    [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                              "-5\r\nhello\r\n0\r\n\r\n");
                    },
                    "Invalid chunk size in response"},
        FailureCase{"StatusNotThreeDigits",
                    [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.0 2000 OK\r\nContent-Length: 2\r\n\r\nok");
                    },
                    THttpCli::kTextInvalidResponse},
        FailureCase{"ConnectionRefused",
                    [](ScriptedHttpServer&) {
                        return "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) +
                               "/bad/generate_204";
                    },
                    "*10061"},
        FailureCase{"Silence",
                    [](ScriptedHttpServer& s) {
                        s.AddConnection().ReadRequest().Stall();
                        return s.url("/bad/generate_204");
                    },
                    THttpCli::kTextAbortedOnTimeout, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadFlowTest, PagesWithoutAStreamAreReportedAndNeverConverted) {
    auto window = makeWindow({"not a video page", kFirst, "/some/file.flv"}, 1, {{kFirst, kNotAvailable}});

    EXPECT_EQ(test::RunModalBatch(*window), kModalCancel);

    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Unable get html from " + kFirst + "\r\n");
    EXPECT_TRUE(converter_.CommandLine().empty()) << "no file was downloaded, none may be converted";
    EXPECT_EQ(first_->pagesLoaded(), (std::vector<std::string>{kFirst, kFirst})) << "two attempts";
}

TEST_F(DownloadFlowTest, AnOutputFileThatCannotBeCreatedFailsTheEntryOnly) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(okResponse("second"));
    auto window = makeWindow({kFirst, kSecond}, 0,
                             {{kFirst, watchPage("First", server.url("/1/generate_204"))},
                              {kSecond, watchPage("Second", server.url("/2/generate_204"))}});
    // The first entry's name is taken by a folder.
    ASSERT_EQ(::mkdir((out_ + "/First.flv").c_str(), 0700), 0);
    boxes_.Answer(MsgResult::Yes); // overwrite it

    EXPECT_EQ(test::RunModalBatch(*window), kModalCancel);

    const std::vector<std::string> lines = failureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Unable download " + kFirst + " (", 0), 0u) << lines[0];
    EXPECT_EQ(readFile(out_ + "/Second.flv"), "second");
}

// --- The overwrite question ------------------------------------------------------------

TEST_F(DownloadFlowTest, DecliningToOverwriteConvertsTheFileThatIsThere) {
    ScriptedHttpServer server;
    const std::string existing = flvBytes();
    std::ofstream(out_ + "/Clip.flv", std::ios::binary) << existing;
    auto window = makeWindow({kFirst}, 1, {{kFirst, watchPage("Clip", server.url("/generate_204"))}});
    boxes_.Answer(MsgResult::No);

    EXPECT_EQ(test::RunModalBatch(*window), kModalCancel);

    ASSERT_EQ(boxes_.shown.size(), 1u) << "the question only, no failure line";
    EXPECT_EQ(boxes_.shown[0].text, out_ + "/Clip.flv has existed,overite it?");
    EXPECT_EQ(boxes_.shown[0].defaultButton, MsgResult::No);
    EXPECT_EQ(server.ConnectionCount(), 0);
    EXPECT_EQ(readFile(out_ + "/Clip.flv"), existing);
    EXPECT_TRUE(exists(out_ + "/Clip.wav"));
}

// --- Stop ----------------------------------------------------------------------------------

TEST_F(DownloadFlowTest, StopDuringATransferKeepsWhatArrivedAndStartsNothingElse) {
    ScriptedHttpServer server;
    server.AddConnection().ReadRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" +
                                              std::string(3000, 'p')).Stall();
    auto window = makeWindow({kFirst, kSecond}, 0,
                             {{kFirst, watchPage("Part", server.url("/generate_204"))},
                              {kSecond, watchPage("Later", server.url("/later/generate_204"))}});
    bool clicked = false;
    QElapsedTimer sinceClick;

    const int result = test::RunModalBatch(*window, [&] {
        if (!clicked && window->lReceiveData->text().startsWith("3 KB")) {
            clicked = true;
            sinceClick.start();
            window->Button1->click();
        }
    });

    ASSERT_TRUE(clicked) << "the transfer never showed its data";
    EXPECT_EQ(result, kModalAbort);
    EXPECT_LT(sinceClick.elapsed(), 3000) << "the window did not close promptly";
    EXPECT_EQ(readFile(out_ + "/Part.flv"), std::string(3000, 'p'));
    EXPECT_TRUE(boxes_.shown.empty()) << "a stopped transfer is no failure";
    EXPECT_EQ(first_->pagesLoaded(), std::vector<std::string>{kFirst}) << "no later entry may start";
}

TEST_F(DownloadFlowTest, StopWhileThePageLoadsEndsTheBatchWithTheLinesSoFar) {
    auto window = makeWindow({kFirst, kSecond}, 0, {{kFirst, kNotAvailable}});
    first_->stalled = {kSecond};
    bool clicked = false;

    const int result = test::RunModalBatch(*window, [&] {
        if (!clicked && !first_->pagesLoaded().empty() && first_->pagesLoaded().back() == kSecond) {
            clicked = true;
            window->bStop->click();
        }
    });

    ASSERT_TRUE(clicked);
    EXPECT_EQ(result, kModalAbort);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Unable get html from " + kFirst + "\r\n");
    EXPECT_TRUE(first_->offline) << "Stop blanks the browser in use";
}

TEST_F(DownloadFlowTest, TheTransferPanelIsShownCentredOverTheMainWindow) {
    ScriptedHttpServer server;
    server.AddConnection().ReadRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                              std::string(1000, 'p')).Stall();
    QWidget owner;
    owner.setGeometry(100, 80, 700, 500);
    owner.show();
    auto window = makeWindow({kFirst}, 0, {{kFirst, watchPage("Clip", server.url("/generate_204"))}}, &owner);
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
    auto window = makeWindow({kFirst, kSecond}, 0,
                             {{kFirst, watchPage("Proxied", "http://streams.example/generate_204")},
                              {kSecond, watchPage("Direct", direct.url("/generate_204"))}});

    EXPECT_EQ(test::RunModalBatch(*window), kModalCancel);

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
    auto window = makeWindow({kFirst}, 0, {{kFirst, watchPage("Clip", "http://streams.example/generate_204")}});

    EXPECT_EQ(test::RunModalBatch(*window), kModalCancel);

    const std::vector<std::string> lines = failureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Unable download " + kFirst + " (407 Proxy Authentication Required)");
}

// --- Sizes past the 32-bit range -----------------------------------------------------------

TEST_F(DownloadFlowTest, SizesPastTwoGibibytesKeepTheBarAndTextsRight) {
    ScriptedHttpServer server;
    // Announces 5,000,000,000 bytes, sends 2 KiB, then goes quiet until Stop.
    server.AddConnection().ReadRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 5000000000\r\n\r\n" +
                                              std::string(2048, 'b')).Stall();
    auto window = makeWindow({kFirst}, 0, {{kFirst, watchPage("Huge", server.url("/generate_204"))}});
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
    EXPECT_EQ(window->TransferTotal(), 5000000000);
    EXPECT_GT(maximum, 1000000000) << "the bar keeps most of its resolution";
    EXPECT_LE(static_cast<std::int64_t>(maximum) * 4, 5000000000) << "scaled into the bar's range";
}

// --- Steps that arrive while the batch is ending ----------------------------------------------

// A report box that, while it is on screen, lets step messages and a
// converter record reach the window, as a real nested message loop would.
class MessagesDuringReport final : public MessageBoxes {
public:
    explicit MessagesDuringReport(std::function<void()> during) : during_(std::move(during)) {
        previous_ = InstallMessageBoxes(this);
    }
    ~MessagesDuringReport() override { InstallMessageBoxes(previous_); }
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

TEST_F(DownloadFlowTest, PendingStepsDoNotRunWhileTheReportIsShown) {
    auto window = makeWindow({kFirst, "/not/a/page"}, 0, {{kFirst, kNotAvailable}});
    TfrmDownload* target = window.get();
    int indexDuringReport = -1;
    MessagesDuringReport boxes([&] {
        indexDuringReport = target->FIndex;
        // Put the window back on an entry, as a late step would find it.
        target->FIndex = 0;
        target->FJobMode = 2;
        PostWindowMessage(target, WM_NEXT_ENTRY);
        PostWindowMessage(target, WM_START_TRANSFER);
        PostWindowMessage(target, WM_TRANSFER_DONE);
        auto record = std::make_unique<TProcessInfo>();
        record->Percent = kConvertEndPercent;
        PostWindowMessage(target, WM_CONVERT_STATE, 0, std::move(record));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    });

    EXPECT_EQ(test::RunModalBatch(*window), kModalCancel);

    EXPECT_EQ(indexDuringReport, 2);
    EXPECT_EQ(window->FIndex, 0) << "a step ran while the window was closing";
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(window->FFailures.empty()) << "failure lines are released after the report";
    EXPECT_TRUE(converter_.CommandLine().empty()) << "no conversion may start";
    EXPECT_EQ(first_->pagesLoaded().size(), 2u) << "no page may load after the report";
}

} // namespace
} // namespace clipvane
