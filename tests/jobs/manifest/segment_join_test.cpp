// ffmpeg joins the tracks while their parts arrive: it runs before the last
// part is in, and a track far ahead of the other in bytes or in media time
// holds nothing up.
#include "jobs/manifest/segment_fetcher.h"

#include "jobs/manifest/segment_resume.h"
#include "segment_test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace clipvane {
namespace {

using namespace test_segments;

// Whether a process named ffmpeg runs as a child of this one.
bool ffmpegChildRuns() {
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "PID (COMM) STATE PPID ...": the name may hold spaces, the last ')' ends it.
        const QString text = QString::fromUtf8(stat.readAll());
        const qsizetype close = text.lastIndexOf(')');
        const qsizetype open = text.indexOf('(');
        if (open < 0 || close < open)
            continue;
        const QStringList rest = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) == "ffmpeg" && rest.size() > 1 && rest[1] == self)
            return true;
    }
    return false;
}

// MPEG-TS null packets (PID 0x1FFF), which a demuxer skips: they make a part
// large without changing what it holds.
std::string nullPackets(std::size_t bytes) {
    std::string packet(188, '\xff');
    packet[0] = '\x47';
    packet[1] = '\x1f';
    packet[2] = '\xff';
    packet[3] = '\x10';
    std::string out;
    out.reserve(bytes + 188);
    while (out.size() < bytes)
        out += packet;
    return out;
}

TEST_F(SegmentFetcherTest, FfmpegJoinsWhileThePartsArrive) {
    SegmentedPlan plan;
    plan.video = serve(Clips::Get().video, "v");
    plan.audio = serve(Clips::Get().audio, "a");
    const std::size_t total = plan.video.parts.size() + plan.audio.parts.size();
    server_.SetDelayMs(80);
    SegmentFetcher::Settings settings;
    settings.connections = 2;
    SegmentFetcher fetcher(plan, path("out.mp4").toStdString(), settings);
    bool finished = false, ok = false;
    QString failure;
    QObject::connect(&fetcher, &SegmentFetcher::Finished, [&](bool good, const QString& why) {
        finished = true;
        ok = good;
        failure = why;
    });
    bool joinedEarly = false;
    std::size_t writtenThen = 0;
    fetcher.Start();
    ASSERT_TRUE(test::PumpUntil(
        [&] {
            if (!joinedEarly && fetcher.PartsWritten() < total && ffmpegChildRuns()) {
                joinedEarly = true;
                writtenThen = fetcher.PartsWritten();
            }
            return finished;
        },
        60000));
    ASSERT_TRUE(ok) << failure.toStdString();
    EXPECT_TRUE(joinedEarly) << "ffmpeg began only after the last part";
    EXPECT_LT(writtenThen, total);
    const Probe p = probe(path("out.mp4"));
    EXPECT_EQ(p.types, "video audio");
    EXPECT_NEAR(p.seconds, 4.0, 0.3);
    EXPECT_EQ(leftovers(), QStringList{"out.mp4"}) << "no temporary file stays";
}

struct LagCase {
    const char* name;
    std::size_t videoPadding = 0, audioPadding = 0; // bytes of null packets after each part
    double audioSeconds = 0.5;                      // what the plan says each sound part lasts
};

class LaggingTrackTest : public SegmentFetcherTest, public ::testing::WithParamInterface<LagCase> {
protected:
    SegmentedTrack servePadded(const std::vector<std::string>& clips, const std::string& name, std::size_t padding) {
        std::vector<std::string> padded = clips;
        const std::string nulls = nullPackets(padding);
        for (std::string& clip : padded)
            clip += nulls;
        return serve(padded, name);
    }
};

TEST_P(LaggingTrackTest, NeitherTrackWaitsForTheOther) {
    const LagCase& c = GetParam();
    SegmentedPlan plan;
    plan.video = servePadded(Clips::Get().video, "v", c.videoPadding);
    plan.audio = servePadded(Clips::Get().audio, "a", c.audioPadding);
    for (TrackPart& part : plan.audio.parts)
        part.seconds = c.audioSeconds;
    server_.SetDelayMs(5);

    const Result r = fetch(plan, path("out.mp4"));
    ASSERT_TRUE(r.ok) << r.failure;
    const Probe p = probe(path("out.mp4"));
    EXPECT_EQ(p.types, "video audio");
    EXPECT_NEAR(p.seconds, 4.0, 0.3);
    EXPECT_EQ(leftovers(), QStringList{"out.mp4"});
}

