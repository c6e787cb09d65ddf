// The segment fetcher against a loopback server, with segments that ffmpeg
// makes for the test: plain, encrypted, byte ranges, video and audio apart,
// failing requests.
#include "jobs/manifest/segment_fetcher.h"

#include "common/partial_file.h"
#include "jobs/manifest/manifest_loader.h"
#include "jobs/manifest/segment_resume.h"
#include "net/http/http_cli.h"
#include "segment_test_support.h"
#include "support/pump.h"
#include "support/segment_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace clipvane {
namespace {

using namespace test_segments;

// Spreads failures over the segments to test retrying under load. Segments 0, 7, 14 and so on
// answer with an error once, segment 3 is cut off in its body once, and a 30 ms delay per answer
// keeps several requests open together. Each such segment must be asked for exactly twice and an
// untouched one once, and the output must still be the whole clip with video and audio.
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
    // The bound shows that connections are reused across segments rather than opened anew for
    // each.
    EXPECT_LE(server_.Connections(), kDefaultSegmentConnections + 2) << "connections are kept for later segments";
    EXPECT_EQ(leftovers(), QStringList{"out.mp4"}) << "no temporary file stays";
}

TEST_F(SegmentFetcherTest, TheWholeIsNeverShownAsArrivedBeforeItHas) {
    // Fewer parts than connections, all on their way at once on a slow line:
    // nothing is done yet, but the answers say how large the parts are.
    std::vector<std::string> clips(Clips::Get().muxed.begin(), Clips::Get().muxed.begin() + 4);
    // whole is the sum of the four clip sizes, the value received reaches once everything has
    // arrived.
    std::int64_t whole = 0;
    for (const std::string& clip : clips)
        whole += static_cast<std::int64_t>(clip.size());
    SegmentedPlan plan;
    plan.video = serve(clips, "slow");
    // Pausing inside each body keeps all four parts in flight together, so reports come while
    // received is still below whole.
    server_.SetBodyPauseMs(400);
    const Result r = fetch(plan, path("slow.mp4"));
    ASSERT_TRUE(r.ok) << r.failure;
    for (const auto& [received, total] : r.reports) {
        // A negative total counts as not yet known and is skipped. A known total must stay above
        // received until the end, so progress never shows complete too early.
        if (received < whole && total >= 0) {
            EXPECT_GT(total, received) << "the bar stood at its end while parts were still coming";
        }
    }
    EXPECT_TRUE(r.totalAhead);
}

TEST_F(SegmentFetcherTest, Aes128SegmentsGiveWhatOpensslDecrypts) {
    // The key is the bytes 0 to 15, given to openssl as keyHex and served as raw bytes.
    const std::string keyHex = "000102030405060708090a0b0c0d0e0f";
    std::string key;
    for (int i = 0; i < 16; ++i)
        key.push_back(static_cast<char>(i));
    server_.Put("/key.bin", key);
    const std::vector<std::string>& clips = Clips::Get().muxed;
    std::vector<std::string> encrypted, decrypted;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        char iv[33];
        // Each clip gets a 128-bit IV of i + 40 written as 32 hex digits, so clip 0 uses ...0028.
        // openssl enc with -K and -iv uses that key and IV as given, with its default padding.
        // Decrypting the result gives the reference bytes that the fetcher's output is compared
        // against.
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
    // Each part gets the IV its clip was encrypted with. The number is raised by the same 40, and
    // iv, zeroed first, takes the number in its last byte, the low byte of a big-endian 128-bit
    // sequence number.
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
    // The last progress report must show as many bytes received as the total.
    EXPECT_EQ(r.lastReceived, r.lastTotal);
}

