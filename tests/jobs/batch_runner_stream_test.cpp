// The runner with manifests (HLS against a loopback segment server, real
// ffmpeg and ffprobe) and with ordinary pages, whose search is given its
// result here instead of the browser engine.
#include "jobs/batch_runner.h"

#include "batch_runner_fixture.h"
#include "common/partial_file.h"
#include "convert/media_check.h"
#include "jobs/manifest/segment_fetcher.h"
#include "jobs/manifest/segment_resume.h"
#include "support/run_batch.h"
#include "support/scripted_http_server.h"
#include "support/segment_server.h"
#include "support/ts_segments.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace clipvane::test {
namespace {

// The value of header `name` in a request recorded by the scripted server.
std::string headerOf(const std::string& request, const std::string& name) {
    // A header counts only when its line starts with "name: ", so a name inside another header's
    // value does not match. Yields the text after the colon and space, or empty when no line
    // matches.
    for (const std::string& line : RequestLines(request)) {
        if (line.rfind(name + ": ", 0) == 0)
            return line.substr(name.size() + 2);
    }
    return {};
}

int pictureHeight(const std::string& path) {
    QProcess probe;
    // "nw=1:nk=1" drops the section wrapper and the key, so the output is just the first video
    // stream's height.
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=height", "-of",
                            "default=nw=1:nk=1", QString::fromStdString(path)});
    probe.waitForFinished(20000);
    // The wait is capped at 20 s. toInt gives 0 when the output is not a number, which no height
    // expectation accepts.
    return probe.readAllStandardOutput().trimmed().toInt();
}

// Half-second MPEG-TS segments with picture and sound, made once for the
// program: a second of them at each height, and ten seconds for a live stream.
class Segments {
public:
    // A function-local static, so ffmpeg makes the segments once per program and every test shares
    // them. The QTemporaryDir member keeps the files until the program ends.
    static const Segments& Get() {
        static Segments segments;
        return segments;
    }
    std::map<int, std::vector<std::string>> byHeight;
    std::vector<std::string> live;

private:
    // Two seconds at heights 240 and 480, and ten seconds at 240 for the live playlist. At half a
    // second each, that is 20 live segments, which RunnerLiveTest checks.
    Segments() {
        for (int height : {240, 480})
            make(height, 2, QString("h%1").arg(height), byHeight[height]);
        make(240, 10, "live", live);
    }
    void make(int height, int seconds, const QString& name, std::vector<std::string>& into) {
        // The width keeps 4:3: 240 gives 320 and 480 gives 640. The file pattern is "<name>-%d.ts"
        // in the temporary folder.
        into = MakeTsSegments(TestPatternArgs(height * 4 / 3, height, seconds), dir_.path() + "/" + name + "-%d.ts");
    }
    QTemporaryDir dir_;
};

class RunnerStreamTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        // Fewer than three segments at any height means ffmpeg failed, and the case stops there.
        for (const auto& [height, segments] : Segments::Get().byHeight)
            ASSERT_GE(segments.size(), 3u) << "ffmpeg made no segments";
    }

    // A master playlist at /show/master.m3u8 with a variant per height, each
    // of its media playlists listing `repeat` rounds of that height's segments.
    std::string serveShow(int repeat = 1) {
        // Each variant gets a media playlist listing its segment files `repeat` times, but each
        // file is served only once. With repeat 40, a variant's playlist names s0 forty times.
        std::string master = "#EXTM3U\n";
        for (const auto& [height, segments] : Segments::Get().byHeight) {
            const std::string name = std::to_string(height);
            std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
            for (std::size_t i = 0; i < segments.size(); ++i)
                server_.Put("/show/" + name + "/s" + std::to_string(i) + ".ts", segments[i]);
            for (int round = 0; round < repeat; ++round) {
                for (std::size_t i = 0; i < segments.size(); ++i)
                    media += "#EXTINF:0.5,\ns" + std::to_string(i) + ".ts\n";
            }
            // EXT-X-ENDLIST marks the playlist as finished, so the runner treats the show as a
            // whole recording, not a live one.
            server_.Put("/show/" + name + "/index.m3u8", media + "#EXT-X-ENDLIST\n");
            // Bandwidth and resolution follow the height. The 480 variant reads
            // "BANDWIDTH=480000,RESOLUTION=640x480", so the quality choice can tell the variants
            // apart.
            master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(height * 1000) +
                      ",RESOLUTION=" + std::to_string(height * 4 / 3) + "x" + name +
                      ",CODECS=\"avc1.64001f,mp4a.40.2\"\n" + name + "/index.m3u8\n";
        }
        server_.Put("/show/master.m3u8", master);
        return server_.Url("/show/master.m3u8");
    }

    SegmentServer server_;
};

