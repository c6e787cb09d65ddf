// The runner with every stream of the demo site (its HLS and DASH forms on
// the site's own loopback address, made once per build by ffmpeg): what the
// joined file holds at each quality by ffprobe, the failure line of a
// protected stream, the AES-128 result against what openssl decrypts, and
// the site's live playlist as a live player would see it. No browser engine:
// manifest addresses go straight to the runner.
#include "jobs/batch_runner.h"

#include "batch_runner_fixture.h"
#include "convert/media_check.h"
#include "jobs/manifest/hls_playlist.h"
#include "jobs/manifest/manifest_loader.h"
#include "jobs/manifest/segment_fetcher.h"
#include "net/http/http_cli.h"
#include "support/demo_site_fixture.h"
#include "support/picture_size.h"
#include "support/pump.h"
#include "support/run_batch.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace clipvane::test {
namespace {

struct Site {
    DemoSiteFixture site;
    bool ready = false;
    std::string error;

    Site() {
        if (site.Start())
            ready = true;
        else
            error = "demo site: " + site.Error();
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(site.port()) + path; }
};

Site& TheSite() {
    static Site site;
    return site;
}

// The length of every demo stream, in seconds.
constexpr double kStreamSeconds = 6.0;

class DemoStreamTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        if (!TheSite().ready)
            GTEST_SKIP() << TheSite().error;
    }

    // One batch of `address` alone at `quality`, downloads checked by ffprobe.
    std::vector<std::string> download(const std::string& address, VideoQuality quality) {
        boxes_.shown.clear();
        quality_ = quality;
        checkDownloads_ = true;
        auto runner = makeRunner({address}, JobMode::Download, {});
        EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);
        return runner->Summary().savedFiles;
    }
};

// One stream of the site at one quality: the file it gives and its picture
// height, or the failure line's detail.
struct StreamCase {
    const char* name;
    std::string path;
    VideoQuality quality = VideoQuality::Normal;
    std::string saved = {};   // the file's name in the output folder; empty when the entry fails
    std::string picture = {}; // its picture size (ffprobe)
    std::string failure = {};
};

void PrintTo(const StreamCase& row, std::ostream* os) { *os << row.name; }

class DemoStreamFormTest : public DemoStreamTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DemoStreamFormTest, DownloadsIntoOnePlayableFileWithPictureAndSound) {
    const StreamCase& c = GetParam();
    const std::string address = TheSite().Url(c.path);
    const std::vector<std::string> saved = download(address, c.quality);