TEST_F(SegmentFetcherTest, ASegmentThatKeepsFailingEndsWithItsNumberAndALaterFetchGoesOnAfterIt) {
    SegmentedPlan plan;
    plan.video = serve(Clips::Get().muxed, "m");
    // Part 4 points at a path the server does not have, so its request answers 404.
    plan.video.parts[4].uri = server_.Url("/missing.ts");
    // One connection: the parts before the failing one are surely written
    // when it fails (with more, they may still be on their way, and those
    // are fetched again).
    SegmentFetcher::Settings oneAtATime;
    oneAtATime.connections = 1;
    const Result r = fetch(plan, path("out.mp4"), oneAtATime);
    EXPECT_FALSE(r.ok);
    // The failure names the part's index, its track and the HTTP status.
    EXPECT_EQ(r.failure, "segment 4 (video): 404 Not Found");
    EXPECT_EQ(server_.Requests("/missing.ts"), 1) << "a 404 is not retried";
    EXPECT_TRUE(onlyPartialFiles()) << leftovers().join(",").toStdString();

    // The segment is there now: the parts before it are not fetched again.
    server_.Put("/missing.ts", Clips::Get().muxed[4]);
    // The second fetch uses the default settings with more connections, yet parts 0 to 3 are still
    // not asked for again and the missing part is asked for once more.
    const Result again = fetch(plan, path("out.mp4"));
    ASSERT_TRUE(again.ok) << again.failure;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(server_.Requests("/m-" + std::to_string(i) + ".ts"), 1) << i;
    EXPECT_EQ(server_.Requests("/missing.ts"), 2);
    EXPECT_EQ(probe(path("out.mp4")).types, "video audio");
    EXPECT_EQ(leftovers(), QStringList{"out.mp4"}) << "the track files go once the file is whole";
}

TEST_F(SegmentFetcherTest, AWrongKeyLengthFailsInsteadOfWritingGarbage) {
    // A 10-byte key is served for part 2 alone; the other parts stay unencrypted.
    server_.Put("/short.key", "0123456789");
    SegmentedPlan plan;
    plan.video = serve(Clips::Get().muxed, "m");
    plan.video.parts[2].key.method = KeyMethod::Aes128;
    plan.video.parts[2].key.keyUri = server_.Url("/short.key");
    const Result r = fetch(plan, path("out.mp4"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.failure.find("not 16 bytes"), std::string::npos) << r.failure;
    EXPECT_TRUE(onlyPartialFiles()) << leftovers().join(",").toStdString();
}

// A fetch stopped in the middle, then taken up by another fetcher of the
// same entry: the same file as an uninterrupted fetch, and only the parts not
// yet in the track files fetched again.
class SegmentResumeTest : public SegmentFetcherTest {
protected:
    // Fetches the whole plan once, without delay, into whole.mp4 as the byte-for-byte reference,
    // and keeps the request counts in base_. Later counts minus base_ then give what the stopped
    // and resumed fetches asked for. The settings then name an entry, which together with the
    // output path locates the track files and the record, and use two connections.
    void SetUp() override {
        SegmentFetcherTest::SetUp();
        plan_.video = serve(Clips::Get().video, "v");
        plan_.audio = serve(Clips::Get().audio, "a");
        const Result whole = fetch(plan_, path("whole.mp4"));
        ASSERT_TRUE(whole.ok) << whole.failure;
        base_ = requestsOf(plan_);
        settings_.entryKey = "http://example.test/show.m3u8";
        settings_.connections = 2;
        server_.SetDelayMs(40); // a middle to stop in
    }
    // Gives where the fetcher keeps a track's file and its record for this output and entry; the
    // damage cases below edit these files directly.
    std::string trackPath(TrackFile track) const {
        return SegmentTrackPath(path("out.mp4").toStdString(), settings_.entryKey, track);
    }
    std::string recordPath() const { return SegmentRecordPath(path("out.mp4").toStdString(), settings_.entryKey); }

    SegmentedPlan plan_;
    SegmentFetcher::Settings settings_;
    std::vector<int> base_; // the requests of the uninterrupted fetch
};

struct StopCase {
    const char* name;
    std::size_t stopAfter; // parts written before the stop
};

class StoppedFetchTest : public SegmentResumeTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedFetchTest, GoesOnWithOnlyTheMissingParts) {
    // fetchAndStop returns how many parts were kept, at least stopAfter and fewer than the plan
    // holds; the stopped fetch leaves no output file.
    const std::size_t kept = fetchAndStop(plan_, path("out.mp4"), GetParam().stopAfter, settings_);
    ASSERT_GE(kept, GetParam().stopAfter);
    ASSERT_LT(kept, plan_.video.parts.size() + plan_.audio.parts.size());
    EXPECT_FALSE(QFile::exists(path("out.mp4")));
    EXPECT_TRUE(onlyPartialFiles("whole.mp4")) << leftovers().join(",").toStdString();

