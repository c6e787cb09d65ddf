/*
 * Checks the text helpers for transfer progress: started kilobytes with digit grouping, speed with
 * one decimal, and hours:minutes:seconds left. It also checks TakeSpeedSample, which keeps the
 * last sample's tick and byte count in caller-owned variables. It returns a sample only once two
 * seconds have passed since that tick, and it works on a 32-bit millisecond clock that may wrap.
 * The cases include extreme values, negative values and NaN.
 */
#include "jobs/transfer_progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace clipvane {
namespace {

struct KbCase {
    const char* name;
    std::int64_t bytes;
    const char* text;
};

// Makes gtest name a failing row by its name instead of dumping its bytes.
void PrintTo(const KbCase& row, std::ostream* os) { *os << row.name; }

class FormatKBTest : public ::testing::TestWithParam<KbCase> {};

// Partial kilobytes count as whole ones. For example, 1025 bytes read 2, and 5000000000 bytes,
// which is 4882812.5 KB, read 4,882,813. The largest int64 rounds up to 2^53 KB.
TEST_P(FormatKBTest, CountsStartedKilobytesAndGroupsDigits) { EXPECT_EQ(FormatKB(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, FormatKBTest,
    ::testing::Values(KbCase{"Zero", 0, "0"}, KbCase{"OneByte", 1, "1"}, KbCase{"OneKilobyte", 1024, "1"},
                      KbCase{"StartedSecond", 1025, "2"}, KbCase{"ThreeDigits", 999 * 1024, "999"},
                      KbCase{"FirstGroup", 1000 * 1024, "1,000"}, KbCase{"Millions", 1263616000, "1,234,000"},
                      KbCase{"PastTwoGibibytes", 5000000000, "4,882,813"},
                      KbCase{"PastFourTebibytes", std::int64_t{5} << 42, "21,474,836,480"},
                      KbCase{"Largest", std::numeric_limits<std::int64_t>::max(), "9,007,199,254,740,992"},
                      KbCase{"NegativeReadsAsNothing", -5, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatSpeedTest, OneDecimalRoundedHalfAwayWithTheLocalesSeparator) {
    // The decimal separator is passed in by the caller. Halves round away from zero, so 0.25 reads
    // 0.3, and NaN reads as zero.
    EXPECT_EQ(FormatSpeed(100.0, "."), "100.0 KB/S");
    EXPECT_EQ(FormatSpeed(0.04, "."), "0.0 KB/S");
    EXPECT_EQ(FormatSpeed(0.25, "."), "0.3 KB/S");
    EXPECT_EQ(FormatSpeed(12.34, ","), "12,3 KB/S");
    EXPECT_EQ(FormatSpeed(1e300, "."), "1000000000000000.0 KB/S") << "an absurd rate stays a number";
    EXPECT_EQ(FormatSpeed(std::numeric_limits<double>::quiet_NaN(), "."), "0.0 KB/S");
}

TEST(FormatTimeLeftTest, HoursMinutesSeconds) {
    EXPECT_EQ(FormatTimeLeft(0), "00:00:00");
    // 3725 s is 1 h 2 min 5 s. Hours are not capped, so 360000 s reads as 100 hours. Negative
    // values read as zero.
    EXPECT_EQ(FormatTimeLeft(3725), "01:02:05");
    EXPECT_EQ(FormatTimeLeft(360000), "100:00:00");
    EXPECT_EQ(FormatTimeLeft(-20), "00:00:00") << "more received than announced";
}

// A steady 102,400 bytes per second, one piece every 100 ms, on a clock that
// wraps in the middle of the transfer.
TEST(SpeedSampleTest, SteadyRateReadsOneHundredKilobytesPerSecondFromTheSecondSample) {
    std::uint32_t tick = 0;
    std::int64_t bytes = 0;
    // The clock starts 2500 ms before the 32-bit wrap. 100 pieces of 10240 bytes arrive 100 ms
    // apart, so samples fall 2.1, 4.1, 6.1 and 8.1 s in.
    std::uint32_t now = 0xFFFFFFFFu - 2500;
    const std::int64_t total = 102400 * 60;
    std::vector<SpeedSample> samples;
    for (std::int64_t received = 10240; received <= 102400 * 10; received += 10240) {
        now += 100;
        if (auto sample = TakeSpeedSample(tick, bytes, received, total, now, "."))
            samples.push_back(*sample);
    }
    ASSERT_EQ(samples.size(), 4u) << "one sample per two seconds";
    // The first sample also counts the piece that arrived as the clock started.
    EXPECT_EQ(samples[0].speedText, "105.0 KB/S");
    for (std::size_t i = 1; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].speedText, "100.0 KB/S") << "sample " << i;
    // After 8.1 s, 8.1 of 60 seconds' worth has arrived: 51.9 s left, truncated.
    EXPECT_EQ(samples[3].timeLeftText, "00:00:51");
}

TEST(SpeedSampleTest, NothingBetweenSamplesAndNoTimeLeftWithoutNewData) {
    std::uint32_t tick = 0;
    std::int64_t bytes = 0;
    // The first piece only records the tick and produces no sample. The byte count stays 0 until a
    // sample is taken.
    EXPECT_FALSE(TakeSpeedSample(tick, bytes, 100, 1000, 5000, "."));
    EXPECT_EQ(tick, 5000u) << "the first piece starts the clock";
    // 1999 ms after the starting tick is still too soon for a sample.
    EXPECT_FALSE(TakeSpeedSample(tick, bytes, 200, 1000, 6999, "."));
    auto sample = TakeSpeedSample(tick, bytes, 200, 1000, 7000, ".");
    ASSERT_TRUE(sample);
    EXPECT_EQ(bytes, 200);
    EXPECT_EQ(tick, 7000u);
    // After another 2000 ms with no new bytes, the sample reports zero speed and leaves the
    // time-left text empty.
    auto stalled = TakeSpeedSample(tick, bytes, 200, 1000, 9000, ".");
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->speedText, "0.0 KB/S");
    EXPECT_TRUE(stalled->timeLeftText.empty()) << "no data since the last sample: the old text stays";
}

TEST(SpeedSampleTest, HostileTotalsGiveTextsNotOverflow) {
    std::uint32_t tick = 1;
    std::int64_t bytes = 0;
    // One byte out of the largest possible total, at the last tick before the wrap, must still
    // produce a colon-separated time.
    auto sample = TakeSpeedSample(tick, bytes, 1, std::numeric_limits<std::int64_t>::max(), 0xFFFFFFFFu, ".");
    ASSERT_TRUE(sample);
    EXPECT_FALSE(sample->timeLeftText.empty());
    EXPECT_NE(sample->timeLeftText.find(':'), std::string::npos);
}

} // namespace
} // namespace clipvane
