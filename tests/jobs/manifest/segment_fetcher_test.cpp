// The segment fetcher against a loopback server, with segments that ffmpeg
// makes for the test: plain, encrypted, byte ranges, video and audio apart,
// failing requests.
#include "jobs/manifest/segment_fetcher.h"

#include "jobs/manifest/manifest_loader.h"
#include "net/http/http_cli.h"
#include "support/pump.h"
#include "support/segment_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace clipvane {
namespace {

using test::SegmentServer;

std::string run(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAll().toStdString();
}

std::string readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Tiny segments made once for the whole program: 8 of half a second of
// 160x120 H.264 with AAC sound in MPEG-TS, and the same picture and sound
// apart (video-only and audio-only TS).
class Clips {
public:
    static const Clips& Get() {
        static Clips clips;
        return clips;
    }
    std::vector<std::string> muxed, video, audio;
    // One second of picture at each height, for the variants of a master playlist.
    std::map<int, std::vector<std::string>> heights;

private:
    Clips() {
        dir_.setAutoRemove(true);
        const QString d = dir_.path();
        const QStringList source = {"-hide_banner",
                                    "-loglevel",
                                    "error",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc=size=160x120:rate=10",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=frequency=440:sample_rate=22050",
                                    "-t",
                                    "4",
                                    "-c:v",
                                    "libx264",
                                    "-preset",
                                    "ultrafast",
                                    "-g",
                                    "5",
                                    "-c:a",
                                    "aac",
                                    "-b:a",
                                    "32k"};
        make(source + QStringList{"-map", "0:v", "-map", "1:a"}, d + "/m%d.ts", muxed);
        make(source + QStringList{"-map", "0:v"}, d + "/v%d.ts", video);
        make(source + QStringList{"-map", "1:a"}, d + "/a%d.ts", audio);
        for (int height : {360, 720, 1080}) {
            const QString size = QString("%1x%2").arg(height * 16 / 9).arg(height);
            make({"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=5", "-t",
                  "1", "-c:v", "libx264", "-preset", "ultrafast", "-g", "5"},
                 d + QString("/h%1-%d.ts").arg(height), heights[height]);
        }
    }
    void make(const QStringList& args, const QString& pattern, std::vector<std::string>& into) {
        run("ffmpeg",
            args + QStringList{"-f", "segment", "-segment_time", "0.5", "-segment_format", "mpegts", pattern});
        for (int i = 0;; ++i) {
            const std::string bytes = readFile(QString(pattern).replace("%d", QString::number(i)));
            if (bytes.empty())
                break;
            into.push_back(bytes);
        }
    }
    QTemporaryDir dir_;
};

struct Probe {
    std::string types; // "video audio"
    double seconds = 0;
    int height = 0;
};

Probe probe(const QString& path) {
    const std::string out = run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,height:format=duration",
                                            "-of", "default=nw=1", path});
    Probe p;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line == "codec_type=video" || line == "codec_type=audio")
            p.types += (p.types.empty() ? "" : " ") + line.substr(11);
        else if (line.rfind("height=", 0) == 0)
            p.height = std::atoi(line.c_str() + 7);
        else if (line.rfind("duration=", 0) == 0)
            p.seconds = std::atof(line.c_str() + 9);
    }
    return p;
}

class SegmentFetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(out_.isValid());
        ASSERT_FALSE(Clips::Get().muxed.empty()) << "ffmpeg made no segments";
    }

    // Serves `clips` as /NAME-i.ts and returns the track of them.
    SegmentedTrack serve(const std::vector<std::string>& clips, const std::string& name) {
        SegmentedTrack track;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const std::string path = "/" + name + "-" + std::to_string(i) + ".ts";
            server_.Put(path, clips[i]);
            TrackPart part;
            part.uri = server_.Url(path);
            part.number = static_cast<std::int64_t>(i);
            part.seconds = 0.5;
            track.parts.push_back(part);
        }
        return track;
    }

    struct Result {
        bool finished = false, ok = false;
        std::string failure;
        qint64 lastReceived = 0, lastTotal = 0;
        bool totalAhead = false;                        // some report put the total above what had arrived
        std::vector<std::pair<qint64, qint64>> reports; // received, total
    };

    Result fetch(const SegmentedPlan& plan, const QString& output, SegmentFetcher::Settings settings = {}) {
        settings.retryPauseMs = 20;
        SegmentFetcher fetcher(plan, output.toStdString(), settings);
        Result r;
        QObject::connect(&fetcher, &SegmentFetcher::Finished, [&](bool ok, const QString& failure) {
            EXPECT_FALSE(r.finished) << "Finished twice";
            r.finished = true;
            r.ok = ok;
            r.failure = failure.toStdString();
        });
        QObject::connect(&fetcher, &SegmentFetcher::Progress, [&](qint64 received, qint64 total) {
            EXPECT_GE(received, r.lastReceived);
            // -1 while nothing says how large the parts are; never below what arrived.
            if (total >= 0)
                EXPECT_GE(total, received);
            else
                EXPECT_EQ(total, -1);
            r.totalAhead = r.totalAhead || total > received;
            r.reports.emplace_back(received, total);
            r.lastReceived = received;
            r.lastTotal = total;
        });
        fetcher.Start();
        EXPECT_FALSE(r.finished) << "never from inside Start";
        EXPECT_TRUE(test::PumpUntil([&] { return r.finished; }, 60000));
        return r;
    }

    QString path(const QString& name) const { return out_.path() + "/" + name; }
    QStringList leftovers() const { return QDir(out_.path()).entryList(QDir::Files); }

    QTemporaryDir out_;
    SegmentServer server_;
};

TEST_F(SegmentFetcherTest, ManyInFlightWithFailuresRetriedGiveTheWholeFile) {
    SegmentedPlan plan;
    plan.video = serve(Clips::Get().muxed, "m");
    const std::size_t count = plan.video.parts.size();
    ASSERT_GE(count, 7u);
    // Every seventh segment fails once, one more is cut off in its body.
    for (std::size_t i = 0; i < count; i += 7)
        server_.FailOnce("/m-" + std::to_string(i) + ".ts");
    server_.CutOnce("/m-3.ts");
    server_.SetDelayMs(30);

    const Result r = fetch(plan, path("out.mp4"));
    ASSERT_TRUE(r.ok) << r.failure;
    const Probe p = probe(path("out.mp4"));
    EXPECT_EQ(p.types, "video audio");
    EXPECT_NEAR(p.seconds, 4.0, 0.3);
    EXPECT_EQ(server_.Requests("/m-0.ts"), 2);
    EXPECT_EQ(server_.Requests("/m-7.ts"), 2);
    EXPECT_EQ(server_.Requests("/m-3.ts"), 2);
    EXPECT_EQ(server_.Requests("/m-1.ts"), 1);
    EXPECT_GT(server_.MostConnectionsAtOnce(), 1) << "segments fetched one at a time";
    EXPECT_TRUE(r.totalAhead) << "the estimate never ran ahead of the bytes: the bar stood at 100% throughout";
    EXPECT_LE(server_.Connections(), kDefaultSegmentConnections + 2) << "connections are kept for later segments";
    EXPECT_EQ(leftovers(), QStringList{"out.mp4"}) << "no temporary file stays";
}

TEST_F(SegmentFetcherTest, TheWholeIsNeverShownAsArrivedBeforeItHas) {
    // Fewer parts than connections, all on their way at once on a slow line:
    // nothing is done yet, but the answers say how large the parts are.
    std::vector<std::string> clips(Clips::Get().muxed.begin(), Clips::Get().muxed.begin() + 4);
    std::int64_t whole = 0;
    for (const std::string& clip : clips)
        whole += static_cast<std::int64_t>(clip.size());
    SegmentedPlan plan;
    plan.video = serve(clips, "slow");
    server_.SetBodyPauseMs(400);
    const Result r = fetch(plan, path("slow.mp4"));
    ASSERT_TRUE(r.ok) << r.failure;
    for (const auto& [received, total] : r.reports) {
        if (received < whole && total >= 0) {
            EXPECT_GT(total, received) << "the bar stood at its end while parts were still coming";
        }
    }
    EXPECT_TRUE(r.totalAhead);
}

