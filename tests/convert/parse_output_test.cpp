// The converter's output parser: durations, both running-time forms, line
// ends, split reads and the percent and time arithmetic, on a fake clock.
#include "convert/convert_process.h"

#include "convert/record_collector.h"

#include <gtest/gtest.h>


namespace clipvane {
namespace {

using test::Record;
using test::RecordCollector;

struct ParseCase {
    const char* name;
    std::string before;  // parsed with the clock at its start
    double advance;      // seconds the clock moves on before `after`
    std::string after;
    std::vector<Record> expected;
    std::int64_t duration;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

const std::string kDuration205 = "  Duration: 00:03:25.43, start: 0.000000, bitrate: 64 kb/s\n";

const ParseCase kCases[] = {
    {"SecondsForm", kDuration205, 12, "size=      10kB time=30.00 bitrate=   2.7kbits/s\r", {{14, "00:12", "01:26", ConvertStatus::Done}}, 205},
    {"HoursMinutesSecondsForm", kDuration205, 12,
     "frame=  750 fps= 62 q=15.0 size=    1024kB time=00:00:30.00 bitrate= 279.6kbits/s speed=2.5x\r",
     {{14, "00:12", "01:26", ConvertStatus::Done}}, 205},
    {"HoursMinutesSecondsOverAnHour", "Duration: 01:02:03.99, start: 0.0\n", 60, "time=00:31:01.99 bitrate=1\r",
     {{49, "01:00", "02:02", ConvertStatus::Done}}, 3723},
    {"MinutesSecondsForm", kDuration205, 12, "time=00:30.00\r", {{14, "00:12", "01:26", ConvertStatus::Done}}, 205},
    {"CarriageReturnOnly", kDuration205, 10, "size= 1kB time=20.50 x\rsize= 2kB time=41.00 x\r",
     {{9, "00:10", "01:51", ConvertStatus::Done}, {20, "00:10", "00:50", ConvertStatus::Done}}, 205},
    {"CarriageReturnLineFeed", "Duration: 00:00:10.00, start: 0\r\n", 4, "time=5.00 a\r\ntime=10.00 b\r\n",
     {{50, "00:04", "00:08", ConvertStatus::Done}, {100, "00:04", "00:04", ConvertStatus::Done}}, 10},
    {"NoDuration", "Input #0, mov,mp4\n", 5, "time=00:00:05.00 bitrate\rtime=7.00\r", {}, 0},
    {"TimeBeforeDuration", "time=5.00 x\rDuration: 00:00:10.00, start\n", 1, "", {}, 10},
    // 206 of 205 truncates to 100 and still counts; 211 gives 102 and is dropped.
    {"PercentAboveHundredDropped", kDuration205, 12, "time=206.00 x\rtime=211.00 x\rtime=00:03:25.00 y\r",
     {{100, "00:12", "00:12", ConvertStatus::Done}, {100, "00:12", "00:12", ConvertStatus::Done}}, 205},
    {"ZeroRunningTime", kDuration205, 3, "time=0.00 x\rtime=00:00:00.50 y\r", {}, 205},
    {"NegativeRunningTime", kDuration205, 3, "time=-00:00:00.02 x\rtime=-1.50 y\r", {}, 205},
    {"NotARunningTime", kDuration205, 3, "time=N/A x\rtime=ab.cd\rtime=1:2:3:4.0\rtime=:30.0\rtime=1x:30.0\r", {}, 205},
    {"MarkersInAnyCase", "DURATION: 00:00:20.00, START\n", 2, "TIME=10.00 X\r", {{50, "00:02", "00:04", ConvertStatus::Done}}, 20},
    {"MinutesBeyondTwoDigits", "Duration: 02:10:00.00\n", 7507, "time=02:10:00.00\r", {{100, "125:07", "125:07", ConvertStatus::Done}}, 7800},
    {"ElapsedTieRoundsToEvenDown", "Duration: 00:01:40.00\n", 12.5, "time=50.0\r", {{50, "00:12", "00:24", ConvertStatus::Done}}, 100},
    {"ElapsedTieRoundsToEvenUp", "Duration: 00:01:40.00\n", 13.5, "time=50.0\r", {{50, "00:14", "00:28", ConvertStatus::Done}}, 100},
    {"DurationNotAvailable", "  Duration: N/A, start: 0.000000, bitrate: N/A\n", 2, "time=5.00\r", {}, 0},
    {"LaterDurationLineWins", "Duration: 00:00:10.00\nDuration: 00:00:20.00\n", 2, "time=10.00\r",
     {{50, "00:02", "00:04", ConvertStatus::Done}}, 20},
    {"BlankAndControlLines", "\r\n\r\n   \t\x01\n", 1, "\n\r \r", {}, 0},
    {"BinaryJunk", std::string("\0\xff\xfe:duration:\0\x80.", 16) + "\n", 1, std::string("time=\0\0.\r", 9), {}, 0},
};

enum class Split { Whole, ByteByByte, EveryOffset };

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
        EXPECT_EQ(process.Duration(), c.duration);
        return window.records;
    }
};

TEST_P(ParseOutputTest, AllAtOnce) { EXPECT_EQ(Run(Split::Whole), GetParam().expected); }

TEST_P(ParseOutputTest, ByteByByte) { EXPECT_EQ(Run(Split::ByteByByte), GetParam().expected); }

TEST_P(ParseOutputTest, SplitAtEveryOffset) {
    const std::size_t longest = std::max(GetParam().before.size(), GetParam().after.size());
    for (std::size_t offset = 0; offset <= longest; ++offset)
        EXPECT_EQ(Run(Split::EveryOffset, offset), GetParam().expected) << "split at " << offset;
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseOutputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
    ASSERT_EQ(window.records.size(), 2u);
    EXPECT_EQ(window.records[0].percent, 50);
    EXPECT_EQ(window.records[1].percent, 80);
}

TEST(ParseOutputLimits, NullBufferOrZeroCountIsNothing) {
    TConvertProcess process;
    RecordCollector window;
    process.NotifyWindow = &window;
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
    window.reset();
    const std::string lines = "Duration: 00:00:10.00\ntime=5.00\r";
    process.ParseOutput(lines.data(), lines.size());
    EXPECT_EQ(process.NotifyWindow.data(), nullptr);
    EXPECT_EQ(process.Duration(), 10);
}

} // namespace
} // namespace clipvane
