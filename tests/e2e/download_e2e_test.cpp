// Whole batches against the demo site, headless: the real browser engine
// loads the watch pages through the site as the proxy, the program's own
// client downloads the streams, the real ffmpeg converts them. Most batches
// run through `clipvane-tool download`, as a user of the tool would; Stop
// while the engine polls a page runs the job runner window in this process.
// The steps' rules (failure kinds, the overwrite question, Stop during a
// transfer, the modes) are the runner's and the window's flow tests, with
// scripted pages.
#include "common/site_constants.h"
#include "convert/convert_process.h"
#include "convert/presets.h"
#include "jobs/batch_host.h"
#include "jobs/download_window.h"
#include "support/demo_site_fixture.h"
#include "support/listen_socket.h"
#include "support/nginx_fixture.h"
#include "support/run_modal_batch.h"
#include "support/scripted_message_boxes.h"
#include "support/test_pki.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace clipvane {
namespace {

using test::DemoSiteFixture;
using test::ScriptedMessageBoxes;

const std::string kAllForms = "http://www.youtube.com/watch?v=all-forms";
const std::string kMetaTitle = "http://www.youtube.com/watch?v=meta-title";
const std::string kNoStream = "http://www.youtube.com/watch?v=no-stream";
const std::string kSkateTrick = "http://www.metacafe.com/watch/1001/skate_trick/";
constexpr int kAviPreset = 6; // "XVid MPEG-4 Codec (AVI)"

struct ToolRun {
    int exitCode = -1;
    std::vector<std::string> lines; // standard output
    std::string errors;
};

std::vector<std::string> splitLines(const QByteArray& text) {
    std::vector<std::string> lines;
    std::istringstream in(text.toStdString());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "640x360 mov,mp4,m4a,3gp,3g2,mj2": the first video stream's size and the container.
std::string probe(const std::string& path) {
    QProcess ffprobe;
    ffprobe.start("ffprobe",
                  {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height:format=format_name",
                   "-of", "default=nw=1:nk=1", QString::fromStdString(path)});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return "unreadable";
    const std::vector<std::string> values = splitLines(ffprobe.readAllStandardOutput());
    if (values.size() == 2) // audio only: just the container
        return values[1];
    return values.size() == 3 ? values[0] + "x" + values[1] + " " + values[2] : "unexpected";
}

std::int64_t fileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

class DownloadEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        out_ = dir_.path().toStdString() + "/out";
        data_ = dir_.path().toStdString() + "/data";
        // The browser profile of this test, and the site as the proxy of
        // both the page browser and the download client.
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        ::unsetenv("HTTP_PROXY");
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
    }

    void startSite(const std::vector<std::string>& args = {}, const std::string& credentials = "") {
        ASSERT_TRUE(site_.Start(args)) << site_.Error();
        proxy_ =
            "http://" + credentials + (credentials.empty() ? "" : "@") + "127.0.0.1:" + std::to_string(site_.port());
        ::setenv("http_proxy", proxy_.c_str(), 1);
    }

    ToolRun runTool(const std::vector<std::string>& args, int timeoutMs = 240000) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("http_proxy", QString::fromStdString(proxy_));
        environment.insert("XDG_DATA_HOME", QString::fromStdString(data_));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        tool.setProcessEnvironment(environment);
        QStringList list;
        for (const std::string& a : args)
            list << QString::fromStdString(a);
        tool.start(QStringLiteral(CLIPVANE_BIN_DIR "/clipvane-tool"), list);
        ToolRun run;
        if (!tool.waitForFinished(timeoutMs)) {
            tool.kill();
            tool.waitForFinished();
            ADD_FAILURE() << "clipvane-tool download did not end";
            return run;
        }
        run.exitCode = tool.exitCode();
        run.lines = splitLines(tool.readAllStandardOutput());
        run.errors = tool.readAllStandardError().toStdString();
        return run;
    }

    std::string out(const std::string& name) const { return out_ + "/" + name; }

    QTemporaryDir dir_;
    std::string out_, data_, proxy_;
    DemoSiteFixture site_;
};

// --- Through the tool ------------------------------------------------------------