TEST_F(RunnerStreamTest, AManifestEntryIsFetchedJoinedAndConverted) {
    const std::string address = serveShow();
    // Best Available must pick the 480 variant, as checked below.
    quality_ = VideoQuality::BestAvailable;
    auto runner = makeRunner({address}, JobMode::DownloadAndConvert, {});
    std::optional<TransferProgress> last;
    std::vector<std::string> started;
    QObject::connect(runner.get(), &BatchRunner::transferProgress,
                     [&](const TransferProgress& progress) { last = progress; });
    QObject::connect(runner.get(), &BatchRunner::transferStarted,
                     [&](const std::string& name) { started.push_back(name); });

    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);

    EXPECT_TRUE(failureLines().empty()) << failureLines().front();
    const std::string joined = out_ + "/master.mp4";
    // In DownloadAndConvert mode, both the joined file and its conversion are listed. The joined
    // name comes from the manifest's last path part with .mp4.
    EXPECT_EQ(runner->Summary().savedFiles, (std::vector<std::string>{joined, out_ + "/master.wav"}));
    // transferStarted fires once, for the joined file, not for each segment.
    EXPECT_EQ(started, std::vector<std::string>{"master.mp4"});
    const MediaCheck check = ProbeMedia(joined);
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.facts.videoStreams, 1);
    EXPECT_EQ(check.facts.audioStreams, 1);
    EXPECT_EQ(pictureHeight(joined), 480) << "the best variant";
    ASSERT_TRUE(last);
    EXPECT_GT(last->received, 0);
    // " received" is nine characters, so this compares the whole tail of the progress text.
    EXPECT_EQ(last->receivedText.substr(last->receivedText.size() - 9), " received");
    EXPECT_EQ(namesIn(out_), (std::vector<std::string>{"master.mp4", "master.wav"})) << "no temporary file left";
}

TEST_F(RunnerStreamTest, TheQualityPicksTheVariant) {
    const std::string address = serveShow();
    quality_ = VideoQuality::Normal;
    auto runner = makeRunner({address}, JobMode::Download, {});
    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);
    ASSERT_EQ(runner->Summary().savedFiles, std::vector<std::string>{out_ + "/master.mp4"});
    // Normal takes the 240 variant, which stays under its 360-line limit.
    EXPECT_EQ(pictureHeight(out_ + "/master.mp4"), 240) << "Normal takes at most 360 lines";
}

struct BrokenManifestCase {
    const char* name;
    std::string path;     // served at this path
    std::string manifest; // its text; "" serves nothing there
    std::string reason;   // the failure line's detail
};

class BrokenManifestTest : public RunnerStreamTest, public ::testing::WithParamInterface<BrokenManifestCase> {};

