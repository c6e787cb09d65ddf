// The numbers that stand for a job mode or a quality in the settings file and
// the tools' options: each names exactly one choice, anything else none.
#include "jobs/batch_choices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>

namespace clipvane {
namespace {

struct NumberCase {
    const char* name;
    std::int64_t number;
    std::optional<JobMode> mode;
    std::optional<VideoQuality> quality;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const NumberCase& row, std::ostream* os) { *os << row.name; }

class ChoiceNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ChoiceNumberTest, NamesOneChoiceOrNone) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(JobModeFromNumber(c.number), c.mode);
    EXPECT_EQ(VideoQualityFromNumber(c.number), c.quality);
    // A number that names a choice is the number that choice is stored as.
    if (c.mode) {
        EXPECT_EQ(NumberOf(*c.mode), c.number);
    }
    if (c.quality) {
        EXPECT_EQ(NumberOf(*c.quality), c.number);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChoiceNumberTest,
    ::testing::Values(NumberCase{"Zero", 0, JobMode::Download, VideoQuality::Normal},
                      NumberCase{"One", 1, JobMode::DownloadAndConvert, VideoQuality::HQ},
                      NumberCase{"Two", 2, JobMode::Convert, VideoQuality::HD720p},
                      NumberCase{"Three", 3, std::nullopt, VideoQuality::HD1080p},
                      NumberCase{"Four", 4, std::nullopt, VideoQuality::BestAvailable},
                      NumberCase{"Five", 5, std::nullopt, std::nullopt},
                      NumberCase{"MinusOne", -1, std::nullopt, std::nullopt},
                      // 2^32 + 1 would read as 1 if the number were cut to 32 bits first.
                      NumberCase{"BeyondThirtyTwoBits", (std::int64_t{1} << 32) + 1, std::nullopt, std::nullopt},
                      NumberCase{"Lowest", std::numeric_limits<std::int64_t>::min(), std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