TEST_F(DownloadEndToEnd, FoundAndUnsupportedEntriesInOneBatch) {
    startSite();
    const ToolRun run =
        runTool({"download", "--mode", "0", out_, kAllForms, "ftp://example.com/some/page", kMetaTitle});

    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"saved " + out("Ocean & Sky.flv"), "saved " + out("City Lights.flv")}));
    EXPECT_EQ(probe(out("Ocean & Sky.flv")), "320x240 flv") << "Normal quality is the FLV stream";
    EXPECT_EQ(probe(out("City Lights.flv")), "320x240 flv");
    EXPECT_EQ(site_.Requests("/watch").size(), 2u) << "one page each, found at the first attempt";
    for (const QJsonObject& request : site_.Requests("/"))
        EXPECT_NE(request.value("host").toString(), "example.com") << "an unsupported address is never fetched";
}

TEST_F(DownloadEndToEnd, HqDownloadIsConvertedIntoThePresetsContainer) {
    startSite();
    const ToolRun run =
        runTool({"download", "--mode", "1", "--quality", "1", "--preset", std::to_string(kAviPreset), out_, kAllForms});

    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"saved " + out("Ocean & Sky.mp4"), "saved " + out("Ocean & Sky.avi")}));
    EXPECT_EQ(probe(out("Ocean & Sky.mp4")), "640x360 mov,mp4,m4a,3gp,3g2,mj2") << "HQ is the 640x360 stream";
    EXPECT_EQ(probe(out("Ocean & Sky.avi")), "320x240 avi") << "the preset's size and container";
}

TEST_F(DownloadEndToEnd, AnMp4PresetOnAnMp4DownloadKeepsBothFiles) {
    startSite();
    const ToolRun run = runTool({"download", "--mode", "1", "--quality", "3", "--preset", "1", out_, kAllForms});

    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"saved " + out("Ocean & Sky.mp4"),
                                                   "saved " + out("Ocean & Sky [iPhone].mp4")}));
    EXPECT_EQ(probe(out("Ocean & Sky.mp4")), "1920x1080 mov,mp4,m4a,3gp,3g2,mj2") << "the download stays as it came";
    EXPECT_EQ(probe(out("Ocean & Sky [iPhone].mp4")), "480x320 mov,mp4,m4a,3gp,3g2,mj2") << "the preset's size";
}

TEST_F(DownloadEndToEnd, FlvStreamAtHqIsSavedAsFlv) {
    startSite();
    // The second site has FLV streams only; HQ and above used to name them .mp4.
    const ToolRun run = runTool({"download", "--quality", "2", out_, kSkateTrick});

    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"saved " + out("Skate Trick.flv")}));
    EXPECT_EQ(probe(out("Skate Trick.flv")), "400x300 flv");
    EXPECT_EQ(fileSize(out("Skate Trick.mp4")), -1) << "no file under the name the data does not match";
}

TEST_F(DownloadEndToEnd, APageThatCannotBeLoadedAtAllSaysWhy) {
    // A proxy nobody listens on: the browser reaches nothing.
    proxy_ = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort());
    const ToolRun run = runTool({"download", out_, kAllForms}, 60000);

    EXPECT_EQ(run.exitCode, 1) << run.errors;
    ASSERT_EQ(run.lines.size(), 1u);
    const std::string prefix = "Unable get html from " + kAllForms + " (";
    EXPECT_EQ(run.lines[0].rfind(prefix, 0), 0u) << run.lines[0];
    EXPECT_GT(run.lines[0].size(), prefix.size() + 1) << "the reason is missing";
    EXPECT_EQ(run.lines[0].back(), ')');
}