TEST_P(BrokenManifestTest, FailsWithTheReasonAndLeavesNothing) {
    const BrokenManifestCase& c = GetParam();
    // With an empty manifest, nothing is put at the path, so the server answers 404 and the reason
    // is "Not Found".
    if (!c.manifest.empty())
        server_.Put(c.path, c.manifest);
    const std::string address = server_.Url(c.path);
    auto runner = makeRunner({address}, JobMode::DownloadAndConvert, {});

    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);

    // Whatever the manifest's fault, there is exactly one failure line, no saved file and nothing
    // left in the folder.
    EXPECT_EQ(failureLines(), std::vector<std::string>{"Unable download " + address + " (" + c.reason + ")"});
    EXPECT_TRUE(runner->Summary().savedFiles.empty());
    EXPECT_TRUE(namesIn(out_).empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Manifests, BrokenManifestTest, ::testing::Values(
    BrokenManifestCase{.name = "Protected", .path = "/drm.m3u8",
        .manifest = "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\"\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n",
        .reason = "the stream is protected (DRM)"},
    BrokenManifestCase{.name = "LiveHlsWhoseSegmentIsMissing", .path = "/live.m3u8",
        .manifest = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n", .reason = "segment 0 (video): 404 Not Found"},
    BrokenManifestCase{.name = "LiveDash", .path = "/live.mpd", .manifest = "<MPD type=\"dynamic\"><Period/></MPD>",
        .reason = "live DASH is not supported"},
    BrokenManifestCase{.name = "Missing", .path = "/gone.m3u8", .manifest = "", .reason = "Not Found"},
    BrokenManifestCase{.name = "MissingSegment", .path = "/cut.m3u8",
        .manifest = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\ngone.ts\n#EXT-X-ENDLIST\n",
        .reason = "segment 0 (video): 404 Not Found"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(RunnerStreamTest, StopDuringTheSegmentsEndsTheBatchAndTheNextBatchGoesOn) {
    // Forty rounds with a 100 ms delay per request make the fetch long enough for Stop to land
    // mid-way. The second entry checks that Stop ends the whole batch.
    const std::string address = serveShow(40);
    server_.SetDelayMs(100);
    auto runner = makeRunner({address, address}, JobMode::DownloadAndConvert, {});
    // Stopped once a few parts are in the track files.
    const std::string recordPath = SegmentRecordPath(out_ + "/master.mp4", address);
    // RunBatch calls this while the batch runs. The Running check keeps Stop from being issued
    // again after the first time.
    const ModalResult result = RunBatch(*runner, [&] {
        const std::optional<SegmentRecord> written = LoadSegmentRecord(recordPath);
        if (written && written->parts >= 3 && runner->Result() == ModalResult::Running)
            runner->Stop();
    });

    EXPECT_EQ(result, ModalResult::Abort);
    EXPECT_EQ(runner->Summary().end, BatchEnd::Stopped);
    EXPECT_TRUE(runner->Summary().savedFiles.empty());
    EXPECT_TRUE(failureLines().empty()) << "Stop is no failure";
    // Every name left must be a partial name: only track files and their record may stay.
    for (const std::string& name : namesIn(out_))
        EXPECT_TRUE(IsPartialName(name)) << name << ": only the track files and their record stay";
    // Counts the server's requests for each distinct segment file at both heights, whichever
    // variant was fetched.
    const auto fetchedSoFar = [&] {
        int count = 0;
        for (int height : {240, 480}) {
            for (std::size_t i = 0; i < Segments::Get().byHeight.at(height).size(); ++i)
                count += server_.Requests("/show/" + std::to_string(height) + "/s" + std::to_string(i) + ".ts");
        }
        return count;
    };
    // A finished variant would ask for its s0 forty times, so fewer than forty in total means the
    // fetching stopped.
    EXPECT_LT(server_.Requests("/show/240/s0.ts") + server_.Requests("/show/480/s0.ts"), 40) << "the fetching stopped";

    // The next batch with the same entry fetches only what is not in the track files.
    const std::optional<SegmentRecord> record = LoadSegmentRecord(recordPath);
    ASSERT_TRUE(record) << "the parts written are recorded";
    ASSERT_GT(record->parts, 0u);
    server_.SetDelayMs(0);
    const int before = fetchedSoFar();
    auto next = makeRunner({address}, JobMode::Download, {});
    EXPECT_EQ(RunBatch(*next), ModalResult::Cancel);
    ASSERT_EQ(next->Summary().savedFiles, std::vector<std::string>{out_ + "/master.mp4"});
    // The 480 count stands for either height, since both were made from the same two seconds. With
    // 4 segments, all is 160.
    const int all = 40 * static_cast<int>(Segments::Get().byHeight.at(480).size());
    const int fetched = fetchedSoFar() - before;
    // The new batch fetches at least every part not recorded. It may refetch at most twice
    // kDefaultSegmentConnections recorded parts.
    EXPECT_GE(fetched, all - static_cast<int>(record->parts));
    EXPECT_LE(fetched, all - static_cast<int>(record->parts) + 2 * kDefaultSegmentConnections)
        << "parts kept from the stopped batch were fetched again";
    EXPECT_EQ(namesIn(out_), std::vector<std::string>{"master.mp4"}) << "the track files and their record are gone";
}

// --- Live streams ----------------------------------------------------------------------

class RunnerLiveTest : public RunnerStreamTest {
protected:
    void SetUp() override {
        RunnerStreamTest::SetUp();
        // Ten seconds of half-second segments give 20.
        ASSERT_EQ(Segments::Get().live.size(), 20u) << "ffmpeg made no live segments";
    }

    // A live playlist at /live/index.m3u8 with a target duration of one
    // second that gets one half-second segment more per reading and never ends.
    std::string serveLive() {
        const std::vector<std::string>& clips = Segments::Get().live;
        for (std::size_t n = 0; n < clips.size(); ++n)
            server_.Put("/live/s" + std::to_string(n) + ".ts", clips[n]);
        // Reading n lists s0 through s(9+n), capped at s19. Reading 0 lists ten segments; reading
        // 15 lists all twenty. There is no EXT-X-ENDLIST, so the stream stays live.
        server_.Generate("/live/index.m3u8", [count = clips.size()](int reading) {
            const std::size_t last = std::min<std::size_t>(9 + static_cast<std::size_t>(reading), count - 1);
            std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
            for (std::size_t n = 0; n <= last; ++n)
                text += "#EXTINF:0.5,\ns" + std::to_string(n) + ".ts\n";
            return std::optional<std::string>(text);
        });
        return server_.Url("/live/index.m3u8");
    }
};

struct EndRecordingCase {
    const char* name;
    bool close; // the window's close request instead of Stop
    ModalResult result;
    BatchEnd end;
};

class RunnerLiveEndTest : public RunnerLiveTest, public ::testing::WithParamInterface<EndRecordingCase> {};

TEST_P(RunnerLiveEndTest, EndingARecordingKeepsAPlayableFileAndIsNoFailure) {
    const EndRecordingCase& c = GetParam();
    const std::string address = serveLive();
    // Two entries of the same live address; ending the recording must end the batch before the
    // second one is fetched.
    auto runner = makeRunner({address, address}, JobMode::DownloadAndConvert, {});
    std::optional<TransferProgress> last;
    QObject::connect(runner.get(), &BatchRunner::transferProgress,
                     [&](const TransferProgress& progress) { last = progress; });

    const ModalResult result = RunBatch(*runner, [&] {
        // Once the playlist was read again twice during the recording.
        if (server_.Requests("/live/index.m3u8") >= 3 && runner->Result() == ModalResult::Running) {
            if (c.close)
                runner->RequestClose();
            else
                runner->Stop();
        }
    });

    // Stop ends with Abort and BatchEnd::Stopped, a close request with Cancel and
    // BatchEnd::Closed. In both, the recording is kept.
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(runner->Summary().end, c.end);
    EXPECT_TRUE(failureLines().empty()) << failureLines().front();
    const std::string kept = out_ + "/index.mp4";
    // Despite DownloadAndConvert mode, only the recorded file is listed.
    EXPECT_EQ(runner->Summary().savedFiles, std::vector<std::string>{kept}) << "kept, not converted, not fetched twice";
    const MediaCheck check = ProbeMedia(kept);
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.facts.videoStreams, 1);
    EXPECT_EQ(check.facts.audioStreams, 1);
    EXPECT_GE(check.facts.durationSeconds, 2.7) << "at least what the first reading listed from its start";
    EXPECT_EQ(namesIn(out_), std::vector<std::string>{"index.mp4"}) << "no track file left";
    ASSERT_TRUE(last);
    EXPECT_GT(last->received, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Live, RunnerLiveEndTest, ::testing::Values(
    EndRecordingCase{.name = "Stop", .close = false, .result = ModalResult::Abort, .end = BatchEnd::Stopped},
    EndRecordingCase{.name = "CloseRequest", .close = true, .result = ModalResult::Cancel, .end = BatchEnd::Closed}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(RunnerLiveTest, StopBeforeTheFirstSegmentKeepsNothingAndIsNoFailure) {
    const std::string address = serveLive();
    auto runner = makeRunner({address}, JobMode::Download, {});
    bool started = false;
    // Once the transfer starts, every answer is delayed by 3 s, so Stop from the RunBatch callback
    // comes while the segments are still in flight.
    QObject::connect(runner.get(), &BatchRunner::transferStarted, [&](const std::string&) {
        started = true;
        server_.SetDelayMs(3000); // the segments are still on their way when Stop comes
    });

    const ModalResult result = RunBatch(*runner, [&] {
        if (started && runner->Result() == ModalResult::Running)
            runner->Stop();
    });

    EXPECT_EQ(result, ModalResult::Abort);
    EXPECT_EQ(runner->Summary().end, BatchEnd::Stopped);
    EXPECT_TRUE(runner->Summary().savedFiles.empty());
    EXPECT_TRUE(failureLines().empty()) << failureLines().front();
    // A recording ended before any segment arrived leaves no file and no failure line.
    EXPECT_TRUE(namesIn(out_).empty());
}

// --- Ordinary pages ------------------------------------------------------------------

const std::string kPage = "https://pages.example/watch/clip-7";

TEST_F(RunnerStreamTest, APageWithoutVideoFailsWithTheSearchsReason) {
    auto runner = makeRunner({kPage}, JobMode::DownloadAndConvert, {});
    std::vector<std::string> searched;
    // The scripted search records each address it gets and answers with kNoVideoFound, in place of
    // the browser engine.
    runner->SetPageSearch(std::make_unique<ScriptedPageSearch>([&](const std::string& address, VideoQuality) {
        searched.push_back(address);
        DiscoveryResult result;
        result.pageAddress = address;
        result.error = kNoVideoFound;
        return std::optional<DiscoveryResult>(result);
    }));

    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);

    EXPECT_EQ(searched, std::vector<std::string>{kPage});
    // A page without video is reported with "Unable get html from", not "Unable download".
    EXPECT_EQ(failureLines(),
              std::vector<std::string>{"Unable get html from " + kPage + " (no video found on the page)"});
    EXPECT_TRUE(runner->Summary().savedFiles.empty());
    EXPECT_TRUE(namesIn(out_).empty()) << "nothing is left in the output folder";
    // first_ records the scripted browser's navigations; an ordinary page must not be loaded
    // there.
    EXPECT_TRUE(first_->navigations.empty()) << "no watch-page retrieval for an ordinary page";
}

// The page's media goes with the page's Referer, the browser's User-Agent and
// the cookies of the media's host; the file takes the page's title.
TEST_F(RunnerStreamTest, APagesMediaIsFetchedAsThePagesOwnRequest) {
    ScriptedHttpServer media;
    // One connection with 3000 bytes; a second request would find no scripted connection, and 839
    // checks there is just one.
    media.AddConnection().Respond(okResponse(std::string(3000, 'v')));
    auto runner = makeRunner({kPage}, JobMode::Download, {});
    // The discovery result carries the media address, the file name and the Referer, User-Agent
    // and Cookie values the request must repeat.
    runner->SetPageSearch(std::make_unique<ScriptedPageSearch>([&](const std::string& address, VideoQuality) {
        DiscoveryResult result;
        result.pageAddress = address;
        result.chosen = MediaCandidate{};
        result.chosen->address = media.url("/media/clip.webm");
        result.fileName = "Evening Walk.webm";
        result.referer = address;
        result.userAgent = "Mozilla/5.0 (X11; Linux x86_64) Engine/1.0";
        result.cookieHeader = "session=abc; pref=1";
        return std::optional<DiscoveryResult>(result);
    }));

    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);

    EXPECT_TRUE(failureLines().empty());
    EXPECT_EQ(runner->Summary().savedFiles, std::vector<std::string>{out_ + "/Evening Walk.webm"});
    ASSERT_EQ(media.Requests().size(), 1u);
    const std::string request = media.Requests()[0];
    EXPECT_EQ(headerOf(request, "Referer"), kPage);
    EXPECT_EQ(headerOf(request, "User-Agent"), "Mozilla/5.0 (X11; Linux x86_64) Engine/1.0");
    EXPECT_EQ(headerOf(request, "Cookie"), "session=abc; pref=1");
    // The fixture's site cookie, which the host gives, must not go out with the page's media.
    EXPECT_EQ(request.find("VISITOR_INFO1_LIVE"), std::string::npos) << "the site's cookie stays with the site";
}

TEST_F(RunnerStreamTest, APagesManifestIsJoinedUnderThePagesTitle) {
    const std::string manifest = serveShow();
    auto runner = makeRunner({kPage}, JobMode::Download, {});
    runner->SetPageSearch(std::make_unique<ScriptedPageSearch>([&](const std::string& address, VideoQuality) {
        DiscoveryResult result;
        result.pageAddress = address;
        result.chosen = MediaCandidate{};
        result.chosen->address = manifest;
        // With `manifest` set, the chosen address is fetched as a playlist and joined like a
        // manifest entry.
        result.manifest = true;
        result.fileName = "Evening Walk.m3u8";
        result.referer = address;
        return std::optional<DiscoveryResult>(result);
    }));

    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);

    EXPECT_TRUE(failureLines().empty()) << failureLines().front();
    // The joined file keeps the page's title but takes .mp4 in place of the discovery's .m3u8.
    ASSERT_EQ(runner->Summary().savedFiles, std::vector<std::string>{out_ + "/Evening Walk.mp4"});
    EXPECT_EQ(ProbeMedia(out_ + "/Evening Walk.mp4").facts.videoStreams, 1);
}

TEST_F(RunnerStreamTest, StopDuringThePageSearchEndsTheBatch) {
    auto runner = makeRunner({kPage, kPage}, JobMode::Download, {});
    int searches = 0;
    int searchStops = 0;
    // The search stops the runner itself and returns no result. `searchStops` counts how often the
    // scripted search was told to stop.
    runner->SetPageSearch(std::make_unique<ScriptedPageSearch>(
        [&](const std::string&, VideoQuality) {
            ++searches;
            runner->Stop(); // the user stops while the page is searched
            return std::optional<DiscoveryResult>();
        },
        &searchStops));
    EXPECT_EQ(RunBatch(*runner), ModalResult::Abort);
    // With two entries, exactly one search means Stop ended the batch before the second page was
    // searched.
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(searchStops, 1) << "Stop ends the search the runner waits for";
    EXPECT_TRUE(failureLines().empty());
}

} // namespace
} // namespace clipvane::test
