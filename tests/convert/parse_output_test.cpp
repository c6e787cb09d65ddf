// The converter's output parser: durations, both running-time forms, line
// ends, split reads and the percent and time arithmetic, on a fake clock.
#include "convert/convert_process.h"

#include "convert/record_collector.h"

#include <gtest/gtest.h>

namespace clipvane {
namespace {

using test::Record;
using test::RecordCollector;

// Before is parsed at the clock's start, the clock then moves on by advance seconds, and after is
// parsed. expected lists the records delivered, and duration is what Duration() reports at the
// end, in whole seconds.
struct ParseCase {
    const char* name;
    std::string before; // parsed with the clock at its start
    double advance;     // seconds the clock moves on before `after`
    std::string after;
    std::vector<Record> expected;
    std::int64_t duration;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// 00:03:25.43 counts as 205 seconds. Running times are also whole seconds, and the percent
// truncates: time=30.00 gives 3000 / 205 = 14.6, so 14, and time=20.50 gives 20, so 9. The second
// field is the elapsed clock time rounded half to even, 12.5 to 00:12 and 13.5 to 00:14. The third
// is that elapsed × 100 / percent, rounded: 12 × 100 / 14 = 85.7, so 01:26.
const std::string kDuration205 = "  Duration: 00:03:25.43, start: 0.000000, bitrate: 64 kb/s\n";

// clang-format off
const ParseCase kCases[] = {
    {.name = "SecondsForm", .before = kDuration205, .advance = 12,
     .after = "size=      10kB time=30.00 bitrate=   2.7kbits/s\r", .expected = {{14, "00:12", "01:26", ConvertStatus::Done}},
     .duration = 205},
    {.name = "HoursMinutesSecondsForm", .before = kDuration205, .advance = 12,
     .after = "frame=  750 fps= 62 q=15.0 size=    1024kB time=00:00:30.00 bitrate= 279.6kbits/s speed=2.5x\r",
     .expected = {{14, "00:12", "01:26", ConvertStatus::Done}}, .duration = 205},
    {.name = "HoursMinutesSecondsOverAnHour", .before = "Duration: 01:02:03.99, start: 0.0\n", .advance = 60,
     .after = "time=00:31:01.99 bitrate=1\r", .expected = {{49, "01:00", "02:02", ConvertStatus::Done}}, .duration = 3723},
    {.name = "MinutesSecondsForm", .before = kDuration205, .advance = 12, .after = "time=00:30.00\r",
     .expected = {{14, "00:12", "01:26", ConvertStatus::Done}}, .duration = 205},
    {.name = "CarriageReturnOnly", .before = kDuration205, .advance = 10,
     .after = "size= 1kB time=20.50 x\rsize= 2kB time=41.00 x\r",
     .expected = {{9, "00:10", "01:51", ConvertStatus::Done}, {20, "00:10", "00:50", ConvertStatus::Done}}, .duration = 205},
    {.name = "CarriageReturnLineFeed", .before = "Duration: 00:00:10.00, start: 0\r\n", .advance = 4,
     .after = "time=5.00 a\r\ntime=10.00 b\r\n", .expected = {{50, "00:04", "00:08", ConvertStatus::Done}, {100, "00:04", "00:04", ConvertStatus::Done}},
     .duration = 10},
    {.name = "NoDuration", .before = "Input #0, mov,mp4\n", .advance = 5,
     .after = "time=00:00:05.00 bitrate\rtime=7.00\r", .expected = {}, .duration = 0},
    {.name = "TimeBeforeDuration", .before = "time=5.00 x\rDuration: 00:00:10.00, start\n", .advance = 1, .after = "",
     .expected = {}, .duration = 10},
    // 206 of 205 truncates to 100 and still counts; 211 gives 102 and is dropped.
    {.name = "PercentAboveHundredDropped", .before = kDuration205, .advance = 12,
     .after = "time=206.00 x\rtime=211.00 x\rtime=00:03:25.00 y\r",
     .expected = {{100, "00:12", "00:12", ConvertStatus::Done}, {100, "00:12", "00:12", ConvertStatus::Done}}, .duration = 205},
    {.name = "ZeroRunningTime", .before = kDuration205, .advance = 3, .after = "time=0.00 x\rtime=00:00:00.50 y\r",
     .expected = {}, .duration = 205},
    {.name = "NegativeRunningTime", .before = kDuration205, .advance = 3,
     .after = "time=-00:00:00.02 x\rtime=-1.50 y\r", .expected = {}, .duration = 205},
    {.name = "NotARunningTime", .before = kDuration205, .advance = 3,
     .after = "time=N/A x\rtime=ab.cd\rtime=1:2:3:4.0\rtime=:30.0\rtime=1x:30.0\r", .expected = {}, .duration = 205},
    {.name = "MarkersInAnyCase", .before = "DURATION: 00:00:20.00, START\n", .advance = 2, .after = "TIME=10.00 X\r",
     .expected = {{50, "00:02", "00:04", ConvertStatus::Done}}, .duration = 20},
    {.name = "MinutesBeyondTwoDigits", .before = "Duration: 02:10:00.00\n", .advance = 7507,
     .after = "time=02:10:00.00\r", .expected = {{100, "125:07", "125:07", ConvertStatus::Done}}, .duration = 7800},
    {.name = "ElapsedTieRoundsToEvenDown", .before = "Duration: 00:01:40.00\n", .advance = 12.5, .after = "time=50.0\r",
     .expected = {{50, "00:12", "00:24", ConvertStatus::Done}}, .duration = 100},
    {.name = "ElapsedTieRoundsToEvenUp", .before = "Duration: 00:01:40.00\n", .advance = 13.5, .after = "time=50.0\r",
     .expected = {{50, "00:14", "00:28", ConvertStatus::Done}}, .duration = 100},
    {.name = "DurationNotAvailable", .before = "  Duration: N/A, start: 0.000000, bitrate: N/A\n", .advance = 2,
     .after = "time=5.00\r", .expected = {}, .duration = 0},
    {.name = "LaterDurationLineWins", .before = "Duration: 00:00:10.00\nDuration: 00:00:20.00\n", .advance = 2,
     .after = "time=10.00\r", .expected = {{50, "00:02", "00:04", ConvertStatus::Done}}, .duration = 20},
    {.name = "BlankAndControlLines", .before = "\r\n\r\n   \t\x01\n", .advance = 1, .after = "\n\r \r", .expected = {},
     .duration = 0},
    {.name = "BinaryJunk", .before = std::string("\0\xff\xfe:duration:\0\x80.", 16) + "\n", .advance = 1,
     .after = std::string("time=\0\0.\r", 9), .expected = {}, .duration = 0},
};
// clang-format on

enum class Split { Whole, ByteByByte, EveryOffset };

// Each Run builds a fresh process with a fake clock starting at 1000 s, so only the advance
// between before and after counts, and records are read only after Deliver.
class ParseOutputTest : public ::testing::TestWithParam<ParseCase> {
protected:
    // Feeds `text` in the given way and returns the records it produced.
    std::vector<Record> Run(Split split, std::size_t offset = 0) {
        const ParseCase& c = GetParam();
        TConvertProcess process;
        RecordCollector window;
        double now = 1000.0;
        process.SetClock([&now] { return now; });
        process.NotifyWindow = &window;
        auto feed = [&](const std::string& text) {
            switch (split) {
            case Split::Whole: process.ParseOutput(text.data(), text.size()); break;
            case Split::ByteByByte:
                for (char ch : text)
                    process.ParseOutput(&ch, 1);
                break;
            case Split::EveryOffset: {
                // The offset is clamped to each text, so one offset splits before and after alike,
                // or leaves a shorter text whole.
                const std::size_t at = std::min(offset, text.size());
                process.ParseOutput(text.data(), at);
                process.ParseOutput(text.data() + at, text.size() - at);
                break;
            }
            }
        };
        feed(c.before);
        now += c.advance;
        feed(c.after);
        window.Deliver();
        // Checked on every split, so the duration must not depend on how reads are cut.
        EXPECT_EQ(process.Duration(), c.duration);
        return window.records;
    }
};

TEST_P(ParseOutputTest, AllAtOnce) { EXPECT_EQ(Run(Split::Whole), GetParam().expected); }

TEST_P(ParseOutputTest, ByteByByte) { EXPECT_EQ(Run(Split::ByteByByte), GetParam().expected); }

TEST_P(ParseOutputTest, SplitAtEveryOffset) {
    // Going up to the longer text's size covers every split point of both texts.
    const std::size_t longest = std::max(GetParam().before.size(), GetParam().after.size());
    for (std::size_t offset = 0; offset <= longest; ++offset)
        EXPECT_EQ(Run(Split::EveryOffset, offset), GetParam().expected) << "split at " << offset;
}

// A running time seen before any Duration line yields nothing, even after one arrives. Duration:
// N/A leaves 0, and a later Duration line replaces an earlier one. A time of 0.50 truncates to 0
// and yields no record.
INSTANTIATE_TEST_SUITE_P(Lines, ParseOutputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two million bytes without a line end, then ordinary lines. Exactly one record at 50 percent must
// come out, so the junk neither produced records nor kept the parser from reading the next
// Duration line.
TEST(ParseOutputLimits, EndlessLineWithoutBreaksIsParsedInPiecesAndNeverGrowsUnbounded) {
    TConvertProcess process;
    RecordCollector window;
    process.NotifyWindow = &window;
    const std::string junk(100000, 'x');
    for (int i = 0; i < 20; ++i)
        process.ParseOutput(junk.data(), junk.size());
    // After the junk, ordinary lines still work.
    const std::string lines = "\nDuration: 00:00:10.00\ntime=5.00\r";
    process.ParseOutput(lines.data(), lines.size());
    window.Deliver();
    ASSERT_EQ(window.records.size(), 1u);
    EXPECT_EQ(window.records[0].percent, 50);
}

TEST(ParseOutputLimits, LongLineInSmallReadsIsParsedOnceAtTheLimit) {
    TConvertProcess process;
    RecordCollector window;
    process.NotifyWindow = &window;
    const std::string head = "Duration: 00:00:10.00\n";
    process.ParseOutput(head.data(), head.size());
    // 64 KiB and more of one line, one byte per read as a slow pipe may
    // deliver it: parsed once it passes the limit, the rest starts afresh.
    const std::string line = "time=5.00 " + std::string(64 * 1024, 'x') + "time=8.00\r";
    for (char c : line)
        process.ParseOutput(&c, 1);
    window.Deliver();
    // time=5.00 is parsed once the line passes the limit, giving 50, and time=8.00 after the fresh
    // start gives 80. A third record would mean the held part was parsed twice.
    ASSERT_EQ(window.records.size(), 2u);
    EXPECT_EQ(window.records[0].percent, 50);
    EXPECT_EQ(window.records[1].percent, 80);
}

TEST(ParseOutputLimits, NullBufferOrZeroCountIsNothing) {
    TConvertProcess process;
    RecordCollector window;
    process.NotifyWindow = &window;
    // A null buffer with a count, and a real buffer with count 0, both leave no record and the
    // duration at 0.
    process.ParseOutput(nullptr, 10);
    process.ParseOutput("Duration: 00:00:10.00\n", 0);
    window.Deliver();
    EXPECT_TRUE(window.records.empty());
    EXPECT_EQ(process.Duration(), 0);
}

TEST(ParseOutputLimits, RecordsForAVanishedWindowAreDropped) {
    TConvertProcess process;
    auto window = std::make_unique<RecordCollector>();
    process.NotifyWindow = window.get();
    // The collector is destroyed before parsing. NotifyWindow must then read as null, while
    // parsing still takes the duration.
    window.reset();
    const std::string lines = "Duration: 00:00:10.00\ntime=5.00\r";
    process.ParseOutput(lines.data(), lines.size());
    EXPECT_EQ(process.NotifyWindow.data(), nullptr);
    EXPECT_EQ(process.Duration(), 10);
}

} // namespace
} // namespace clipvane