TEST_F(DownloadEndToEnd, BestQualityFallsBackAlongTheStreamMap) {
    startSite();
    const ToolRun run = runTool({"download", "--quality", "4", out_, kAllForms, kMetaTitle});

    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(probe(out("Ocean & Sky.mp4")), "1920x1080 mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(probe(out("City Lights.mp4")), "1280x720 mov,mp4,m4a,3gp,3g2,mj2") << "no 1080p there: 720p";
}

TEST_F(DownloadEndToEnd, VisitorCookieReachesTheStreamsOnTheNextBatch) {
    startSite();
    // The first batch has no cookie yet: the browser gets it with the first page.
    ASSERT_EQ(runTool({"download", out_, kAllForms}).exitCode, 0);
    ASSERT_EQ(runTool({"download", out_ + "/2", kMetaTitle}).exitCode, 0);

    std::vector<bool> carried;
    for (const QJsonObject& request : site_.Requests("/videoplayback"))
        carried.push_back(request.value("visitor_cookie").toBool());
    // Each stream is asked for twice (the relocation, then the cache host).
    EXPECT_EQ(carried, (std::vector<bool>{false, false, true, true}));
}

TEST_F(DownloadEndToEnd, ProxyThatWantsBasicCredentials) {
    startSite({"--proxy-auth", "demo:se cret"}, "demo:se%20cret");
    const ToolRun run = runTool({"download", out_, kAllForms});

    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_GT(fileSize(out("Ocean & Sky.flv")), 10000);
    // The browser engine asks without credentials and answers the proxy's challenge; the download
    // client sends them with its first request. Every address ends up answered.
    const auto pages = site_.Requests("/watch");
    ASSERT_FALSE(pages.empty());
    EXPECT_NE(pages.back().value("status").toInt(), 407) << "the page was never fetched through the proxy";
    const auto streams = site_.Requests("/videoplayback");
    ASSERT_FALSE(streams.empty());
    for (const QJsonObject& request : streams)
        EXPECT_NE(request.value("status").toInt(), 407) << request.value("url").toString().toStdString();
}

// --- Direct media addresses over https ------------------------------------------------

// A media file on an ordinary TLS server (nginx with a certificate of a test
// CA that the test trusts through SSL_CERT_FILE, as a user trusts their own),
// next to one whose certificate has expired. No page, no demo site.
class DirectMediaEndToEnd : public DownloadEndToEnd {
protected:
    void SetUp() override {
        DownloadEndToEnd::SetUp();
        if (!test::NginxFixture::Available() || !test::TestPki::Available())
            GTEST_SKIP() << "nginx or openssl is not installed";
        ASSERT_TRUE(pki_.Make()) << pki_.Error();
        const std::string clip = nginx_.Www() + "/media/Ocean Clip.mkv";
        std::filesystem::create_directories(nginx_.Www() + "/media");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg",
                     {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=10",
                      "-pix_fmt", "yuv420p", QString::fromStdString(clip)});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
            << ffmpeg.readAllStandardError().toStdString();
        good_ = test::UnusedLoopbackPort();
        expired_ = test::UnusedLoopbackPort();
        auto server = [&](int port, const std::string& cert) {
            return "server { listen 127.0.0.1:" + std::to_string(port) + " ssl; ssl_certificate " + pki_.Cert(cert) +
                   "; ssl_certificate_key " + pki_.Key(cert) + "; root " + nginx_.Www() + "; }\n";
        };
        ASSERT_TRUE(nginx_.Start(server(good_, "good") + server(expired_, "expired"), {good_, expired_}))
            << nginx_.Error();
        ::setenv("SSL_CERT_FILE", pki_.CaFile().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    std::string address(int port) const {
        return "https://127.0.0.1:" + std::to_string(port) + "/media/Ocean%20Clip.mkv?token=7";
    }

    test::TestPki pki_;
    test::NginxFixture nginx_;
    int good_ = 0, expired_ = 0;
};

TEST_F(DirectMediaEndToEnd, HttpsMediaIsDownloadedAndConvertedAndAnExpiredCertificateFailsItsEntry) {
    const ToolRun run = runTool({"download", "--mode", "1", "--quality", "1", "--preset", std::to_string(kAviPreset),
                                 out_, address(good_), address(expired_)});

    EXPECT_EQ(run.exitCode, 1) << run.errors;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"saved " + out("Ocean Clip.mkv"), "saved " + out("Ocean Clip.avi"),
                                                   "Unable download " + address(expired_) +
                                                       " (TLS: the certificate of 127.0.0.1 has expired)"}));
    // A media file keeps its own kind whatever the quality: HQ names no stream here.
    EXPECT_EQ(probe(out("Ocean Clip.mkv")), "320x240 matroska,webm") << "the file as the server has it";
    EXPECT_EQ(probe(out("Ocean Clip.avi")), "320x240 avi") << "the preset's size and container";
    const std::vector<std::string> log = nginx_.AccessLog();
    ASSERT_EQ(log.size(), 1u) << "the refused server never saw a request";
    EXPECT_NE(log[0].find("\"GET /media/Ocean%20Clip.mkv?token=7 HTTP/1.0\" 200"), std::string::npos) << log[0];
}

// --- A direct MP4 address converted to MP4 presets -----------------------------------

struct Mp4PresetCase {
    const char* name;
    int preset;
    const char* shortName;
    const char* size; // of the converted picture
};

