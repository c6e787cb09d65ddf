// `clipvane-tool manifest` and `download` with manifest addresses, run as the
// separate program they are, against a loopback server.
#include "support/segment_server.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace clipvane {
namespace {

// status holds the exit code, or -1 when the tool did not exit normally; only standard output is
// kept.
struct ToolRun {
    int status = -1;
    std::string out;
};

ToolRun runTool(const QStringList& args) {
    QProcess tool;
    // Removes the proxy variables so the tool's requests reach the loopback server directly rather
    // than through a proxy set in the environment. The run is waited for at most 60 seconds.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
        environment.remove(name);
    tool.setProcessEnvironment(environment);
    tool.start(QString(CLIPVANE_BIN_DIR) + "/clipvane-tool", args);
    tool.waitForFinished(60000);
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            tool.readAllStandardOutput().toStdString()};
}

class ManifestToolTest : public ::testing::Test {
protected:
    // high.m3u8 is two ranges of one file, 100 bytes from offset 0 and then 50 bytes following on,
    // so the plan reports 2 parts, 4 seconds and 150 bytes. sound.m3u8 has no ranges and its bytes
    // print as -1. drm.m3u8 uses a SAMPLE-AES key.
    void SetUp() override {
        server_.Put("/v/master.m3u8",
                    "#EXTM3U\n"
                    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",DEFAULT=YES,URI=\"sound.m3u8\"\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=640x360,AUDIO=\"a\"\nlow.m3u8\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,AUDIO=\"a\"\nhigh.m3u8\n");
        server_.Put("/v/high.m3u8", "#EXTM3U\n#EXT-X-BYTERANGE:100@0\n#EXTINF:2,\nall.ts\n#EXT-X-BYTERANGE:50\n"
                                    "#EXTINF:2,\nall.ts\n#EXT-X-ENDLIST\n");
        server_.Put("/v/sound.m3u8", "#EXTM3U\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n");
        server_.Put("/v/drm.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n#EXTINF:2,\na.ts\n");
    }
    test::SegmentServer server_;
};

TEST_F(ManifestToolTest, ListsVariantsRenditionsAndWhatEachQualityTakes) {
    // Quality 2 is HD720p and takes the 720-line variant. With only 360 and 720 lines on offer,
    // Normal and HQ take 360 and the two higher qualities take 720.
    const ToolRun run = runTool({"manifest", "--quality", "2", QString::fromStdString(server_.Url("/v/master.m3u8"))});
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string base = server_.Url("/v/");
    EXPECT_EQ(run.out, "address " + server_.Url("/v/master.m3u8") +
                           "\n"
                           "type hls-master\n"
                           "variant 0 bandwidth=500000 resolution=640x360 codecs= audio=a " +
                           base +
                           "low.m3u8\n"
                           "variant 1 bandwidth=3000000 resolution=1280x720 codecs= audio=a " +
                           base +
                           "high.m3u8\n"
                           "audio 0 group=a name=Main default " +
                           base +
                           "sound.m3u8\n"
                           "quality 0 Normal variant 0 audio 0\n"
                           "quality 1 HQ variant 0 audio 0\n"
                           "quality 2 HD720p variant 1 audio 0\n"
                           "quality 3 HD1080p variant 1 audio 0\n"
                           "quality 4 BestAvailable variant 1 audio 0\n"
                           "plan 1280x720 3000000 bit/s, audio Main\n"
                           "video parts=2 seconds=4 bytes=150\n"
                           "audio parts=1 seconds=2 bytes=-1\n");
    EXPECT_EQ(server_.Requests("/v/low.m3u8"), 0) << "only the chosen variant's playlist is fetched";
}

TEST_F(ManifestToolTest, FailuresAndWrongUsage) {
    const ToolRun drm = runTool({"manifest", QString::fromStdString(server_.Url("/v/drm.m3u8"))});
    // A manifest failure exits with 1 and prints its reason. Wrong usage, such as a quality number
    // beyond 4 or no address at all, exits with 2.
    EXPECT_EQ(drm.status, 1);
    EXPECT_EQ(drm.out, "error the stream is protected (DRM)\n");
    EXPECT_EQ(runTool({"manifest", "--quality", "5", "http://h/x.m3u8"}).status, 2);
    EXPECT_EQ(runTool({"manifest"}).status, 2);
}

TEST_F(ManifestToolTest, DownloadNamesTheFailedManifestAndExitsOne) {
    QTemporaryDir out;
    const std::string address = server_.Url("/v/drm.m3u8");
    // download reports the address and the reason on standard output and leaves the output
    // directory without files.
    const ToolRun run = runTool({"download", out.path(), QString::fromStdString(address)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Unable download " + address + " (the stream is protected (DRM))\n");
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
}

} // namespace
} // namespace clipvane