    if (c.saved.empty()) {
        EXPECT_EQ(failureLines(), std::vector<std::string>{"Unable download " + address + " (" + c.failure + ")"});
        EXPECT_TRUE(saved.empty());
        EXPECT_TRUE(namesIn(out_).empty()) << "nothing is left of a refused stream";
        return;
    }
    EXPECT_TRUE(failureLines().empty()) << failureLines().front();
    const std::string file = out_ + "/" + c.saved;
    ASSERT_EQ(saved, std::vector<std::string>{file});
    EXPECT_EQ(namesIn(out_), std::vector<std::string>{c.saved}) << "no temporary file left";
    const MediaCheck check = ProbeMedia(file);
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.facts.videoStreams, 1);
    EXPECT_EQ(check.facts.audioStreams, 1);
    EXPECT_NEAR(check.facts.durationSeconds, kStreamSeconds, 0.5);
    EXPECT_EQ(PictureSize(file), c.picture);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Site, DemoStreamFormTest, ::testing::Values(
    StreamCase{.name = "HlsMasterNormal", .path = "/streams/hls/master.m3u8", .quality = VideoQuality::Normal,
               .saved = "master.mp4", .picture = "640x360"},
    StreamCase{.name = "HlsMasterHqTakesAtMost480", .path = "/streams/hls/master.m3u8", .quality = VideoQuality::HQ,
               .saved = "master.mp4", .picture = "640x360"},
    StreamCase{.name = "HlsMasterHd720", .path = "/streams/hls/master.m3u8", .quality = VideoQuality::HD720p,
               .saved = "master.mp4", .picture = "1280x720"},
    StreamCase{.name = "HlsMasterBest", .path = "/streams/hls/master.m3u8", .quality = VideoQuality::BestAvailable,
               .saved = "master.mp4", .picture = "1920x1080"},
    StreamCase{.name = "HlsFragmentedMp4WithInitSection", .path = "/streams/fmp4/master.m3u8",
               .quality = VideoQuality::BestAvailable, .saved = "master.mp4", .picture = "1280x720"},
    StreamCase{.name = "HlsByteRangesOfOneFile", .path = "/streams/byterange/index.m3u8",
               .saved = "index.mp4", .picture = "640x360"},
    StreamCase{.name = "HlsAes128ExplicitIvsAndAKeyChange", .path = "/streams/aes/iv.m3u8",
               .saved = "iv.mp4", .picture = "640x360"},
    StreamCase{.name = "HlsAes128SequenceNumberIv", .path = "/streams/aes/sequence.m3u8",
               .saved = "sequence.mp4", .picture = "640x360"},
    StreamCase{.name = "DashTemplateTimelineNormal", .path = "/streams/dash/timeline.mpd",
               .quality = VideoQuality::Normal, .saved = "timeline.mp4", .picture = "640x360"},
    StreamCase{.name = "DashTemplateTimelineBest", .path = "/streams/dash/timeline.mpd",
               .quality = VideoQuality::BestAvailable, .saved = "timeline.mp4", .picture = "1280x720"},
    StreamCase{.name = "DashSegmentList", .path = "/streams/dash/list.mpd", .quality = VideoQuality::HD720p,
               .saved = "list.mp4", .picture = "1280x720"},
    StreamCase{.name = "DashProtected", .path = "/streams/dash/protected.mpd",
               .failure = "the stream is protected (DRM)"}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- AES-128 ------------------------------------------------------------------------

std::string toHex(const std::uint8_t* bytes, std::size_t size) {
    std::string hex;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        hex += digits;
    }
    return hex;
}

// Runs a program to its end; its standard output, or "" with `ok` false.
std::string runProgram(const QString& program, const QStringList& args, bool& ok) {
    QProcess process;
    process.start(program, args);
    ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return ok ? process.readAllStandardOutput().toStdString() : std::string();
}

// One segment of an AES-128 playlist as the playlist's text names it, read
// here apart from the program's reader: its address and IV in hex.
struct EncryptedSegment {
    std::string path;
    std::string ivHex;
};

// The segments of one of the site's AES-128 playlists (one key, the IV
// given on the key line or else the media sequence number), and the key's path.
std::vector<EncryptedSegment> encryptedSegments(const std::string& playlistPath, std::string& keyPath) {
    const std::string folder = playlistPath.substr(0, playlistPath.rfind('/') + 1);
    std::vector<EncryptedSegment> segments;
    std::istringstream text(TheSite().site.Get(playlistPath).body);
    std::int64_t sequence = 0;
    std::string explicitIv;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0) {
            sequence = std::stoll(line.substr(22));
        } else if (line.rfind("#EXT-X-KEY:", 0) == 0) {
            const std::size_t uri = line.find("URI=\"") + 5;
            keyPath = folder + line.substr(uri, line.find('"', uri) - uri);
            const std::size_t iv = line.find("IV=0x");
            explicitIv = iv == std::string::npos ? std::string() : line.substr(iv + 5, 32);
        } else if (!line.empty() && line[0] != '#') {
            char number[33];
            std::snprintf(number, sizeof number, "%032llx", static_cast<unsigned long long>(sequence++));
            segments.push_back({folder + line, explicitIv.empty() ? std::string(number) : explicitIv});
        }
    }
    return segments;
}