void PrintTo(const Mp4PresetCase& row, std::ostream* os) { *os << row.name; }

// An MP4 file on a plain loopback web server (nginx), no page, no demo site.
class DirectMp4EndToEnd : public DownloadEndToEnd, public ::testing::WithParamInterface<Mp4PresetCase> {
protected:
    void SetUp() override {
        DownloadEndToEnd::SetUp();
        if (!test::NginxFixture::Available())
            GTEST_SKIP() << "nginx is not installed";
        std::filesystem::create_directories(nginx_.Www() + "/media");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg",
                     {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=10",
                      "-f", "lavfi", "-i", "sine=duration=2", "-shortest", "-c:v", "mpeg4", "-c:a", "aac",
                      QString::fromStdString(nginx_.Www() + "/media/Ocean & Sky.mp4")});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
            << ffmpeg.readAllStandardError().toStdString();
        port_ = test::UnusedLoopbackPort();
        ASSERT_TRUE(nginx_.Start(
            "server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + nginx_.Www() + "; }\n", {port_}))
            << nginx_.Error();
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/media/Ocean%20%26%20Sky.mp4"; }

    test::NginxFixture nginx_;
    int port_ = 0;
};

TEST_P(DirectMp4EndToEnd, ConvertedFileTakesThePresetsShortName) {
    const Mp4PresetCase& c = GetParam();
    const ToolRun run = runTool({"download", "--mode", "1", "--preset", std::to_string(c.preset), out_, address()});

    const std::string converted = out(std::string("Ocean & Sky [") + c.shortName + "].mp4");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"saved " + out("Ocean & Sky.mp4"), "saved " + converted}));
    EXPECT_EQ(probe(out("Ocean & Sky.mp4")), "320x240 mov,mp4,m4a,3gp,3g2,mj2") << "the download stays whole";
    EXPECT_EQ(probe(converted), std::string(c.size) + " mov,mp4,m4a,3gp,3g2,mj2");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Presets, DirectMp4EndToEnd,
    ::testing::Values(Mp4PresetCase{.name = "Iphone", .preset = 1, .shortName = "iPhone", .size = "480x320"},
                      Mp4PresetCase{.name = "Psp", .preset = 2, .shortName = "PSP", .size = "320x240"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- The window in this process -------------------------------------------------------

class WindowEndToEnd : public DownloadEndToEnd {
protected:
    std::unique_ptr<TfrmDownload> makeWindow(const std::vector<std::string>& entries, JobMode mode) {
        return std::make_unique<TfrmDownload>(
            nullptr, host_, converter_, entries,
            BatchOptions{.mode = mode, .outputExt = ".avi", .convertArgs = PresetArguments(kAviPreset)});
    }

    // Runs the batch; `whileRunning` every 10 ms. A minute without an end is a failure.
    static ModalResult run(TfrmDownload& window, const std::function<void()>& whileRunning = {}) {
        return test::RunModalBatch(window, whileRunning);
    }

    void SetUp() override {
        DownloadEndToEnd::SetUp();
        ASSERT_TRUE(std::filesystem::create_directories(out_));
    }

    ScriptedMessageBoxes boxes_;
    TConvertProcess converter_;
    VideoQuality quality_ = VideoQuality::Normal;
    FunctionBatchHost host_{[this] { return out_; }, [this] { return quality_; }, [] { return std::string(); }};
};

TEST_F(WindowEndToEnd, StopWhileThePageIsPolledEndsTheBatchPromptly) {
    startSite();
    auto window = makeWindow({kNoStream, kAllForms}, JobMode::Download);
    QElapsedTimer onPage, sinceClick;

    const ModalResult result = run(*window, [&] {
        if (!onPage.isValid() && window->lUrl->text().toStdString() == kNoStream)
            onPage.start();
        // Well into the poll of the page that never gives a stream.
        if (onPage.isValid() && !sinceClick.isValid() && onPage.elapsed() > 3000) {
            sinceClick.start();
            window->bStop->click();
        }
    });

    ASSERT_TRUE(sinceClick.isValid());
    EXPECT_EQ(result, ModalResult::Abort);
    EXPECT_LT(sinceClick.elapsed(), 2000) << "the window did not close promptly";
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(site_.Requests("/watch").size(), 1u) << "no later entry may start";
    EXPECT_TRUE(site_.Requests("/videoplayback").empty());
}

} // namespace
} // namespace clipvane
