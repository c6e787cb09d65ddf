// ffmpeg joins the tracks while their parts arrive: it runs before the last
// part is in, and a track far ahead of the other in bytes or in media time
// holds nothing up. Two transport-stream tracks reach it merged into one
// stream, others (or when that fails) through a pipe each.
#include "jobs/manifest/segment_fetcher.h"

#include "jobs/manifest/segment_resume.h"
#include "segment_test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>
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

// ffprobe's packets of a file, stream by stream: time stamps, sizes, flags.
std::map<std::string, std::vector<std::string>> packetsByStream(const QString& path) {
    const std::string out = run("ffprobe", {"-v", "error", "-show_entries",
                                            "packet=stream_index,pts,dts,duration,size,flags", "-of", "csv=p=0", path});
    std::map<std::string, std::vector<std::string>> streams;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (!line.empty())
            streams[line.substr(0, line.find(','))].push_back(line);
    }
    return streams;
}

// The packets of `ts` without those of its sound streams (`keepSound`
// false) or of its picture streams (true): told by the PES stream ids.
std::string withoutStreams(const std::string& ts, bool keepSound) {
    std::map<int, bool> sound; // PID -> carries sound
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const auto* p = reinterpret_cast<const unsigned char*>(ts.data() + at);
        const std::size_t payload = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
        if ((p[1] & 0x40) && payload + 4 <= 188 && p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1)
            sound[((p[1] & 0x1F) << 8) | p[2]] = (p[payload + 3] & 0xE0) == 0xC0;
    }
    std::string kept;
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const auto* p = reinterpret_cast<const unsigned char*>(ts.data() + at);
        const auto kind = sound.find(((p[1] & 0x1F) << 8) | p[2]);
        if (kind == sound.end() || kind->second == keepSound)
            kept.append(ts, at, 188);
    }
    return kept;
}

// Two transport-stream tracks reach ffmpeg merged into one stream: tracks
// cut from one muxed stream give the very packets, time stamps and all, that
// the muxed stream gives.
TEST_F(SegmentFetcherTest, TracksCutFromOneStreamGiveItsPackets) {
    SegmentedPlan apart, muxed;
    std::vector<std::string> video, audio;
    for (const std::string& part : Clips::Get().muxed) {
        video.push_back(withoutStreams(part, false));
        audio.push_back(withoutStreams(part, true));
    }
    apart.video = serve(video, "v");
    apart.audio = serve(audio, "a");
    muxed.video = serve(Clips::Get().muxed, "m");

    const Result a = fetch(apart, path("apart.mp4"));
    ASSERT_TRUE(a.ok) << a.failure;
    const Result m = fetch(muxed, path("muxed.mp4"));
    ASSERT_TRUE(m.ok) << m.failure;
    const auto packets = packetsByStream(path("apart.mp4"));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_GT(packets.at("0").size(), 30u);
    EXPECT_GT(packets.at("1").size(), 30u);
    EXPECT_EQ(packets, packetsByStream(path("muxed.mp4")));
}

struct FallbackCase {
    const char* name;
    const char* script; // the stand-in for ffmpeg; empty: the real one
    bool soundInAdts;   // the sound track as one ADTS file instead of TS segments
};

class MergeFallbackTest : public SegmentFetcherTest, public ::testing::WithParamInterface<FallbackCase> {};

// Tracks that are not both transport streams, or a merged stream that ffmpeg
// will not take, are joined with a pipe each: the file is whole all the same.
TEST_P(MergeFallbackTest, TheTracksAreJoinedApart) {
    const FallbackCase& c = GetParam();
    SegmentFetcher::Settings settings;
    if (*c.script) {
        settings.ffmpeg = ffmpegStandIn(c.script);
        ASSERT_FALSE(settings.ffmpeg.empty());
    }
    SegmentedPlan plan;
    plan.video = serve(Clips::Get().video, "v");
    if (c.soundInAdts) {
        QFile ts(path("sound.ts"));
        ASSERT_TRUE(ts.open(QIODevice::WriteOnly));
        for (const std::string& part : Clips::Get().audio)
            ts.write(part.data(), static_cast<qint64>(part.size()));
        ts.close();
        int exitCode = -1;
        run("ffmpeg", {"-v", "error", "-i", path("sound.ts"), "-c", "copy", "-f", "adts", path("sound.aac")},
            &exitCode);
        ASSERT_EQ(exitCode, 0);
        plan.audio = serve({readFile(path("sound.aac"))}, "a");
        plan.audio.parts[0].seconds = 4;
        QFile::remove(path("sound.ts"));
        QFile::remove(path("sound.aac"));
    } else {
        plan.audio = serve(Clips::Get().audio, "a");
    }

    const Result r = fetch(plan, path("out.mp4"), settings);
    ASSERT_TRUE(r.ok) << r.failure;
    const Probe p = probe(path("out.mp4"));
    EXPECT_EQ(p.types, "video audio");
    EXPECT_NEAR(p.seconds, 4.0, 0.3);
    EXPECT_EQ(leftovers(), (*c.script ? QStringList{"ffmpeg", "out.mp4"} : QStringList{"out.mp4"}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Merges, MergeFallbackTest,
    ::testing::Values(
        FallbackCase{.name = "SoundInAdts", .script = "", .soundInAdts = true},
        FallbackCase{.name = "FfmpegRefusesTheMergedStream",
                     .script = "#!/bin/sh\ncase \"$*\" in *0:p:2:a*) echo 'Stream map matches no streams'; exit 1;; esac\n"
                               "exec ffmpeg \"$@\"\n",
                     .soundInAdts = false}),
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
        settings.ffmpeg = ffmpegStandIn(c.script);
        ASSERT_FALSE(settings.ffmpeg.empty());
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
