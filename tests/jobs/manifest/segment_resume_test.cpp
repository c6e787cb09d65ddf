// Where a segmented download goes on from: the names of its track files, the
// plan's fingerprint, the record and when it may be trusted.
#include "jobs/manifest/segment_resume.h"

#include "common/partial_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <string>

namespace clipvane {
namespace {

// Every other TrackPart field (init flag, seconds, key) keeps its default, so each fingerprint
// case below differs from the base plan only in the field it changes.
TrackPart part(const std::string& uri, ByteRange range = {}) {
    TrackPart p;
    p.uri = uri;
    p.range = range;
    return p;
}

// Three video parts (an init section and two ranged segments) and two audio parts.
SegmentedPlan basePlan() {
    SegmentedPlan plan;
    // The ranges meet end to start: 0+700 ends at 700, where the second begins, and 700+1000 ends
    // at 1700, where the third begins. The resume checks depend on this.
    plan.video.parts = {part("http://h/v/init.mp4", {0, 700}), part("http://h/v/all.mp4", {700, 1000}),
                        part("http://h/v/all.mp4", {1700, 1200})};
    // The InitFlag fingerprint case clears this flag again, so the flag must count toward the
    // print.
    plan.video.parts[0].init = true;
    // Sound parts carry no byte range, unlike the video ones.
    plan.audio.parts = {part("http://h/a/1.ts"), part("http://h/a/2.ts")};
    return plan;
}

// Each derived path must stay in /out/ and carry a name that IsPartialName accepts. The track
// files, the joining file and the record are then all recognised as partial leftovers of this
// output.
TEST(SegmentTrackPath, PartialNamesPerEntryAndTrackThatTheSweepKnows) {
    const std::string video = SegmentTrackPath("/out/Show.mp4", "http://h/show.m3u8", TrackFile::Video);
    const std::string audio = SegmentTrackPath("/out/Show.mp4", "http://h/show.m3u8", TrackFile::Audio);
    const std::string other = SegmentTrackPath("/out/Show.mp4", "http://h/other.m3u8", TrackFile::Video);
    const std::string joining = SegmentJoiningPath("/out/Show.mp4", "http://h/show.m3u8");
    const std::string record = SegmentRecordPath("/out/Show.mp4", "http://h/show.m3u8");
    for (const std::string* path : {&video, &audio, &other, &joining, &record}) {
        ASSERT_EQ(path->rfind("/out/", 0), 0u) << *path;
        // substr(5) drops the "/out/" prefix confirmed on the line above, leaving the bare file
        // name.
        EXPECT_TRUE(IsPartialName(path->substr(5))) << *path;
    }
    EXPECT_EQ(video.rfind("/out/Show.mp4.part-", 0), 0u);
    EXPECT_EQ(video.substr(video.size() - 6), ".video");
    EXPECT_EQ(audio.substr(audio.size() - 6), ".audio");
    EXPECT_NE(video, other) << "two entries never share track files";
    // The entry's record path must equal the generic resume record path derived from its video
    // track file, so either helper finds the same record.
    EXPECT_EQ(record, ResumeRecordPath(video));
    EXPECT_EQ(video, SegmentTrackPath("/out/Show.mp4", "http://h/show.m3u8", TrackFile::Video)) << "stable";
    // A 300-character base name is longer than the 255 bytes the check allows, so the track name
    // has to be shortened. The entry key "e" is arbitrary.
    const std::string longName = SegmentTrackPath("/out/" + std::string(300, 'x') + ".mp4", "e", TrackFile::Video);
    ASSERT_FALSE(longName.empty());
    // size() - 5 measures only the file name. Subtracting ".resume." keeps space for the longer
    // record name built from this track name.
    EXPECT_LE(longName.size() - 5, 255u - std::string(".resume.").size()) << "room for the record beside it";
    EXPECT_TRUE(IsPartialName(longName.substr(5)));
}

struct PlanChange {
    const char* name;
    // Applied to a fresh copy of the base plan before its print is compared.
    std::function<void(SegmentedPlan&)> change;
};

class FingerprintTest : public ::testing::TestWithParam<PlanChange> {};

TEST_P(FingerprintTest, AnotherPlanGivesAnotherFingerprint) {
    SegmentedPlan changed = basePlan();
    // basePlan() is rebuilt for each call, so base always comes from the unchanged plan.
    GetParam().change(changed);
    const std::string base = PlanFingerprint(basePlan());
    // 64 characters is the length the record parser demands of a plan print; the ShortFingerprint
    // case is refused.
    ASSERT_EQ(base.size(), 64u);
    // Equal plans must give equal prints on separate calls, or no saved record could ever match a
    // later run.
    EXPECT_EQ(base, PlanFingerprint(basePlan()));
    EXPECT_NE(PlanFingerprint(changed), base);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Changes, FingerprintTest,
    ::testing::Values(
        PlanChange{.name = "Uri", .change = [](SegmentedPlan& p) { p.audio.parts[1].uri += "?token=2"; }},
        PlanChange{.name = "RangeOffset", .change = [](SegmentedPlan& p) { p.video.parts[2].range.offset++; }},
        PlanChange{.name = "RangeLength", .change = [](SegmentedPlan& p) { p.video.parts[2].range.length++; }},
        PlanChange{.name = "Encrypted", .change = [](SegmentedPlan& p) {
            // Only the method changes; the key address and IV keep their defaults.
            p.audio.parts[0].key.method = KeyMethod::Aes128; }},
        PlanChange{.name = "KeyUri", .change = [](SegmentedPlan& p) {
            // The braced list gives the method, the key address and an empty IV, in that member
            // order.
            p.audio.parts[0].key = {KeyMethod::Aes128, "http://h/k1", {}};
            p.audio.parts[0].key.keyUri = "http://h/k2"; }},
        PlanChange{.name = "Iv", .change = [](SegmentedPlan& p) { p.video.parts[1].key.iv[15] = 1; }},
        PlanChange{.name = "InitFlag", .change = [](SegmentedPlan& p) { p.video.parts[0].init = false; }},
        PlanChange{.name = "OneMorePart", .change = [](SegmentedPlan& p) {
            // A third sound part, so the print must cover the part count and not only the parts
            // the base plan has.
            p.audio.parts.push_back(part("http://h/a/3.ts")); }},
        PlanChange{.name = "Reordered", .change = [](SegmentedPlan& p) {
            // The same parts in a different order must give another print.
            std::swap(p.audio.parts[0], p.audio.parts[1]); }},
        PlanChange{.name = "PartMovedToTheOtherTrack", .change = [](SegmentedPlan& p) {
            // The set of parts stays the same and only the track holding the first sound part
            // changes, so the print must tell the tracks apart.
            p.video.parts.push_back(p.audio.parts.front());
            p.audio.parts.erase(p.audio.parts.begin()); }},
        // Field boundaries: an address that runs into the next field.
        PlanChange{.name = "UriSwallowsKeyUri", .change = [](SegmentedPlan& p) {
            // The address ends in text shaped like further fields, and the key address is cleared.
            // A print made by plainly concatenating field texts could read this plan like the base
            // one, and distinct prints are required.
            p.audio.parts[0].uri = "http://h/a/1.ts 0 -1 none 0:";
            p.audio.parts[0].key.keyUri = ""; }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

const std::string kPrint(64, 'a');

TEST(SegmentRecord, FormatAndParseRoundTrip) {
    // 123456789012345 is beyond 32 bits, so byte counts must survive the text form without being
    // cut to a smaller integer.
    const SegmentRecord record{.fingerprint = kPrint, .parts = 4, .videoBytes = 2900, .audioBytes = 123456789012345};
    const auto parsed = ParseSegmentRecord(FormatSegmentRecord(record));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, record);
}

struct RecordText {
    const char* name;
    // Text that the parser must refuse.
    std::string text;
};

class BrokenRecordTest : public ::testing::TestWithParam<RecordText> {};

// The parser's result must test false for each text, and the offending text is shown on failure.
TEST_P(BrokenRecordTest, IsNotTaken) { EXPECT_FALSE(ParseSegmentRecord(GetParam().text)) << GetParam().text; }

// A valid header and plan line. Each case below departs in one way from this text followed by
// "parts 1", "video 1" and "audio 0" lines, each ending in a newline.
const std::string kHead = "clipvane-segments 1\nplan " + kPrint + "\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Records, BrokenRecordTest,
    ::testing::Values(
        RecordText{.name = "Empty", .text = ""},
        RecordText{.name = "OtherHeader", .text = "clipvane-resume 1\nplan " + kPrint + "\nparts 1\nvideo 1\naudio 0\n"},
        RecordText{.name = "CutShort", .text = kHead + "parts 1\nvideo 1\naudio 0"},
        RecordText{.name = "MissingField", .text = kHead + "parts 1\nvideo 1\n"},
        RecordText{.name = "RepeatedField", .text = kHead + "parts 1\nparts 9\nvideo 1\naudio 0\n"},
        RecordText{.name = "UnknownLine", .text = kHead + "parts 1\nvideo 1\naudio 0\nextra 1\n"},
        RecordText{.name = "Negative", .text = kHead + "parts 1\nvideo -1\naudio 0\n"},
        RecordText{.name = "Sign", .text = kHead + "parts +1\nvideo 1\naudio 0\n"},
        RecordText{.name = "Spaces", .text = kHead + "parts  1\nvideo 1\naudio 0\n"},
        RecordText{.name = "Enormous", .text = kHead + "parts 1\nvideo 99999999999999999999999\naudio 0\n"},
        RecordText{.name = "Empty number", .text = kHead + "parts \nvideo 1\naudio 0\n"},
        RecordText{.name = "ShortFingerprint", .text = "clipvane-segments 1\nplan abc\nparts 1\nvideo 1\naudio 0\n"},
        RecordText{.name = "UpperFingerprint",
                   .text = "clipvane-segments 1\nplan " + std::string(64, 'A') + "\nparts 1\nvideo 1\naudio 0\n"},
        RecordText{.name = "NulInside", .text = kHead + std::string("parts 1\0\nvideo 1\naudio 0\n", 25)},
        RecordText{.name = "TooLong", .text = kHead + "parts 1\nvideo 1\naudio 0\n" + std::string(2000, '\n')}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores, so the space in
        // "Empty number" is removed.
        std::string name = info.param.name;
        std::erase(name, ' ');
        return name;
    });
// clang-format on

struct ResumeCase {
    const char* name;
    // A fingerprint of "this plan" is replaced in the test by the real print of the base plan.
    SegmentRecord record;
    // Sizes of the track files on disk; the cases use -1 for a file that is not there.
    std::int64_t videoFile, audioFile;
    std::size_t parts; // what may be skipped
};

class ResumableTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumableTest, TrustsOnlyARecordThatHolds) {
    const SegmentedPlan plan = basePlan();
    SegmentRecord record = GetParam().record;
    // The real print depends on PlanFingerprint, so it cannot be written into the case table and
    // the placeholder is resolved here.
    if (record.fingerprint == "this plan")
        record.fingerprint = PlanFingerprint(plan);
    EXPECT_EQ(ResumableParts(plan, PlanFingerprint(plan), record, GetParam().videoFile, GetParam().audioFile),
              GetParam().parts);
}

// The video track's ranges make 700, 1700 and 2900 bytes after one, two and three parts.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Records, ResumableTest,
    ::testing::Values(
        ResumeCase{.name = "MidVideo", .record = {"this plan", 2, 1700, 0}, .videoFile = 1700, .audioFile = -1,
                   .parts = 2},
        ResumeCase{.name = "LongerFilesAreCutBack", .record = {"this plan", 2, 1700, 0}, .videoFile = 2500,
                   .audioFile = 0, .parts = 2},
        ResumeCase{.name = "MidAudio", .record = {"this plan", 4, 2900, 5000}, .videoFile = 2900, .audioFile = 5000,
                   .parts = 4},
        ResumeCase{.name = "Everything", .record = {"this plan", 5, 2900, 9000}, .videoFile = 2900,
                   .audioFile = 9000, .parts = 5},
        ResumeCase{.name = "NothingRecorded", .record = {"this plan", 0, 0, 0}, .videoFile = 0, .audioFile = 0,
                   .parts = 0},
        ResumeCase{.name = "OtherPlan", .record = {std::string(64, 'b'), 2, 1700, 0}, .videoFile = 1700,
                   .audioFile = -1, .parts = 0},
        ResumeCase{.name = "MorePartsThanThePlan", .record = {"this plan", 6, 2900, 9000}, .videoFile = 2900,
                   .audioFile = 9000, .parts = 0},
        ResumeCase{.name = "HugePartCount", .record = {"this plan", ~std::uint64_t{0}, 2900, 9000},
                   .videoFile = 2900, .audioFile = 9000, .parts = 0},
        ResumeCase{.name = "VideoFileShorter", .record = {"this plan", 2, 1700, 0}, .videoFile = 1699,
                   .audioFile = -1, .parts = 0},
        ResumeCase{.name = "VideoFileMissing", .record = {"this plan", 2, 1700, 0}, .videoFile = -1,
                   .audioFile = -1, .parts = 0},
        ResumeCase{.name = "AudioFileShorter", .record = {"this plan", 4, 2900, 5000}, .videoFile = 2900,
                   .audioFile = 4999, .parts = 0},
        ResumeCase{.name = "AudioFileMissing", .record = {"this plan", 4, 2900, 0}, .videoFile = 2900,
                   .audioFile = -1, .parts = 0},
        ResumeCase{.name = "AudioBytesBeforeTheVideoIsWhole", .record = {"this plan", 2, 1700, 10},
                   .videoFile = 1700, .audioFile = 10, .parts = 0},
        ResumeCase{.name = "SizeAgainstTheRanges", .record = {"this plan", 2, 1500, 0}, .videoFile = 1700,
                   .audioFile = -1, .parts = 0},
        ResumeCase{.name = "NegativeSize", .record = {"this plan", 1, -1, 0}, .videoFile = 700, .audioFile = -1,
                   .parts = 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ResumableParts, RangesTooLargeToAddUpAreNotTrusted) {
    // Ranges a hostile playlist gives add up past any file: no check by
    // them, and nothing overflows on the way.
    SegmentedPlan plan;
    // Each part claims the largest allowed range length; across 10000 parts no usable byte total
    // results.
    for (int i = 0; i < 10000; ++i)
        plan.video.parts.push_back(part("http://h/v", {0, kMaxByteRangeValue}));
    const SegmentRecord record{PlanFingerprint(plan), 9000, 10, 0};
    // 9000 parts are accepted with only a 10-byte video file. With the ranges unusable, the
    // record's video size is not checked against them, and nothing fails on the way.
    EXPECT_EQ(ResumableParts(plan, record.fingerprint, record, 10, -1), 9000u);
    // KnownBytes reports -1 for this track instead of a wrapped-around total.
    EXPECT_EQ(plan.video.KnownBytes(), -1);
}

// timed() gives such a part the init flag and zero seconds.
constexpr double kInit = -1; // an init section among the durations below
// Used by BadDurationsMoveNoClock as a duration that must not advance a track's clock.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A track of parts of these durations.
std::vector<TrackPart> timed(std::initializer_list<double> seconds) {
    std::vector<TrackPart> parts;
    for (const double s : seconds) {
        TrackPart p;
        // The addresses are numbered by position, so no two parts of a track look alike.
        p.uri = "http://h/" + std::to_string(parts.size());
        p.init = s == kInit;
        p.seconds = p.init ? 0 : s;
        parts.push_back(p);
    }
    return parts;
}

struct OrderCase {
    const char* name;
    std::vector<TrackPart> video, audio;
    // The media time each track has already reached, as when appending after parts written
    // earlier.
    double videoFrom = 0, audioFrom = 0;
    std::string order; // "v0 a0 ..."
};

class WritingOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Worked orders: with video {2,2} and audio {1,1,1,1}, v0 moves video to 2, a0 and a1 bring audio
// up to 2, and the tie then goes to video for v1, giving v0 a0 a1 v1 a2 a3. Starting from 10 and
// 8, audio is behind and goes first; after a0 both stand at 10, and video wins the tie.
TEST_P(WritingOrderTest, BothTracksAdvanceTogetherByMediaTime) {
    const OrderCase& c = GetParam();
    std::string order;
    // track 0 is video and anything else is audio; index counts within its own track, init
    // sections included.
    for (const PartPlace& place : InterleaveByMediaTime(c.video, c.audio, c.videoFrom, c.audioFrom))
        order += (order.empty() ? "" : " ") + std::string(place.track == 0 ? "v" : "a") + std::to_string(place.index);
    EXPECT_EQ(order, c.order);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Orders, WritingOrderTest,
    ::testing::Values(
        OrderCase{.name = "SameDurations", .video = timed({2, 2, 2}), .audio = timed({2, 2, 2}),
                  .order = "v0 a0 v1 a1 v2 a2"},
        OrderCase{.name = "InitSectionsFirst", .video = timed({kInit, 2, 2}), .audio = timed({kInit, 2, 2}),
                  .order = "v0 a0 v1 a1 v2 a2"},
        OrderCase{.name = "AudioInitBeforeTheFirstVideoSegment", .video = timed({2, 2}), .audio = timed({kInit, 2, 2}),
                  .order = "a0 v0 a1 v1 a2"},
        OrderCase{.name = "ShorterAudioParts", .video = timed({2, 2}), .audio = timed({1, 1, 1, 1}),
                  .order = "v0 a0 a1 v1 a2 a3"},
        OrderCase{.name = "InitInTheMiddleBeforeItsSegment", .video = timed({2, kInit, 2}), .audio = timed({2, 2}),
                  .order = "v0 a0 v1 v2 a1"},
        OrderCase{.name = "OneTrackLonger", .video = timed({1, 1, 1, 1, 1}), .audio = timed({1}),
                  .order = "v0 a0 v1 v2 v3 v4"},
        OrderCase{.name = "NoAudio", .video = timed({1, 1}), .audio = {}, .order = "v0 v1"},
        OrderCase{.name = "NoDurationsKeepVideoFirst", .video = timed({0, 0}), .audio = timed({0, 0}),
                  .order = "v0 v1 a0 a1"},
        OrderCase{.name = "BadDurationsMoveNoClock", .video = timed({kNan, -0.5, 1, 1}), .audio = timed({1, 1}),
                  .order = "v0 v1 v2 a0 v3 a1"},
        OrderCase{.name = "AppendedAfterWhatCameBefore", .video = timed({2, 2}), .audio = timed({2, 2}),
                  .videoFrom = 10, .audioFrom = 8, .order = "a0 v0 a1 v1"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ResumableParts, CountsThePartsOfEachTrackInTheWritingOrder) {
    // Video and sound by media time: v0 a0 v1 a1; three parts hold two of
    // the picture (3000 bytes) and one of the sound.
    SegmentedPlan plan;
    // The ranges meet at 1000, so the whole video is 1000+2000 = 3000 bytes.
    plan.video.parts = {part("http://h/v", {0, 1000}), part("http://h/v", {1000, 2000})};
    plan.audio.parts = {part("http://h/a1"), part("http://h/a2")};
    // Equal two-second parts make the writing order alternate, video first on each tie.
    for (SegmentedTrack* track : {&plan.video, &plan.audio}) {
        for (TrackPart& p : track->parts)
            p.seconds = 2;
    }
    const std::string print = PlanFingerprint(plan);
    // Three parts are v0, a0 and v1: 3000 video bytes and some sound bytes, 400 here.
    EXPECT_EQ(ResumableParts(plan, print, {print, 3, 3000, 400}, 3000, 400), 3u);
    // Two parts are v0 and a0: the video stands at the first range's 1000 bytes, and the sound
    // bytes come from a0.
    EXPECT_EQ(ResumableParts(plan, print, {print, 2, 1000, 400}, 1000, 400), 2u);
    // Two parts are one of each track: the video ranges make 1000 bytes, not 3000.
    EXPECT_EQ(ResumableParts(plan, print, {print, 2, 3000, 0}, 3000, 0), 0u);
    // One part is the picture alone: no sound may be recorded.
    EXPECT_EQ(ResumableParts(plan, print, {print, 1, 1000, 10}, 1000, 10), 0u);
}

TEST(SegmentRecordFile, SavedInOneStepAndNeverReadThroughALink) {
    QTemporaryDir dir;
    // The record name has the same dotted, .part- shape as the track files it sits beside.
    const std::string path = dir.path().toStdString() + "/.Show.mp4.part-abcdef.video.resume";
    const SegmentRecord record{.fingerprint = kPrint, .parts = 3, .videoBytes = 10, .audioBytes = 0};
    std::string error;
    ASSERT_TRUE(SaveSegmentRecord(path, record, error)) << error;
    ASSERT_TRUE(LoadSegmentRecord(path));
    EXPECT_EQ(*LoadSegmentRecord(path), record);
    // Saving in one step leaves no ".new" companion next to the record once the save returns.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".new")));

    const std::string elsewhere = dir.path().toStdString() + "/elsewhere";
    // The record is moved away and a symlink to it is put in its place. Loading must refuse the
    // link even though its target holds a valid record.
    ASSERT_TRUE(QFile::rename(QString::fromStdString(path), QString::fromStdString(elsewhere)));
    ASSERT_TRUE(QFile::link(QString::fromStdString(elsewhere), QString::fromStdString(path)));
    EXPECT_FALSE(LoadSegmentRecord(path));
}

// The record a fetch saves after every part: read back whole after each save,
// also when a save is shorter than the one before; once the writer has let
// go of the file, a link planted in its place gets nothing written through it.
TEST(SegmentRecordFile, RewrittenInPlaceReadsBackWholeAfterEverySave) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/.Show.mp4.part-abcdef.video.resume";
    SegmentRecordWriter writer;
    std::string error;
    for (const SegmentRecord& record :
         {SegmentRecord{kPrint, 1, 9, 0}, SegmentRecord{kPrint, 12, 123456, 7890}, SegmentRecord{kPrint, 3, 10, 0}}) {
        ASSERT_TRUE(writer.Save(path, record, error)) << error;
        // Each save is read back straight away, so a record must be whole the moment Save returns.
        const std::optional<SegmentRecord> read = LoadSegmentRecord(path);
        ASSERT_TRUE(read) << record.parts;
        EXPECT_EQ(*read, record);
    }

    // After Close the writer no longer holds the file, so the next Save has to reach the path
    // again by its name.
    writer.Close();
    const std::string victim = dir.path().toStdString() + "/victim";
    ASSERT_TRUE(QFile::rename(QString::fromStdString(path), QString::fromStdString(victim)));
    // The symlink is planted where the record was, pointing at the moved file holding the third
    // record.
    ASSERT_TRUE(QFile::link(QString::fromStdString(victim), QString::fromStdString(path)));
    const SegmentRecord next{kPrint, 4, 20, 0};
    ASSERT_TRUE(writer.Save(path, next, error)) << error;
    EXPECT_EQ(LoadSegmentRecord(victim), (SegmentRecord{kPrint, 3, 10, 0})) << "the link was replaced, not followed";
    // LoadSegmentRecord refuses links, as the test above shows, so a read here proves the path is
    // again a regular file holding the new record.
    EXPECT_EQ(LoadSegmentRecord(path), next);
}

} // namespace
} // namespace clipvane
