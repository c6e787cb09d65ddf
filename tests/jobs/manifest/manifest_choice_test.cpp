/*
 * Checks how a video variant and a sound rendition are picked for each quality. ChooseVideo and
 * ChooseAudio return an index into their candidate list, or nothing for an empty one. ChooseHls
 * pairs a variant of a master playlist with a rendition from that variant's audio group.
 * ChooseDash joins the choice made in each period into one plan, and when it fails it gives its
 * reason through a string.
 */
#include "jobs/manifest/manifest_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clipvane {
namespace {

// name becomes the test's name suffix, so it may hold only letters, digits and underscores.
struct VideoChoiceCase {
    const char* name;
    std::vector<VideoCandidate> candidates;
    // The index each quality takes: Normal, HQ, HD 720p, HD 1080p, Best Available.
    std::vector<int> expected;
};

class ChooseVideoTest : public ::testing::TestWithParam<VideoChoiceCase> {};

TEST_P(ChooseVideoTest, EachQualityTakesItsVariant) {
    const VideoChoiceCase& c = GetParam();
    // Walks the quality numbers from 0 up to BestAvailable's and turns each back into a quality,
    // which needs VideoQualityFromNumber to accept every number in that range.
    for (int q = 0; q <= NumberOf(VideoQuality::BestAvailable); ++q) {
        // Take OnePerHeight, with 1080, 360, 720 and 480 lines at indices 0 to 3: Normal takes 1,
        // HQ takes 3, HD 720p takes 2 and the two highest qualities take 0. Where nothing is low
        // enough, the smallest is taken. So in NothingLowEnoughTakesTheSmallest, Normal gets 2,
        // the 1080-line variant of lower bandwidth, while HD 1080p gets 1, the higher one.
        const auto chosen = ChooseVideo(c.candidates, *VideoQualityFromNumber(q));
        ASSERT_TRUE(chosen.has_value()) << "quality " << q;
        // Without resolutions the qualities take the bandwidth ranks in order: bandwidths 100,
        // 200, 300, 400 and 500 sit at indices 1, 3, 0, 4 and 2. With only two variants, every
        // quality but Best Available takes the lower one.
        EXPECT_EQ(static_cast<int>(*chosen), c.expected[static_cast<std::size_t>(q)]) << "quality " << q;
    }
}

// clang-format off
const VideoChoiceCase kVideoCases[] = {
    {.name = "OnePerHeight",
     .candidates = {{.bandwidth = 5000000, .height = 1080}, {.bandwidth = 800000, .height = 360},
                    {.bandwidth = 2500000, .height = 720}, {.bandwidth = 1200000, .height = 480}},
     .expected = {1, 3, 2, 0, 0}},
    {.name = "HighestBandwidthWithinTheHeight",
     .candidates = {{.bandwidth = 700000, .height = 360}, {.bandwidth = 900000, .height = 360},
                    {.bandwidth = 3000000, .height = 720}, {.bandwidth = 2000000, .height = 720}},
     .expected = {1, 1, 2, 2, 2}},
    {.name = "NothingLowEnoughTakesTheSmallest",
     .candidates = {{.bandwidth = 9000000, .height = 2160}, {.bandwidth = 4000000, .height = 1080},
                    {.bandwidth = 3000000, .height = 1080}},
     .expected = {2, 2, 2, 1, 0}},
    {.name = "OddHeightsCountByTheirLines",
     .candidates = {{.bandwidth = 1, .height = 362}, {.bandwidth = 2, .height = 478}, {.bandwidth = 3, .height = 818}},
     .expected = {0, 1, 1, 2, 2}},
    {.name = "WithoutResolutionsRankedByBandwidth",
     .candidates = {{.bandwidth = 300}, {.bandwidth = 100}, {.bandwidth = 500}, {.bandwidth = 200}, {.bandwidth = 400}},
     .expected = {1, 3, 0, 4, 2}},
    {.name = "WithoutResolutionsTwoVariants",
     .candidates = {{.bandwidth = 2000}, {.bandwidth = 1000}},
     .expected = {1, 1, 1, 1, 0}},
    {.name = "VariantsWithoutResolutionLeftOutWhenOthersHaveOne",
     .candidates = {{.bandwidth = 99999999}, {.bandwidth = 1000, .height = 360}, {.bandwidth = 2000, .height = 720}},
     .expected = {1, 1, 2, 2, 2}},
    {.name = "Single", .candidates = {{.bandwidth = 1, .height = 720}}, .expected = {0, 0, 0, 0, 0}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Variants, ChooseVideoTest, ::testing::ValuesIn(kVideoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChooseVideoTest, NothingToChooseFrom) { EXPECT_FALSE(ChooseVideo({}, VideoQuality::BestAvailable)); }

TEST(ChooseAudioTest, TheDefaultElseTheHighestBandwidth) {
    // A default rendition beats a higher bandwidth. Without one, the highest bandwidth wins, and
    // of two equal ones the first.
    const std::vector<AudioCandidate> withDefault = {{.bandwidth = 192000}, {.bandwidth = 64000, .isDefault = true}};
    EXPECT_EQ(ChooseAudio(withDefault), 1u);
    const std::vector<AudioCandidate> without = {{.bandwidth = 64000}, {.bandwidth = 192000}, {.bandwidth = 192000}};
    EXPECT_EQ(ChooseAudio(without), 1u);
    EXPECT_FALSE(ChooseAudio({}));
}

// Group hi has two renditions with the default at index 2, group lo has one unmarked rendition,
// and the 720-line variant names no group.
HlsMasterPlaylist masterWithGroups() {
    HlsMasterPlaylist master;
    master.variants = {
        {.bandwidth = 800000, .width = 640, .height = 360, .audioGroup = "lo", .uri = "http://h/360"},
        {.bandwidth = 5000000, .width = 1920, .height = 1080, .audioGroup = "hi", .uri = "http://h/1080"},
        {.bandwidth = 2000000, .width = 1280, .height = 720, .uri = "http://h/720"}};
    master.audio = {{.groupId = "hi", .name = "stereo", .uri = "http://h/a-hi-st"},
                    {.groupId = "lo", .name = "mono", .uri = "http://h/a-lo"},
                    {.groupId = "hi", .name = "surround", .uri = "http://h/a-hi-51", .isDefault = true}};
    return master;
}

TEST(ChooseHlsTest, TheVariantsAudioGroupGivesTheRendition) {
    const HlsMasterPlaylist master = masterWithGroups();
    // Best Available takes the 1080-line variant of group hi, whose default wins over the stereo
    // rendition listed first.
    const auto best = ChooseHls(master, VideoQuality::BestAvailable);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->variant, 1u);
    EXPECT_EQ(best->audio, 2u) << "the default of group hi";
    const auto normal = ChooseHls(master, VideoQuality::Normal);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->variant, 0u);
    EXPECT_EQ(normal->audio, 1u) << "the only one of group lo, though not marked default";
    const auto hd = ChooseHls(master, VideoQuality::HD720p);
    ASSERT_TRUE(hd);
    EXPECT_EQ(hd->variant, 2u);
    EXPECT_FALSE(hd->audio) << "no AUDIO group: the sound is in the variant";
}

// Gives the representation one one-second part whose URI ends in the id, so the plan's URIs show
// which representation each period gave.
DashRepresentation rep(std::string id, std::int64_t bandwidth, int height, bool isDefault = false) {
    DashRepresentation r;
    r.id = id;
    r.bandwidth = bandwidth;
    r.height = height;
    r.isDefault = isDefault;
    TrackPart part;
    part.uri = "http://h/" + id;
    part.seconds = 1;
    r.track.parts = {part};
    return r;
}

TEST(ChooseDashTest, VideoAndAudioOfEveryPeriodJoinInOrder) {
    DashManifest manifest;
    for (const char* period : {"p1-", "p2-"}) {
        DashPeriod p;
        DashAdaptationSet video{.content = DashContent::Video};
        // In each period HQ takes the 360 lines over the 720 and the default 64 over the 128, and
        // the parts of the periods are joined in period order.
        video.representations = {rep(std::string(period) + "v360", 1, 360), rep(std::string(period) + "v720", 2, 720)};
        DashAdaptationSet audio{.content = DashContent::Audio};
        audio.representations = {rep(std::string(period) + "a128", 128, 0),
                                 rep(std::string(period) + "a64", 64, 0, true)};
        p.adaptationSets = {video, audio};
        manifest.periods.push_back(p);
    }
    std::string why;
    const auto plan = ChooseDash(manifest, VideoQuality::HQ, why);
    ASSERT_TRUE(plan) << why;
    ASSERT_EQ(plan->video.parts.size(), 2u);
    EXPECT_EQ(plan->video.parts[0].uri, "http://h/p1-v360");
    EXPECT_EQ(plan->video.parts[1].uri, "http://h/p2-v360");
    ASSERT_EQ(plan->audio.parts.size(), 2u);
    EXPECT_EQ(plan->audio.parts[0].uri, "http://h/p1-a64");
    EXPECT_EQ(plan->audio.parts[1].uri, "http://h/p2-a64");
}

TEST(ChooseDashTest, SoundAloneBecomesTheTrackAndNothingFails) {
    DashManifest manifest;
    DashPeriod p;
    DashAdaptationSet audio{.content = DashContent::Audio};
    // With no video set, the sound alone fills plan->video and the plan reports no separate audio.
    audio.representations = {rep("a", 1, 0)};
    p.adaptationSets = {audio};
    manifest.periods = {p};
    std::string why;
    const auto plan = ChooseDash(manifest, VideoQuality::Normal, why);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->video.parts.at(0).uri, "http://h/a");
    EXPECT_FALSE(plan->HasAudio());
    EXPECT_FALSE(ChooseDash(DashManifest{}, VideoQuality::Normal, why));
    EXPECT_FALSE(why.empty());
}

} // namespace
} // namespace clipvane