TEST_F(SegmentFetcherTest, Aes128SegmentsGiveWhatOpensslDecrypts) {
    const std::string keyHex = "000102030405060708090a0b0c0d0e0f";
    std::string key;
    for (int i = 0; i < 16; ++i)
        key.push_back(static_cast<char>(i));
    server_.Put("/key.bin", key);
    const std::vector<std::string>& clips = Clips::Get().muxed;
    std::vector<std::string> encrypted, decrypted;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        char iv[33];
        std::snprintf(iv, sizeof iv, "%032zx", i + 40);
        QFile plain(path("plain.ts"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.write(clips[i].data(), static_cast<qint64>(clips[i].size()));
        plain.close();
        run("openssl", {"enc", "-aes-128-cbc", "-K", QString::fromStdString(keyHex), "-iv", iv, "-in", path("plain.ts"),
                        "-out", path("enc.ts")});
        encrypted.push_back(readFile(path("enc.ts")));
        run("openssl", {"enc", "-d", "-aes-128-cbc", "-K", QString::fromStdString(keyHex), "-iv", iv, "-in",
                        path("enc.ts"), "-out", path("dec.ts")});
        decrypted.push_back(readFile(path("dec.ts")));
    }
    QFile::remove(path("plain.ts"));
    QFile::remove(path("enc.ts"));
    QFile::remove(path("dec.ts"));

    SegmentedPlan secret;
    secret.video = serve(encrypted, "enc");
    for (TrackPart& part : secret.video.parts) {
        part.number += 40; // the sequence-number IV
        part.key.method = KeyMethod::Aes128;
        part.key.keyUri = server_.Url("/key.bin");
        part.key.iv = {};
        part.key.iv[15] = static_cast<std::uint8_t>(part.number);
    }
    SegmentedPlan reference;
    reference.video = serve(decrypted, "dec");

    const Result a = fetch(secret, path("secret.mp4"));
    ASSERT_TRUE(a.ok) << a.failure;
    const Result b = fetch(reference, path("reference.mp4"));
    ASSERT_TRUE(b.ok) << b.failure;
    EXPECT_EQ(readFile(path("secret.mp4")), readFile(path("reference.mp4")));
    EXPECT_EQ(server_.Requests("/key.bin"), 1) << "the key is fetched once";
}

TEST_F(SegmentFetcherTest, ByteRangesOfOneFileAndSeparateAudio) {
    // The video track as ranges of one file, the sound as its own segments.
    std::string all;
    SegmentedPlan plan;
    for (const std::string& clip : Clips::Get().video) {
        TrackPart part;
        part.uri = server_.Url("/all.ts");
        part.range = {static_cast<std::int64_t>(all.size()), static_cast<std::int64_t>(clip.size())};
        part.number = static_cast<std::int64_t>(plan.video.parts.size());
        part.seconds = 0.5;
        plan.video.parts.push_back(part);
        all += clip;
    }
    server_.Put("/all.ts", all);
    plan.audio = serve(Clips::Get().audio, "a");
    plan.video.codecs = "avc1.42c00d";
    plan.audio.codecs = "mp4a.40.2";

    const Result r = fetch(plan, path("joined.mp4"));
    ASSERT_TRUE(r.ok) << r.failure;
    const Probe p = probe(path("joined.mp4"));
    EXPECT_EQ(p.types, "video audio");
    EXPECT_NEAR(p.seconds, 4.0, 0.3);
    EXPECT_EQ(r.lastReceived, r.lastTotal);
}

TEST_F(SegmentFetcherTest, ASegmentThatKeepsFailingEndsWithItsNumberAndLeavesNothing) {
    SegmentedPlan plan;
    plan.video = serve(Clips::Get().muxed, "m");
    plan.video.parts[4].uri = server_.Url("/missing.ts");
    const Result r = fetch(plan, path("out.mp4"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, "segment 4 (video): 404 Not Found");
    EXPECT_EQ(server_.Requests("/missing.ts"), 1) << "a 404 is not retried";
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();
}

TEST_F(SegmentFetcherTest, AWrongKeyLengthFailsInsteadOfWritingGarbage) {
    server_.Put("/short.key", "0123456789");
    SegmentedPlan plan;
    plan.video = serve(Clips::Get().muxed, "m");
    plan.video.parts[2].key.method = KeyMethod::Aes128;
    plan.video.parts[2].key.keyUri = server_.Url("/short.key");
    const Result r = fetch(plan, path("out.mp4"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.failure.find("not 16 bytes"), std::string::npos) << r.failure;
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(SegmentFetcherTest, AMasterPlaylistGivesEachQualityItsHeightWithTheSeparateSound) {
    std::string master =
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Main\",DEFAULT=YES,URI=\"sound/a.m3u8\"\n";
    for (const auto& [height, clips] : Clips::Get().heights) {
        const std::string name = std::to_string(height);
        std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
        for (std::size_t i = 0; i < clips.size(); ++i) {
            server_.Put("/hls/" + name + "/s" + std::to_string(i) + ".ts", clips[i]);
            media += "#EXTINF:0.5,\ns" + std::to_string(i) + ".ts\n";
        }
        server_.Put("/hls/" + name + "/index.m3u8", media + "#EXT-X-ENDLIST\n");
        master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(height * 1000) +
                  ",RESOLUTION=" + std::to_string(height * 16 / 9) + "x" + name +
                  ",CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"aud\"\n" + name + "/index.m3u8\n";
    }
    std::string sound = "#EXTM3U\n";
    for (std::size_t i = 0; i < 2; ++i) {
        server_.Put("/hls/sound/a" + std::to_string(i) + ".ts", Clips::Get().audio[i]);
        sound += "#EXTINF:0.5,\na" + std::to_string(i) + ".ts\n";
    }
    server_.Put("/hls/sound/a.m3u8", sound + "#EXT-X-ENDLIST\n");
    server_.Put("/hls/master.m3u8", master);

    THttpCli client;
    const LoadedManifest manifest = LoadManifest(client, server_.Url("/hls/master.m3u8?session=1"));
    ASSERT_TRUE(manifest.error.empty()) << manifest.error;
    ASSERT_EQ(manifest.type, ManifestType::Hls);
    for (const auto& [quality, height] : {std::pair{VideoQuality::HQ, 360}, std::pair{VideoQuality::HD720p, 720},
                                          std::pair{VideoQuality::BestAvailable, 1080}}) {
        const PlannedManifest planned = PlanManifest(client, manifest, quality);
        ASSERT_TRUE(planned.plan) << planned.error;
        ASSERT_TRUE(planned.plan->HasAudio());
        const QString output = path(QString("q%1.mp4").arg(NumberOf(quality)));
        const Result r = fetch(*planned.plan, output);
        ASSERT_TRUE(r.ok) << r.failure;
        const Probe p = probe(output);
        EXPECT_EQ(p.height, height);
        EXPECT_EQ(p.types, "video audio");
        EXPECT_NEAR(p.seconds, 1.0, 0.2);
    }
}

TEST_F(SegmentFetcherTest, ProtectedAndLiveDashAreRefusedWithTheirReasonLiveHlsIsRecorded) {
    server_.Put("/live.m3u8", "#EXTM3U\n#EXTINF:1,\na.ts\n");
    server_.Put("/drm.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\"\n#EXTINF:1,\na.ts\n");
    server_.Put("/live.mpd", "<MPD type=\"dynamic\"><Period/></MPD>");
    THttpCli client;
    const LoadedManifest live = LoadManifest(client, server_.Url("/live.m3u8"));
    const PlannedManifest recorded = PlanManifest(client, live, VideoQuality::HQ);
    ASSERT_TRUE(recorded.plan) << recorded.error;
    ASSERT_TRUE(recorded.plan->live);
    EXPECT_EQ(recorded.plan->live->videoPlaylist, server_.Url("/live.m3u8"));
    EXPECT_EQ(LoadManifest(client, server_.Url("/drm.m3u8")).error, "the stream is protected (DRM)");
    EXPECT_EQ(LoadManifest(client, server_.Url("/live.mpd")).error, "live DASH is not supported");
    EXPECT_EQ(LoadManifest(client, server_.Url("/gone.mpd")).error, "Not Found");
}

TEST(ContainerExtensionTest, Mp4UnlessACodecDoesNotFit) {
    SegmentedPlan plan;
    EXPECT_EQ(ContainerExtensionFor(plan), ".mp4");
    plan.video.codecs = "avc1.64001f,mp4a.40.2";
    EXPECT_EQ(ContainerExtensionFor(plan), ".mp4");
    plan.audio.codecs = "opus";
    EXPECT_EQ(ContainerExtensionFor(plan), ".mp4");
    plan.video.codecs = "vp09.00.10.08";
    EXPECT_EQ(ContainerExtensionFor(plan), ".mkv");
    plan.video.codecs = "avc1";
    plan.audio.codecs = "vorbis";
    EXPECT_EQ(ContainerExtensionFor(plan), ".mkv");
}

} // namespace
} // namespace clipvane