    const Result r = fetch(plan_, path("out.mp4"), settings_);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(readFile(path("out.mp4")), readFile(path("whole.mp4")));
    // Over both fetches: a kept part once, a later one once more at most
    // when it was on its way at the stop.
    const std::vector<int> after = requestsOf(plan_);
    // twice counts the parts fetched a second time; with two connections the bound below allows at
    // most four.
    std::size_t twice = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const int fetches = after[i] - base_[i];
        if (i < kept)
            EXPECT_EQ(fetches, 1) << "part " << i << " of which " << kept << " were kept";
        else
            EXPECT_TRUE(fetches == 1 || fetches == 2) << "part " << i << ": " << fetches;
        twice += fetches == 2 ? 1 : 0;
    }
    EXPECT_LE(twice, 2u * static_cast<std::size_t>(settings_.connections)) << "more than were on their way";
    ASSERT_FALSE(r.reports.empty());
    EXPECT_GT(r.reports.front().first, 0) << "the parts kept count as received";
    EXPECT_EQ((QStringList{"out.mp4", "whole.mp4"}), leftovers()) << "track files and record are gone";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Points, StoppedFetchTest,
    ::testing::Values(StopCase{.name = "InTheVideo", .stopAfter = 3}, StopCase{.name = "InTheAudio", .stopAfter = 11}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

enum class Damage { OtherPlan, NoRecord, GarbageRecord, CutRecord, ShortTrackFile, RecordBeyondTheFiles };

// Names one way of spoiling what a stopped fetch left, so the next fetch must start over.
struct DamageCase {
    const char* name;
    Damage damage;
};

class StartOverTest : public SegmentResumeTest, public ::testing::WithParamInterface<DamageCase> {
protected:
    // Reads the record first, so every case starts from one the stopped fetch did write; an ASSERT
    // inside this helper leaves only the helper, not the test. Each case then makes the saved
    // state disagree with the plan or with the files.
    void damage(SegmentedPlan& plan) {
        const std::string record = recordPath();
        const std::optional<SegmentRecord> saved = LoadSegmentRecord(record);
        ASSERT_TRUE(saved);
        switch (GetParam().damage) {
        case Damage::OtherPlan: // the playlist now names another last segment
            server_.Put("/v-last.ts", Clips::Get().video.back());
            // Serves the same last clip under a new URI, so the plan no longer matches the record
            // while the output must still equal whole.mp4.
            plan.video.parts.back().uri = server_.Url("/v-last.ts");
            break;
        case Damage::NoRecord: ASSERT_TRUE(QFile::remove(QString::fromStdString(record))); break;
        case Damage::GarbageRecord: writeFile(record, std::string(300, '\xff')); break;
        // Keeps the first 60 characters of a valid record, so it stops midway.
        case Damage::CutRecord: writeFile(record, FormatSegmentRecord(*saved).substr(0, 60)); break;
        case Damage::ShortTrackFile:
            // Leaves the video file one byte shorter than the record says it holds.
            ASSERT_EQ(::truncate(trackPath(TrackFile::Video).c_str(), saved->videoBytes - 1), 0);
            break;
        case Damage::RecordBeyondTheFiles: {
            SegmentRecord more = *saved;
            // The record now claims one part and 100000 bytes more than the files have.
            more.parts += 1;
            more.videoBytes += 100000;
            writeFile(record, FormatSegmentRecord(more));
            break;
        }
        }
    }
    // Replaces the file's content with bytes, truncating what was there.
    static void writeFile(const std::string& path, const std::string& bytes) {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
};

// Stops after 4 parts, spoils the saved state on a copy of the plan, then fetches again.
// requestsOf reads the counts by the URIs of plan_, so each kept part counts twice: once before
// the stop and once after starting over.
TEST_P(StartOverTest, FetchesEverythingAgainAndStillGivesTheWholeFile) {
    const std::size_t kept = fetchAndStop(plan_, path("out.mp4"), 4, settings_);
    SegmentedPlan plan = plan_;
    damage(plan);

    const Result r = fetch(plan, path("out.mp4"), settings_);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(readFile(path("out.mp4")), readFile(path("whole.mp4")));
    const std::vector<int> after = requestsOf(plan_);
    for (std::size_t i = 0; i < kept; ++i)
        EXPECT_EQ(after[i] - base_[i], 2) << "part " << i << " was not fetched again";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Damages, StartOverTest,
    ::testing::Values(
        DamageCase{.name = "OtherPlan", .damage = Damage::OtherPlan},
        DamageCase{.name = "NoRecord", .damage = Damage::NoRecord},
        DamageCase{.name = "GarbageRecord", .damage = Damage::GarbageRecord},
        DamageCase{.name = "CutRecord", .damage = Damage::CutRecord},
        DamageCase{.name = "ShortTrackFile", .damage = Damage::ShortTrackFile},
        DamageCase{.name = "RecordBeyondTheFiles", .damage = Damage::RecordBeyondTheFiles}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(SegmentResumeTest, BytesWrittenAfterTheRecordAreCutOffBeforeGoingOn) {
    // A fetch that died between writing a part and recording it: the track
    // file is longer than the record says.
    const std::size_t kept = fetchAndStop(plan_, path("out.mp4"), 3, settings_);
    {
        // Appends 5000 bytes to the video track file beyond what the record covers. The next fetch
        // must cut them off, keep the recorded parts and give the same file as whole.mp4.
        QFile video(QString::fromStdString(trackPath(TrackFile::Video)));
        ASSERT_TRUE(video.open(QIODevice::Append));
        video.write(QByteArray(5000, 'G'));
    }
    const Result r = fetch(plan_, path("out.mp4"), settings_);
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(readFile(path("out.mp4")), readFile(path("whole.mp4")));
    const std::vector<int> after = requestsOf(plan_);
    for (std::size_t i = 0; i < kept; ++i)
        EXPECT_EQ(after[i] - base_[i], 1) << "part " << i << " was fetched again";
}

TEST_F(SegmentFetcherTest, AMasterPlaylistGivesEachQualityItsHeightWithTheSeparateSound) {
    // Builds a master playlist with one variant per clip height, all sharing the AUDIO group aud.
    // Bandwidth is height × 1000 and width is height × 16 / 9 in integers, so 720 gives 720000 and
    // 1280x720, and 1080 gives 1080000 and 1920x1080.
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
    // The sound group has two 0.5-second parts, one second in all, which the outputs' duration is
    // checked against.
    for (std::size_t i = 0; i < 2; ++i) {
        server_.Put("/hls/sound/a" + std::to_string(i) + ".ts", Clips::Get().audio[i]);
        sound += "#EXTINF:0.5,\na" + std::to_string(i) + ".ts\n";
    }
    server_.Put("/hls/sound/a.m3u8", sound + "#EXT-X-ENDLIST\n");
    server_.Put("/hls/master.m3u8", master);

    THttpCli client;
    // The query on the master's address checks that relative playlist and segment URIs resolve
    // against it.
    const LoadedManifest manifest = LoadManifest(client, server_.Url("/hls/master.m3u8?session=1"));
    ASSERT_TRUE(manifest.error.empty()) << manifest.error;
    ASSERT_EQ(manifest.type, ManifestType::Hls);
    for (const auto& [quality, height] : {std::pair{VideoQuality::HQ, 360}, std::pair{VideoQuality::HD720p, 720},
                                          std::pair{VideoQuality::BestAvailable, 1080}}) {
        // Each quality is planned from the one loaded manifest and written to q followed by its
        // quality number and .mp4.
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

// A media playlist without EXT-X-ENDLIST is planned as a live recording of that playlist.
// SAMPLE-AES keys and a dynamic MPD are refused when loading, and a missing address gives the
// server's status text.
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

// The container is .mp4 with no codecs given, with avc1 and mp4a, and with opus sound; vp09 video
// or vorbis sound makes it .mkv.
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
