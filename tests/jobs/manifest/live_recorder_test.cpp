// Live recordings against a loopback server whose playlists change from one
// reading to the next (a target duration of one second, half-second
// segments that ffmpeg makes for the test), joined by the real ffmpeg.
#include "jobs/manifest/live_recorder.h"

#include "convert/media_check.h"
#include "jobs/manifest/manifest_loader.h"
#include "net/http/http_cli.h"
#include "support/pump.h"
#include "support/segment_server.h"
#include "support/ts_segments.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clipvane {
namespace {

using test::MakeTsSegments;
using test::SegmentServer;
using test::TestPatternArgs;

constexpr int kClipCount = 20; // half a second each

// Ten seconds of 160x120 picture and a tone cut into half-second MPEG-TS
// segments, made once for the program: with both streams, and apart.
class LiveClips {
public:
    static const LiveClips& Get() {
        static LiveClips clips;
        return clips;
    }
    std::vector<std::string> muxed, video, audio;

private:
    LiveClips() {
        const QStringList source = TestPatternArgs(160, 120, 10);
        const QString d = dir_.path();
        muxed = MakeTsSegments(source + QStringList{"-map", "0:v", "-map", "1:a"}, d + "/m%d.ts");
        video = MakeTsSegments(source + QStringList{"-map", "0:v"}, d + "/v%d.ts");
        audio = MakeTsSegments(source + QStringList{"-map", "1:a"}, d + "/a%d.ts");
    }
    QTemporaryDir dir_;
};

// A live media playlist at `folder`: segments `first` to `last` (numbered
// from 0, served as sN.ts), ended when `ended`.
std::string window(int first, int last, bool ended = false) {
    std::string text =
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(std::max(first, 0)) + "\n";
    for (int n = std::max(first, 0); n <= last; ++n)
        text += "#EXTINF:0.5,\ns" + std::to_string(n) + ".ts\n";
    return text + (ended ? "#EXT-X-ENDLIST\n" : "");
}

// A stream that had ten segments when first read and gets two more per
// reading (a window of ten), until all twenty are out and the list ends.
std::optional<std::string> growing(int reading) {
    const int last = std::min(9 + 2 * reading, kClipCount - 1);
    return window(last - 9, last, last == kClipCount - 1);
}

class LiveRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(out_.isValid());
        ASSERT_EQ(LiveClips::Get().muxed.size(), static_cast<std::size_t>(kClipCount)) << "ffmpeg made no segments";
        // Cut alone, the sound may end in a short twenty-first piece, which no playlist names.
        ASSERT_GE(LiveClips::Get().audio.size(), static_cast<std::size_t>(kClipCount));
    }

    // Serves `clips` as FOLDER/sN.ts (all but segment `missing`) and
    // `playlist` as FOLDER/index.m3u8, noting when each reading came.
    void serve(const std::string& folder, const std::vector<std::string>& clips, SegmentServer::Generator playlist,
               int missing = -1) {
        for (int n = 0; n < kClipCount; ++n) {
            if (n != missing)
                server_.Put(folder + "/s" + std::to_string(n) + ".ts", clips[static_cast<std::size_t>(n)]);
        }
        server_.Generate(folder + "/index.m3u8", [this, playlist](int reading) {
            std::lock_guard lock(mutex_);
            readings_.push_back(std::chrono::steady_clock::now());
            return playlist(reading);
        });
    }

    std::optional<SegmentedPlan> plan(const std::string& path) {
        THttpCli client;
        const LoadedManifest manifest = LoadManifest(client, server_.Url(path));
        EXPECT_TRUE(manifest.error.empty()) << manifest.error;
        PlannedManifest planned = PlanManifest(client, manifest, VideoQuality::BestAvailable);
        EXPECT_TRUE(planned.plan) << planned.error;
        return std::move(planned.plan);
    }

    struct Result {
        bool finished = false, ok = false;
        std::string failure;
        qint64 received = 0;
    };

    // Records until the recorder ends by itself, or until `stopWhen` says so and Stop is pressed.
    Result record(const SegmentedPlan& plan, const std::string& output,
                  const std::function<bool()>& stopWhen = nullptr) {
        SegmentFetcher::Settings settings;
        settings.retryPauseMs = 20;
        LiveRecorder recorder(plan, output, settings);
        Result r;
        QObject::connect(&recorder, &LiveRecorder::Finished, [&](bool ok, const QString& failure) {
            EXPECT_FALSE(r.finished) << "Finished twice";
            r.finished = true;
            r.ok = ok;
            r.failure = failure.toStdString();
        });
        QObject::connect(&recorder, &LiveRecorder::Progress, [&](qint64 received, qint64 total) {
            EXPECT_GE(received, r.received);
            EXPECT_EQ(total, received) << "a recording has no known end";
            r.received = received;
        });
        recorder.Start();
        EXPECT_FALSE(r.finished) << "never from inside Start";
        bool stopped = false;
        EXPECT_TRUE(test::PumpUntil(
            [&] {
                if (stopWhen && !stopped && !r.finished && stopWhen()) {
                    stopped = true;
                    recorder.Stop();
                    EXPECT_FALSE(r.finished) << "never from inside Stop";
                }
                return r.finished;
            },
            40000));
        return r;
    }

    std::string path(const std::string& name) const { return out_.path().toStdString() + "/" + name; }
    QStringList leftovers() const { return QDir(out_.path()).entryList(QDir::Files); }

    QTemporaryDir out_;
    SegmentServer server_;
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> readings_;
};

