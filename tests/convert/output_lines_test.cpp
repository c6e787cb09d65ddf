// The converter's output cut into lines: every line end the converter
// writes, whatever the reads it arrives in, and a line without an end.
#include "convert/output_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace clipvane {
namespace {

// One converter output and the non-blank lines it must give, whatever pieces it is read in.
struct LinesCase {
    const char* name;
    std::string output;
    std::vector<std::string> lines; // blank ones left out, as every reader skips them
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const LinesCase& row, std::ostream* os) { *os << row.name; }

// Drops empty strings, so expected lists do not depend on whether the reader reports an empty line
// between ends such as \r followed by \n.
std::vector<std::string> withoutBlank(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (!line.empty())
            kept.push_back(line);
    return kept;
}

// Reads `output` in the pieces that `cuts` (offsets, ascending) make, then ends it.
std::vector<std::string> readInPieces(const std::string& output, const std::vector<std::size_t>& cuts) {
    ConverterLineReader reader;
    std::vector<std::string> lines;
    const auto collect = [&lines](const std::string& line) { lines.push_back(line); };
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        // cut - from needs ascending cuts; a cut equal to the previous one feeds an empty piece.
        reader.Put(output.data() + from, cut - from, collect);
        from = cut;
    }
    reader.Put(output.data() + from, output.size() - from, collect);
    // Finish hands over a last line that never got an end.
    reader.Finish(collect);
    return withoutBlank(lines);
}

class LineReaderTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineReaderTest, AllAtOnce) { EXPECT_EQ(readInPieces(GetParam().output, {}), GetParam().lines); }

// Cuts at 1 to size-1 feed one byte per Put, which splits every \r\n pair across two reads.
TEST_P(LineReaderTest, ByteByByte) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < GetParam().output.size(); ++i)
        cuts.push_back(i);
    EXPECT_EQ(readInPieces(GetParam().output, cuts), GetParam().lines);
}

// Splits at 0 and at the full size feed an empty first or last piece.
TEST_P(LineReaderTest, SplitAtEveryOffset) {
    for (std::size_t at = 0; at <= GetParam().output.size(); ++at)
        EXPECT_EQ(readInPieces(GetParam().output, {at}), GetParam().lines) << "split at " << at;
}

// The NUL case builds its strings with explicit lengths 5 and 4, so the embedded zero byte is kept
// rather than ending the literal.
INSTANTIATE_TEST_SUITE_P(
    Table, LineReaderTest,
    ::testing::Values(
        LinesCase{"LineFeeds", "Input #0\n  Duration: 00:00:10.00\n", {"Input #0", "  Duration: 00:00:10.00"}},
        LinesCase{"BareCarriageReturns", "time=1.00 a\rtime=2.00 b\r", {"time=1.00 a", "time=2.00 b"}},
        LinesCase{"CarriageReturnLineFeed", "one\r\ntwo\r\n", {"one", "two"}},
        LinesCase{"MixedEnds", "a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        LinesCase{"UnfinishedLastLine", "done\nfinal words", {"done", "final words"}},
        LinesCase{"OnlyLineEnds", "\r\n\n\r\r\n", {}}, LinesCase{"Nothing", "", {}},
        LinesCase{"NulAndHighBytesKept", std::string("a\0b\xff\n", 5), {std::string("a\0b\xff", 4)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Feeds three limits' worth of 'x' with no line end, in 1000-byte reads. Pieces must come out
// before Finish, and none may pass the limit by more than one read. Together they must add up to
// every byte exactly once.
TEST(LineReaderLimitTest, ALineWithoutEndIsHandedOverOnceItPassesTheLimit) {
    const std::size_t limit = ConverterLineReader::kMaxPendingLine;
    const std::string endless(3 * limit, 'x');
    ConverterLineReader reader;
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    const auto collect = [&](const std::string& line) {
        sizes.push_back(line.size());
        total += line.size();
    };
    for (std::size_t at = 0; at < endless.size(); at += 1000)
        reader.Put(endless.data() + at, std::min<std::size_t>(1000, endless.size() - at), collect);
    ASSERT_FALSE(sizes.empty()) << "nothing handed over before the end";
    for (std::size_t size : sizes)
        EXPECT_LE(size, limit + 1000) << "held more than one read past the limit";
    reader.Finish(collect);
    EXPECT_EQ(total, endless.size()) << "no byte lost or repeated";
}

// Without Clear, "old output" would be glued to the front of "new".
TEST(LineReaderLimitTest, ClearForgetsTheUnfinishedLine) {
    ConverterLineReader reader;
    std::vector<std::string> lines;
    const auto collect = [&lines](const std::string& line) { lines.push_back(line); };
    reader.Put("old output", 10, collect);
    reader.Clear();
    reader.Put("new\n", 4, collect);
    reader.Finish(collect);
    EXPECT_EQ(lines, (std::vector<std::string>{"new"}));
}

} // namespace
} // namespace clipvane