// The segments of an encrypted playlist of the site, each decrypted by
// `openssl enc -d`, joined.
std::string opensslDecrypted(const std::string& playlistPath, const std::string& folder) {
    std::string keyPath;
    const std::vector<EncryptedSegment> segments = encryptedSegments(playlistPath, keyPath);
    EXPECT_FALSE(segments.empty());
    const DemoSiteFixture::Answer key = TheSite().site.Get(keyPath);
    EXPECT_EQ(key.body.size(), 16u) << keyPath;
    const QString keyHex =
        QString::fromStdString(toHex(reinterpret_cast<const std::uint8_t*>(key.body.data()), key.body.size()));
    std::string joined;
    for (const EncryptedSegment& segment : segments) {
        const std::string encrypted = folder + "/encrypted.ts";
        {
            const DemoSiteFixture::Answer answer = TheSite().site.Get(segment.path);
            EXPECT_EQ(answer.status, 200) << segment.path;
            std::ofstream out(encrypted, std::ios::binary);
            out << answer.body;
        }
        bool ok = false;
        joined += runProgram("openssl",
                             {"enc", "-d", "-aes-128-cbc", "-K", keyHex, "-iv", QString::fromStdString(segment.ivHex),
                              "-in", QString::fromStdString(encrypted)},
                             ok);
        EXPECT_TRUE(ok) << "openssl could not decrypt " << segment.path;
    }
    return joined;
}

// Stands in for ffmpeg: keeps a copy of every input (the fetcher's tracks,
// decrypted and joined in order, read to their end) in the folder named by
// CLIPVANE_KEEP_INPUTS, then runs the real ffmpeg on the copies.
const char* const kKeepingFfmpeg = "#!/bin/sh\n"
                                   "count=$#\n"
                                   "previous=\n"
                                   "for argument in \"$@\"; do\n"
                                   "  if [ \"$previous\" = -i ]; then\n"
                                   "    kept=\"$CLIPVANE_KEEP_INPUTS/input-$#\"\n"
                                   "    cat -- \"$argument\" > \"$kept\" || exit 1\n"
                                   "    set -- \"$@\" \"$kept\"\n"
                                   "  else\n"
                                   "    set -- \"$@\" \"$argument\"\n"
                                   "  fi\n"
                                   "  previous=$argument\n"
                                   "done\n"
                                   "shift \"$count\"\n"
                                   "exec ffmpeg \"$@\"\n";

