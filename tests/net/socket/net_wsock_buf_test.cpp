/*
 * Tests TNetBufferHandler as a chunked byte queue. Write fills the last chunk and then takes new
 * chunks of the buffer size. Peek shows the first chunk's unread bytes, and Remove consumes them.
 * Chunks emptied by Remove or DeleteAll go to a free list to be reused. Drain pairs Peek with
 * Remove to read everything back, so each test can check both the chunk layout and that bytes come
 * out in the order written. Parameter rows are named through PrintTo.
 */
#include "net/socket/net_wsock_buf.h"

#include <gtest/gtest.h>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace clipvane {
namespace {

// Repeats a 23-letter cycle. Since 1460 % 23 is 11, chunk boundaries fall mid-cycle, so chunks
// swapped or cut wrongly change the drained string.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// Drains the handler chunk by chunk.
std::string Drain(TNetBufferHandler& h) {
    std::string out;
    // Relies on Peek giving a non-empty first chunk whenever IsEmpty is false. Each Remove(len)
    // consumes exactly that chunk's bytes, so the next Peek moves on to the following chunk.
    while (!h.IsEmpty()) {
        int len = 0;
        const char* p = h.Peek(len);
        out.append(p, static_cast<std::size_t>(len));
        h.Remove(len);
    }
    return out;
}

// bufSize goes to the constructor, writes lists the sizes of consecutive Write calls, and chunks
// lists the expected fill of each used chunk in order.
struct LayoutCase {
    const char* name;
    int bufSize;
    std::vector<int> writes;
    std::vector<int> chunks;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ChunkLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ChunkLayout, FillsTheLastChunkThenTakesNewOnes) {
    const auto& c = GetParam();
    TNetBufferHandler h(c.bufSize);
    std::string all;
    for (int w : c.writes) {
        const std::string piece = Pattern(static_cast<std::size_t>(w)) + std::to_string(all.size());
        const std::string exact = piece.substr(0, static_cast<std::size_t>(w));
        // Each write is exactly w bytes, and all keeps their concatenation to compare with the
        // drained output.
        h.Write(exact.data(), w);
        all += exact;
    }
    // Worked layouts: 4000 bytes at size 1460 give 1460, 1460 and 4000 - 2920 = 1080. Writes of
    // 1000, 400 and 100 put 1400 bytes in the first chunk; the 100-byte write tops it up by 60 to
    // 1460 and leaves 40 for a second chunk.
    ASSERT_EQ(h.UsedCount(), static_cast<int>(c.chunks.size()));
    for (std::size_t i = 0; i < c.chunks.size(); ++i)
        EXPECT_EQ(h.UsedChunkWrCount(static_cast<int>(i)), c.chunks[i]);
    EXPECT_EQ(h.Size(), static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(Drain(h), all);
}

// Zero and negative sizes fall back to 1460, so 2000 bytes split 1460 and 540. A size of 10 splits
// 25 bytes into 10, 10 and 5. An empty write creates no chunk at all.
INSTANTIATE_TEST_SUITE_P(Cases, ChunkLayout,
                         ::testing::Values(LayoutCase{"FourThousandBytes", 1460, {4000}, {1460, 1460, 1080}},
                                           LayoutCase{"ExactlyOneChunk", 1460, {1460}, {1460}},
                                           LayoutCase{"SmallWritesShareAChunk", 1460, {1000, 400, 100}, {1460, 40}},
                                           LayoutCase{"ZeroSizeMeansDefault", 0, {2000}, {1460, 540}},
                                           LayoutCase{"NegativeSizeMeansDefault", -5, {1461}, {1460, 1}},
                                           LayoutCase{"CustomSize", 10, {25}, {10, 10, 5}},
                                           LayoutCase{"EmptyWriteAddsNothing", 1460, {0}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Draining all 4000 bytes returns the three chunks to the free list. Later rounds take them back
// instead of allocating, so TNetBuffer::LiveCount must not grow across 100 rounds.
TEST(NetBufferHandler, EmptiedChunksAreReusedNotFreed) {
    TNetBufferHandler h;
    const std::string data = Pattern(4000);
    h.Write(data.data(), 4000);
    // Sampled after the first write, when the three chunks already exist.
    const long live = TNetBuffer::LiveCount();
    EXPECT_EQ(Drain(h), data);
    EXPECT_EQ(h.FreeCount(), 3);
    EXPECT_EQ(h.UsedCount(), 0);
    for (int round = 0; round < 100; ++round) {
        h.Write(data.data(), 4000);
        EXPECT_EQ(Drain(h), data);
    }
    EXPECT_EQ(TNetBuffer::LiveCount(), live);
    EXPECT_EQ(h.FreeCount(), 3);
}

// With size 8, the twelve bytes become chunks "abcdefgh" and "ijkl". Remove(3) leaves "defgh" in
// the first chunk. Remove(5) empties it, so it joins the free list (FreeCount 1) and Peek moves on
// to "ijkl".
TEST(NetBufferHandler, PartialRemovesKeepTheRestInOrder) {
    TNetBufferHandler h(8);
    h.Write("abcdefghijkl", 12);
    h.Remove(3);
    int len = 0;
    const char* p = h.Peek(len);
    EXPECT_EQ(std::string(p, static_cast<std::size_t>(len)), "defgh");
    h.Remove(5);
    p = h.Peek(len);
    EXPECT_EQ(std::string(p, static_cast<std::size_t>(len)), "ijkl");
    EXPECT_EQ(h.FreeCount(), 1);
}

// 3000 bytes at the default size take chunks of 1460, 1460 and 80, and DeleteAll moves all three
// to the free list at once.
TEST(NetBufferHandler, DeleteAllMovesEverythingToTheFreeList) {
    TNetBufferHandler h;
    h.Write(Pattern(3000).data(), 3000);
    h.DeleteAll();
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_EQ(h.Size(), 0);
    EXPECT_EQ(h.FreeCount(), 3);
    // len starts at 7 so the test can see Peek on an empty handler write 0 as well as return
    // nullptr.
    int len = 7;
    EXPECT_EQ(h.Peek(len), nullptr);
    EXPECT_EQ(len, 0);
}

// fill is the number of bytes written first, remove is the argument to Remove, and message is the
// expected what() text.
struct RemoveErrorCase {
    const char* name;
    int fill;
    int remove;
    const char* message;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const RemoveErrorCase& c, std::ostream* os) { *os << c.name; }

class RemoveErrors : public ::testing::TestWithParam<RemoveErrorCase> {};

TEST_P(RemoveErrors, ReportMisuse) {
    const auto& c = GetParam();
    TNetBufferHandler h;
    if (c.fill > 0)
        h.Write(Pattern(static_cast<std::size_t>(c.fill)).data(), c.fill);
    try {
        // Remove works on the first chunk only. With 2000 bytes stored as 1460 + 540, asking for
        // 1461 is rejected even though enough bytes exist.
        h.Remove(c.remove);
        // Reached only if Remove returned normally instead of throwing.
        FAIL() << "no error";
    } catch (const ENetBufferException& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    // A rejected Remove must leave the stored bytes untouched.
    EXPECT_EQ(h.Size(), c.fill); // nothing was lost
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveErrors,
    ::testing::Values(
        RemoveErrorCase{.name = "NothingToRemove", .fill = 0, .remove = 1,
                        .message = "TNetBufferHandler.Remove: nothing to remove"},
        RemoveErrorCase{.name = "MoreThanTheFirstChunk", .fill = 2000, .remove = 1461,
                        .message = "TNetBufferHandler.Remove: Invalid Len 1461"},
        RemoveErrorCase{.name = "MoreThanWritten", .fill = 10, .remove = 11,
                        .message = "TNetBufferHandler.Remove: Invalid Len 11"},
        RemoveErrorCase{.name = "Negative", .fill = 10, .remove = -1,
                        .message = "TNetBufferHandler.Remove: Invalid Len -1"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(NetBufferHandler, ChangingTheSizeAppliesToNewChunks) {
    // Size 4 stores "abcdef" as chunks "abcd" and "ef". After SetBufSize(0) resets the size to
    // 1460, "gh" goes into a new chunk even though "ef" had room for two more bytes, giving fills
    // 4, 2 and 2.
    TNetBufferHandler h(4);
    h.Write("abcdef", 6);
    h.SetBufSize(0);
    EXPECT_EQ(h.BufSize(), 1460);
    h.Write("gh", 2);
    EXPECT_EQ(h.UsedChunkWrCount(0), 4);
    EXPECT_EQ(h.UsedChunkWrCount(1), 2);
    EXPECT_EQ(h.UsedChunkWrCount(2), 2);
    EXPECT_EQ(Drain(h), "abcdefgh");
}

} // namespace
} // namespace clipvane