TEST_F(LiveRecorderTest, RecordsFromTheNewestSegmentsUntilTheListEnds) {
    serve("/live", LiveClips::Get().muxed, growing);
    const auto live = plan("/live/index.m3u8");
    ASSERT_TRUE(live && live->live);
    ASSERT_EQ(live->video.parts.front().number, 4) << "three target durations before the end";

    const Result r = record(*live, path("live.mp4"));
    ASSERT_TRUE(r.ok) << r.failure;
    const MediaCheck check = ProbeMedia(path("live.mp4"));
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.facts.videoStreams, 1);
    EXPECT_EQ(check.facts.audioStreams, 1);
    EXPECT_NEAR(check.facts.durationSeconds, 8.0, 0.3) << "segments 4 to 19";
    EXPECT_EQ(server_.Requests("/live/s3.ts"), 0);
    for (int n = 4; n < kClipCount; ++n)
        EXPECT_EQ(server_.Requests("/live/s" + std::to_string(n) + ".ts"), 1) << "segment " << n;
    EXPECT_EQ(leftovers(), QStringList{"live.mp4"});
    // One reading per target duration while each brings something new, none after the end.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(readings_.size(), 6u);
    for (std::size_t i = 1; i < readings_.size(); ++i)
        EXPECT_GE(readings_[i] - readings_[i - 1], std::chrono::milliseconds(900)) << "reading " << i;
}

TEST_F(LiveRecorderTest, SeparateSoundKeepsInStepWithThePicture) {
    serve("/v", LiveClips::Get().video, growing);
    serve("/a", LiveClips::Get().audio, growing);
    server_.Put("/master.m3u8",
                "#EXTM3U\n"
                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Main\",DEFAULT=YES,URI=\"a/index.m3u8\"\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120,"
                "CODECS=\"avc1.42c00d,mp4a.40.2\",AUDIO=\"aud\"\nv/index.m3u8\n");
    const auto live = plan("/master.m3u8");
    ASSERT_TRUE(live && live->live);
    EXPECT_EQ(live->live->audioPlaylist, server_.Url("/a/index.m3u8"));
    EXPECT_EQ(live->audio.parts.front().number, live->video.parts.front().number) << "both start together";

    const Result r = record(*live, path("both.mp4"));
    ASSERT_TRUE(r.ok) << r.failure;
    const MediaCheck check = ProbeMedia(path("both.mp4"));
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.facts.videoStreams, 1);
    EXPECT_EQ(check.facts.audioStreams, 1);
    EXPECT_NEAR(check.facts.durationSeconds, 8.0, 0.3);
    EXPECT_EQ(server_.Requests("/a/s19.ts"), 1);
    EXPECT_EQ(server_.Requests("/v/s19.ts"), 1);
}

