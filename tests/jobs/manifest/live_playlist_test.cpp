#include "jobs/manifest/live_playlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clipvane {
namespace {

constexpr const char* kBase = "https://live.example/ch/index.m3u8";

// A sliding window of a live playlist: segments `first` to `last` of
// `seconds` each, after `head` (tags such as the target duration).
std::string window(std::int64_t first, std::int64_t last, const std::string& head = "#EXT-X-TARGETDURATION:2\n",
                   const char* seconds = "2") {
    std::string text = "#EXTM3U\n" + head + "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (std::int64_t n = first; n <= last; ++n)
        text += std::string("#EXTINF:") + seconds + ",\ns" + std::to_string(n) + ".ts\n";
    return text;
}

// "7 8 9", with "init" for an init section, "!" after a part marked as a
// discontinuity, then " gap", " end" or " back" as the update says.
std::string describe(const LiveTrackFollower::Update& update) {
    std::string out;
    for (const TrackPart& part : update.parts) {
        if (!out.empty())
            out += ' ';
        out += part.init ? "init" : std::to_string(part.number);
        if (part.discontinuity)
            out += '!';
    }
    for (const auto& [set, word] : {std::pair{update.gap, " gap"}, {update.ended, " end"}, {update.wentBack, " back"}})
        out += set ? word : "";
    return out;
}

struct LiveCase {
    const char* name;
    std::vector<std::string> readings; // the playlist as read each time
    std::vector<std::string> expected; // describe() of what each reading adds
};

class LiveFollowerTest : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveFollowerTest, EachReadingAddsTheNewSegmentsOnly) {
    const LiveCase& c = GetParam();
    ASSERT_EQ(c.readings.size(), c.expected.size());
    LiveTrackFollower follower;
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
        const HlsPlaylist playlist = ParseHlsPlaylist(c.readings[i], kBase);
        ASSERT_TRUE(playlist.Ok()) << playlist.failureText;
        const auto update =
            i == 0 ? follower.Begin(playlist.media, LiveStartSeconds(playlist.media)) : follower.Next(playlist.media);
        EXPECT_EQ(describe(update), c.expected[i]) << "reading " << i;
    }
}

const std::string kInit = "#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"init.mp4\"\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Readings, LiveFollowerTest, ::testing::Values(
    LiveCase{.name = "StartsThreeTargetDurationsBeforeTheEnd",
             .readings = {window(0, 9)}, .expected = {"7 8 9"}},
    LiveCase{.name = "ShortSegmentsStartFurtherBack",
             .readings = {window(0, 9, "#EXT-X-TARGETDURATION:2\n", "1")}, .expected = {"4 5 6 7 8 9"}},
    LiveCase{.name = "APlaylistShorterThanThatIsTakenWhole",
             .readings = {window(40, 41)}, .expected = {"40 41"}},
    LiveCase{.name = "WithoutTargetDurationTheLastThree",
             .readings = {window(0, 9, "")}, .expected = {"7 8 9"}},
    LiveCase{.name = "NewSequenceNumbersAppendedAndAnUnchangedReadingAddsNothing",
             .readings = {window(0, 9), window(2, 11), window(2, 11), window(3, 13)},
             .expected = {"7 8 9", "10 11", "", "12 13"}},
    LiveCase{.name = "SegmentsThatDroppedOffAreAGapNotAFailure",
             .readings = {window(0, 9), window(15, 24), window(16, 25)},
             .expected = {"7 8 9", "15! 16 17 18 19 20 21 22 23 24 gap", "25"}},
    LiveCase{.name = "AnEmptyFirstReadingStartsAtTheNextOne",
             .readings = {window(5, 4), window(5, 14), window(6, 15)},
             .expected = {"", "12 13 14", "15"}},
    LiveCase{.name = "EndListEndsAfterTheLastNewSegments",
             .readings = {window(0, 9), window(1, 11) + "#EXT-X-ENDLIST\n"}, .expected = {"7 8 9", "10 11 end"}},
    LiveCase{.name = "AMediaSequenceThatGoesBack",
             .readings = {window(5, 14), window(3, 15)}, .expected = {"12 13 14", " back"}},
    LiveCase{.name = "NumbersBelowTheLastTakenGoBack",
             .readings = {window(0, 9), window(0, 3)}, .expected = {"7 8 9", " back"}},
    LiveCase{.name = "TheInitSectionOnceAndAgainWhenItChanges",
             .readings = {window(0, 9, kInit), window(1, 10, kInit),
                          window(2, 10, kInit) + "#EXT-X-MAP:URI=\"next.mp4\"\n#EXTINF:2,\ns11.ts\n"},
             .expected = {"init 7 8 9", "10", "init 11"}},
    LiveCase{.name = "AGapOntoANewInitSectionMarksBoth",
             .readings = {window(0, 9, kInit), window(30, 31, "#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"b.mp4\"\n")},
             .expected = {"init 7 8 9", "init! 30! 31 gap"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(LiveFollowerTest, ContinueCarriesOnAfterThePartsOfTheFirstReading) {
    const HlsPlaylist first = ParseHlsPlaylist(window(0, 9, kInit), kBase);
    LiveTrackFollower planner;
    const auto begun = planner.Begin(first.media, LiveStartSeconds(first.media));
    LiveTrackFollower follower;
    follower.Continue(begun.parts, LiveStartSeconds(first.media));
    EXPECT_EQ(follower.LastNumber(), 9);
    const HlsPlaylist next = ParseHlsPlaylist(window(3, 12, kInit), kBase);
    EXPECT_EQ(describe(follower.Next(next.media)), "10 11 12") << "no second init section, nothing twice";
}

TEST(LiveFollowerTest, SequenceNumberIvsFollowTheSegments) {
    const std::string head = "#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n";
    const HlsPlaylist first = ParseHlsPlaylist(window(100, 109, head), kBase);
    LiveTrackFollower follower;
    follower.Begin(first.media, LiveStartSeconds(first.media));
    const auto update = follower.Next(ParseHlsPlaylist(window(101, 110, head), kBase).media);
    ASSERT_EQ(update.parts.size(), 1u);
    EXPECT_EQ(update.parts[0].key.method, KeyMethod::Aes128);
    EXPECT_EQ(update.parts[0].key.keyUri, "https://live.example/ch/k.bin");
    EXPECT_EQ(update.parts[0].key.iv[15], 110);
}

} // namespace
} // namespace clipvane