// The program's reader, choice and fetcher against the site's AES-128
// playlists: the track the fetcher decrypted and joined, byte for byte, is
// what openssl decrypts of the same segments with the key and IVs the
// playlist's text gives (explicit ones with a key change, and sequence numbers).
TEST_F(DemoStreamTest, Aes128TrackIsWhatOpensslDecryptsOfTheSameSegments) {
    const std::string folder = dir_.path().toStdString();
    const std::string ffmpeg = folder + "/keeping-ffmpeg";
    {
        std::ofstream script(ffmpeg);
        script << kKeepingFfmpeg;
    }
    ASSERT_EQ(::chmod(ffmpeg.c_str(), 0755), 0);
    for (const char* name : {"iv", "sequence"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string("/streams/aes/") + name + ".m3u8";
        const std::string inputs = folder + "/inputs-" + name;
        ASSERT_TRUE(std::filesystem::create_directory(inputs));
        ScopedEnv keep("CLIPVANE_KEEP_INPUTS", inputs);

        THttpCli client;
        const LoadedManifest manifest = LoadManifest(client, TheSite().Url(path));
        ASSERT_TRUE(manifest.error.empty()) << manifest.error;
        const PlannedManifest planned = PlanManifest(client, manifest, VideoQuality::Normal);
        ASSERT_TRUE(planned.plan) << planned.error;
        ASSERT_FALSE(planned.plan->HasAudio());
        SegmentFetcher::Settings settings;
        settings.ffmpeg = ffmpeg;
        SegmentFetcher fetcher(*planned.plan, out_ + "/" + name + ".mp4", settings);
        bool finished = false, ok = false;
        QString failure;
        QObject::connect(&fetcher, &SegmentFetcher::Finished, [&](bool done, const QString& why) {
            finished = true;
            ok = done;
            failure = why;
        });
        fetcher.Start();
        ASSERT_TRUE(PumpUntil([&] { return finished; }, 60000));
        ASSERT_TRUE(ok) << failure.toStdString();

        const std::vector<std::string> kept = namesIn(inputs);
        ASSERT_EQ(kept.size(), 1u) << "one track, handed to ffmpeg";
        const std::string expected = opensslDecrypted(path, folder);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(readFile(inputs + "/" + kept[0]) == expected) << "the decrypted track differs from openssl's";
    }
}

// --- Live ---------------------------------------------------------------------------

// What a reading of the live playlist gave.
struct LiveReading {
    std::int64_t sequence = 0;
    std::vector<std::string> uris;
    bool ended = false;
};

LiveReading readLive(const DemoSiteFixture& site, const std::string& origin) {
    const DemoSiteFixture::Answer answer = site.Get("/streams/live/index.m3u8");
    EXPECT_EQ(answer.status, 200);
    HlsPlaylistReader reader(origin + "/streams/live/index.m3u8");
    reader.Feed(answer.body);
    const HlsPlaylist playlist = reader.Finish();
    EXPECT_TRUE(playlist.Ok()) << playlist.failureText;
    LiveReading reading{.sequence = playlist.media.mediaSequence, .uris = {}, .ended = playlist.media.endList};
    for (const TrackPart& part : playlist.media.track.parts)
        reading.uris.push_back(part.uri.substr(origin.size()));
    return reading;
}

// The live playlist read as a player would, with the site's clock sped up:
// a window of the newest segments, numbered on from the media sequence, that
// slides on as segments come and ends with EXT-X-ENDLIST; segments not yet
// announced are not there.
TEST(DemoLiveStreamTest, ThePlaylistGrowsSlidesAndEnds) {
    constexpr double kPaceSeconds = 0.3;
    constexpr std::size_t kLiveSegments = 12, kFirstSegments = 3, kWindow = 4;
    DemoSiteFixture site;
    ASSERT_TRUE(site.Start({"--live-pace", std::to_string(kPaceSeconds)})) << site.Error();
    const std::string origin = "http://127.0.0.1:" + std::to_string(site.port());

    const auto started = std::chrono::steady_clock::now();
    std::vector<LiveReading> readings{readLive(site, origin)};
    EXPECT_EQ(readings[0].uris,
              (std::vector<std::string>{"/streams/live/seg0.ts", "/streams/live/seg1.ts", "/streams/live/seg2.ts"}));
    EXPECT_FALSE(readings[0].ended);
    EXPECT_EQ(site.Get("/streams/live/seg3.ts").status, 404) << "a segment before its time";
    const DemoSiteFixture::Answer first = site.Get("/streams/live/seg0.ts");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body.substr(0, 1), "\x47") << "an MPEG-TS packet";

    while (!readings.back().ended && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        readings.push_back(readLive(site, origin));
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(readings.back().ended) << "the live playlist never ended";
    EXPECT_GE(took, (kLiveSegments - kFirstSegments) * kPaceSeconds - 0.1) << "it ended before its time";

    std::int64_t newest = -1;
    int grew = 0;
    for (const LiveReading& r : readings) {
        ASSERT_FALSE(r.uris.empty());
        EXPECT_LE(r.uris.size(), kWindow);
        for (std::size_t i = 0; i < r.uris.size(); ++i)
            EXPECT_EQ(r.uris[i],
                      "/streams/live/seg" + std::to_string(r.sequence + static_cast<std::int64_t>(i)) + ".ts");
        const std::int64_t last = r.sequence + static_cast<std::int64_t>(r.uris.size()) - 1;
        EXPECT_GE(last, newest) << "the playlist went back";
        grew += last > newest ? 1 : 0;
        newest = last;
    }
    EXPECT_EQ(newest, static_cast<std::int64_t>(kLiveSegments) - 1);
    EXPECT_GE(grew, 5) << "the playlist grew in steps, not at once";
    EXPECT_EQ(readings.back().sequence, static_cast<std::int64_t>(kLiveSegments - kWindow)) << "the window slid";
    EXPECT_EQ(site.Get("/streams/live/seg11.ts").status, 200);
}

} // namespace
} // namespace clipvane::test