struct EndingCase {
    const char* name;
    SegmentServer::Generator playlist;
    bool ok;
    std::string failure;      // when !ok, after the playlist's address where one is named
    double seconds;           // the recording's duration when ok
    std::vector<int> fetched; // segments that must have been fetched
    std::vector<int> notFetched;
};

class LiveEndingTest : public LiveRecorderTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(LiveEndingTest, EndsWithWhatWasRecorded) {
    const EndingCase& c = GetParam();
    serve("/live", LiveClips::Get().muxed, c.playlist);
    const auto live = plan("/live/index.m3u8");
    ASSERT_TRUE(live && live->live);

    const Result r = record(*live, path("live.mp4"));
    ASSERT_EQ(r.ok, c.ok) << r.failure;
    if (!c.ok) {
        std::string expected = c.failure;
        const std::size_t at = expected.find("URL");
        if (at != std::string::npos)
            expected.replace(at, 3, server_.Url("/live/index.m3u8"));
        EXPECT_EQ(r.failure, expected);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();
        return;
    }
    const MediaCheck check = ProbeMedia(path("live.mp4"));
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.facts.videoStreams, 1);
    EXPECT_NEAR(check.facts.durationSeconds, c.seconds, 0.3);
    for (int n : c.fetched)
        EXPECT_EQ(server_.Requests("/live/s" + std::to_string(n) + ".ts"), 1) << "segment " << n;
    for (int n : c.notFetched)
        EXPECT_EQ(server_.Requests("/live/s" + std::to_string(n) + ".ts"), 0) << "segment " << n;
    EXPECT_EQ(leftovers(), QStringList{"live.mp4"});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Endings, LiveEndingTest, ::testing::Values(
    EndingCase{.name = "APlaylistThatCannotBeReadAgain",
               .playlist = [](int reading) { return reading == 0 ? window(0, 9) : std::optional<std::string>(); },
               .ok = true, .failure = {}, .seconds = 3.0, .fetched = {4, 9}, .notFetched = {3}},
    EndingCase{.name = "APlaylistThatStopsGrowing",
               .playlist = [](int) { return window(0, 9); },
               .ok = true, .failure = {}, .seconds = 3.0, .fetched = {4, 9}, .notFetched = {3}},
    EndingCase{.name = "SequenceNumbersThatGoBack",
               .playlist = [](int reading) { return reading == 0 ? window(10, 19) : window(0, 5); },
               .ok = true, .failure = {}, .seconds = 3.0, .fetched = {14, 19}, .notFetched = {0, 5}},
    EndingCase{.name = "AGapIsRecordedAndTheRecordingGoesOn",
               .playlist = [](int reading) { return reading == 0 ? window(0, 5) : window(12, 19, true); },
               .ok = true, .failure = {}, .seconds = 10.0, .fetched = {0, 5, 12, 19}, .notFetched = {6, 11}},
    EndingCase{.name = "NothingRecordedBeforeThePlaylistWentAway",
               .playlist = [](int reading) { return reading == 0 ? window(0, -1) : std::optional<std::string>(); },
               .ok = false, .failure = "the live playlist could not be read again: URL: 404 Not Found",
               .seconds = 0, .fetched = {}, .notFetched = {}},
    EndingCase{.name = "AnEmptyStreamThatEnds",
               .playlist = [](int reading) { return window(0, -1, reading > 0); },
               .ok = false, .failure = "the live stream ended before a segment was recorded",
               .seconds = 0, .fetched = {}, .notFetched = {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(LiveRecorderTest, ASegmentGoneFromTheServerIsAGapNotTheEndOfTheRecording) {
    serve("/live", LiveClips::Get().muxed, growing, 12);
    const auto live = plan("/live/index.m3u8");
    ASSERT_TRUE(live && live->live);

    const Result r = record(*live, path("live.mp4"));
    ASSERT_TRUE(r.ok) << r.failure;
    const MediaCheck check = ProbeMedia(path("live.mp4"));
    ASSERT_TRUE(check.ok) << check.reason;
    // Segments 4 to 19 but the one the server no longer had.
    EXPECT_NEAR(check.facts.durationSeconds, 8.0, 0.3) << "the picture's clock runs on over the gap";
    EXPECT_EQ(server_.Requests("/live/s12.ts"), 1) << "a 404 is not tried again";
    EXPECT_EQ(server_.Requests("/live/s19.ts"), 1) << "the recording went on to the end";
    EXPECT_EQ(leftovers(), QStringList{"live.mp4"});
}

TEST_F(LiveRecorderTest, StopKeepsWhatWasWrittenAndDropsWhatWasOnItsWay) {
    serve("/live", LiveClips::Get().muxed, [](int reading) { return window(0, 9 + reading); }); // never ends
    const auto live = plan("/live/index.m3u8");
    ASSERT_TRUE(live);
    const Result r = record(*live, path("kept.mp4"), [&] { return server_.Requests("/live/index.m3u8") >= 3; });
    ASSERT_TRUE(r.ok) << r.failure;
    const MediaCheck check = ProbeMedia(path("kept.mp4"));
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_GE(check.facts.durationSeconds, 2.7) << "at least the segments of the first reading";
    EXPECT_EQ(leftovers(), QStringList{"kept.mp4"}) << "no track file stays";
}

TEST_F(LiveRecorderTest, StopBeforeAnySegmentKeepsNothing) {
    serve("/live", LiveClips::Get().muxed, [](int reading) { return window(0, 9 + reading); });
    const auto live = plan("/live/index.m3u8");
    ASSERT_TRUE(live);
    server_.SetDelayMs(3000); // no segment arrives before Stop
    const Result r = record(*live, path("none.mp4"), [] { return true; });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, "stopped");
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();
}

// `clipvane-tool download` records a live address until the list ends, and a
// SIGINT or SIGTERM to it ends the recording and keeps the file.
struct ToolCase {
    const char* name;
    SegmentServer::Generator playlist;
    int signal; // sent once the playlist was read three times; 0: none
    int status;
};

class LiveToolTest : public LiveRecorderTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(LiveToolTest, TheRecordingIsSavedAndNamed) {
    const ToolCase& c = GetParam();
    serve("/live", LiveClips::Get().muxed, c.playlist);
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"})
        environment.remove(name);
    tool.setProcessEnvironment(environment);
    tool.start(QString(CLIPVANE_BIN_DIR) + "/clipvane-tool",
               {"download", out_.path(), QString::fromStdString(server_.Url("/live/index.m3u8"))});
    ASSERT_TRUE(tool.waitForStarted());
    if (c.signal != 0) {
        ASSERT_TRUE(test::PumpUntil([&] { return server_.Requests("/live/index.m3u8") >= 3; }, 30000));
        ::kill(static_cast<pid_t>(tool.processId()), c.signal);
    }
    ASSERT_TRUE(tool.waitForFinished(60000));
    const std::string saved = path("index.mp4");
    EXPECT_EQ(tool.exitCode(), c.status);
    EXPECT_EQ(tool.readAllStandardOutput().toStdString(), "saved " + saved + "\n");
    const MediaCheck check = ProbeMedia(saved);
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.facts.videoStreams, 1);
    EXPECT_EQ(check.facts.audioStreams, 1);
    EXPECT_EQ(leftovers(), QStringList{"index.mp4"});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Tool, LiveToolTest, ::testing::Values(
    // A stopped batch exits with 1, as any Stop of the tool does; the recording is kept all the same.
    ToolCase{.name = "UntilTheListEnds", .playlist = growing, .signal = 0, .status = 0},
    ToolCase{.name = "UntilSigint", .playlist = [](int reading) { return window(0, 9 + reading); },
             .signal = SIGINT, .status = 1},
    ToolCase{.name = "UntilSigterm", .playlist = [](int reading) { return window(0, 9 + reading); },
             .signal = SIGTERM, .status = 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace clipvane