// Several MiB in one track against a few KiB in the other: more than a pipe
// holds, so a join that waited on one pipe would never see the other's end.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Lags, LaggingTrackTest,
    ::testing::Values(
        LagCase{.name = "VideoPartsFarLarger", .videoPadding = 3u << 20},
        LagCase{.name = "AudioPartsFarLarger", .audioPadding = 3u << 20},
        LagCase{.name = "SoundSaidToLastFarLonger", .videoPadding = 1u << 20, .audioSeconds = 8},
        LagCase{.name = "PictureSaidToLastFarLonger", .audioPadding = 1u << 20, .audioSeconds = 0.01}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct JoinEndCase {
    const char* name;
    const char* script; // the stand-in for ffmpeg; empty: a program that is not there
    std::string failure;
    bool tracksKept; // whether a later fetch can go on from them
    int delayMs;     // before each answer of the server
};

class JoinEndTest : public SegmentFetcherTest, public ::testing::WithParamInterface<JoinEndCase> {};

TEST_P(JoinEndTest, NothingTakesTheOutputsName) {
    const JoinEndCase& c = GetParam();
    SegmentFetcher::Settings settings;
    settings.ffmpeg = path("no-such-ffmpeg").toStdString();
    settings.connections = 1;
    if (*c.script) {
        QFile script(path("ffmpeg"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(c.script);
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        settings.ffmpeg = path("ffmpeg").toStdString();
    }
    SegmentedPlan plan;
    plan.video = serve(Clips::Get().video, "v");
    plan.audio = serve(Clips::Get().audio, "a");
    server_.SetDelayMs(c.delayMs); // ffmpeg runs long before the last part

    const Result r = fetch(plan, path("out.mp4"), settings);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_FALSE(QFile::exists(path("out.mp4")));
    EXPECT_TRUE(onlyPartialFiles("ffmpeg")) << leftovers().join(",").toStdString();
    const bool kept = QFile::exists(
        QString::fromStdString(SegmentTrackPath(path("out.mp4").toStdString(), settings.entryKey, TrackFile::Video)));
    EXPECT_EQ(kept, c.tracksKept);
}

// The stand-ins write the output (the last argument) to show that it is not
// taken for the joined file. ffmpeg starts with the fetch: one that cannot be
// started fails the fetch before anything is fetched, and one that ends before
// the first part arrives leaves nothing to go on from either.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Ends, JoinEndTest,
    ::testing::Values(
        JoinEndCase{.name = "NotThere", .script = "", .failure = "ffmpeg cannot be started", .tracksKept = false,
                    .delayMs = 50},
        JoinEndCase{.name = "Fails",
                    .script = "#!/bin/sh\nfor last; do :; done\necho partial > \"$last\"\necho 'first line'\n"
                              "echo 'pipe:0: Invalid data found'\nexit 1\n",
                    .failure = "ffmpeg could not join the tracks: pipe:0: Invalid data found", .tracksKept = false,
                    .delayMs = 50},
        JoinEndCase{.name = "EndsBeforeTheFirstPart",
                    .script = "#!/bin/sh\nfor last; do :; done\necho partial > \"$last\"\nexit 0\n",
                    .failure = "ffmpeg ended before the tracks did", .tracksKept = false, .delayMs = 1500},
        JoinEndCase{.name = "EndsWhenTheTracksHaveParts",
                    .script = "#!/bin/sh\nfor last; do :; done\necho partial > \"$last\"\n"
                              "for a; do case $a in /dev/fd/*) head -c 1 \"$a\" > /dev/null; break;; esac; done\n"
                              "exit 0\n",
                    .failure = "ffmpeg ended before the tracks did", .tracksKept = true, .delayMs = 50}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace clipvane
