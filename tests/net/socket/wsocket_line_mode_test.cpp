/*
 * Checks the socket's line mode against a loopback server. The server sends bytes in timed pieces,
 * and the socket gathers them and hands them to OnDataAvailable one line per event, with the line
 * end kept. A table-driven test covers line ends, lines split across reads, leftovers at close and
 * backspace editing. Separate tests cover the line limit, echo, reads smaller than a line, a
 * missing data handler, and switching line mode off mid-stream. Each test connects, then runs the
 * event loop until the session closes, and only then checks what was collected.
 */
#include "net/socket/wsocket.h"
#include "support/loopback_server.h"
#include "support/pump.h"

#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace clipvane {
namespace {

using test::LoopbackServer;
using test::PumpUntil;

// One row of the line-mode table gives the line end to set, what the server sends, and the exact
// lines expected from the data handler, in order. Every expected line keeps its line end, except a
// final piece the server never terminates, which comes out as it is when the session closes.
struct LineCase {
    const char* name;
    const char* lineEnd;
    std::vector<std::string> pieces; // sent one after another, with a pause between
    std::vector<std::string> lines;  // what OnDataAvailable hands out, one per event
    // Turns on backspace editing through SetLineEdit; only the BackspaceEditing row sets it.
    bool edit = false;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// An OnDataAvailable handler taking one Receive per event into `out`.
TCustomWSocket::TSessionEvent ReceiveEachInto(std::vector<std::string>& out) {
    // The vector is captured by reference, so it must outlive every event the socket can still
    // fire with this handler installed.
    return [&out](TCustomWSocket* sender, std::uint16_t) {
        char buf[256];
        // In line mode a single Receive hands out at most the current line, so taking exactly one
        // Receive per event lets the test compare events with lines one to one.
        const int n = sender->Receive(buf, sizeof buf);
        // A zero or negative count, meaning nothing was waiting or the read failed, adds no entry.
        if (n > 0)
            out.emplace_back(buf, static_cast<std::size_t>(n));
    };
}

// Connects `s` to the loopback server and runs events until the session
// closes; the close handler is taken off again before returning.
::testing::AssertionResult ConnectAndRunToClose(TWSocket& s, const LoopbackServer& server) {
    bool closed = false;
    // This replaces any close handler already set on the socket.
    s.OnSessionClosed = [&closed](TCustomWSocket*, std::uint16_t) { closed = true; };
    s.SetAddr("127.0.0.1");
    s.SetPort(server.PortText());
    // Connect only starts the connection; its progress, the data and the close all arrive while
    // PumpUntil runs the event loop.
    s.Connect();
    const bool done = PumpUntil([&] { return closed; });
    // The handler refers to the local flag above, so it is removed before that flag goes out of
    // scope. Otherwise a close fired later, for instance when the socket is destroyed, would write
    // through a dangling reference.
    s.OnSessionClosed = nullptr;
    // Returning an AssertionResult lets ASSERT_TRUE at the call site print the reason on failure.
    if (done)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the session did not close";
}

class LineMode : public ::testing::TestWithParam<LineCase> {};

// Traced with SplitAcrossPackets: the pieces "on", "e\r", "\ntw" and "o\r\nthr" yield "one\r\n"
// once the third piece completes the two-byte line end. The fourth piece then yields "two\r\n",
// and "thr" comes out only at close because it never gets a line end.
TEST_P(LineMode, DeliversOneLinePerEvent) {
    const auto& c = GetParam();
    LoopbackServer server([&](int fd) {
        for (const auto& piece : c.pieces) {
            LoopbackServer::SendAll(fd, piece);
            // The pause gives each piece its own arrival, so the socket has to join lines that
            // span several reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    TWSocket s;
    // The line settings are made before connecting, so they hold from the first byte received.
    s.SetLineMode(true);
    s.SetLineEnd(c.lineEnd);
    s.SetLineEdit(c.edit);
    std::vector<std::string> lines;
    s.OnDataAvailable = ReceiveEachInto(lines);
    ASSERT_TRUE(ConnectAndRunToClose(s, server));
    EXPECT_EQ(lines, c.lines);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, LineMode,
    ::testing::Values(
        LineCase{.name = "WholeLines", .lineEnd = "\r\n", .pieces = {"one\r\ntwo\r\n"},
                 .lines = {"one\r\n", "two\r\n"}},
        LineCase{.name = "SplitAcrossPackets", .lineEnd = "\r\n", .pieces = {"on", "e\r", "\ntw", "o\r\nthr"},
                 .lines = {"one\r\n", "two\r\n", "thr"}},
        LineCase{.name = "LeftoverAtCloseIsTheLastLine", .lineEnd = "\r\n", .pieces = {"a\r\nrest"},
                 .lines = {"a\r\n", "rest"}},
        LineCase{.name = "CustomLineEnd", .lineEnd = "||", .pieces = {"x||y|", "|z"}, .lines = {"x||", "y||", "z"}},
        LineCase{.name = "EmptyLines", .lineEnd = "\n", .pieces = {"\n\nq\n"}, .lines = {"\n", "\n", "q\n"}},
        LineCase{.name = "BackspaceEditing", .lineEnd = "\n", .pieces = {"abx\bc\n"}, .lines = {"abc\n"}, .edit = true},
        LineCase{.name = "NothingSent", .lineEnd = "\n", .pieces = {}, .lines = {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(LineModeLimits, ALineOverTheLimitIsReportedAndDropped) {
    // Forty bytes with no line end exceed the limit of 16 set below. The pause lets them be read
    // and reported before "ok\n" arrives.
    LoopbackServer server([](int fd) {
        LoopbackServer::SendAll(fd, std::string(40, 'x'));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        LoopbackServer::SendAll(fd, "ok\n");
    });
    TWSocket s;
    s.SetLineMode(true);
    s.SetLineEnd("\n");
    s.SetLineLimit(16);
    std::vector<int> exceeded;
    std::vector<std::string> lines;
    // The handler gets the length gathered so far and a clear flag that arrives true. Leaving the
    // flag true drops the gathered bytes, which is why only "ok\n" comes out afterwards.
    s.OnLineLimitExceeded = [&](TCustomWSocket*, int length, bool& clear) {
        exceeded.push_back(length);
        EXPECT_TRUE(clear);
    };
    s.OnDataAvailable = ReceiveEachInto(lines);
    ASSERT_TRUE(ConnectAndRunToClose(s, server));
    ASSERT_FALSE(exceeded.empty());
    // Only "above the limit" is checked, since how many of the forty bytes are gathered when the
    // limit trips depends on how the reads split.
    EXPECT_GT(exceeded.front(), 16);
    EXPECT_EQ(lines, std::vector<std::string>{"ok\n"});
}

TEST(LineModeLimits, EchoSendsEveryReceivedByteBack) {
    std::string echoed;
    LoopbackServer server([&](int fd) {
        LoopbackServer::SendAll(fd, "typed\n");
        // The server reads the echo back: six bytes, exactly the line it sent, within 5000 ms.
        echoed = LoopbackServer::ReadExactly(fd, 6, 5000);
    });
    TWSocket s;
    s.SetLineMode(true);
    s.SetLineEnd("\n");
    // With echo on, each received byte is sent back to the peer as well as being handed out as
    // part of a line.
    s.SetLineEcho(true);
    std::vector<std::string> lines;
    s.OnDataAvailable = ReceiveEachInto(lines);
    ASSERT_TRUE(ConnectAndRunToClose(s, server));
    EXPECT_EQ(lines, std::vector<std::string>{"typed\n"});
    EXPECT_EQ(echoed, "typed\n");
}

TEST(LineModeLimits, ALineIsTakenInPiecesBySmallReads) {
    // Both lines arrive in one send, yet they come out in separate events.
    LoopbackServer server([](int fd) { LoopbackServer::SendAll(fd, "abcdefghij\nk\n"); });
    TWSocket s;
    s.SetLineMode(true);
    s.SetLineEnd("\n");
    std::vector<std::string> pieces;
    s.OnDataAvailable = [&](TCustomWSocket* sender, std::uint16_t) {
        // A four-byte buffer is smaller than the first line, so one event needs several Receive
        // calls. "abcdefghij\n" gives "abcd", "efgh" and "ij\n", and the loop stops at the line
        // end instead of running into "k\n", which comes in the next event.
        char buf[4];
        int n;
        while ((n = sender->Receive(buf, sizeof buf)) > 0)
            pieces.emplace_back(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(sender->LastError(), WSAEWOULDBLOCK); // the line is used up
    };
    ASSERT_TRUE(ConnectAndRunToClose(s, server));
    EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efgh", "ij\n", "k\n"}));
}

TEST(LineModeLimits, WithoutAHandlerLinesAreDroppedAndTheSocketStaysQuiet) {
    LoopbackServer server([](int fd) { LoopbackServer::SendAll(fd, "a\nb\nc"); });
    TWSocket s;
    // With no OnDataAvailable handler set, the gathered lines are discarded.
    s.SetLineMode(true);
    ASSERT_TRUE(ConnectAndRunToClose(s, server));
    // All five bytes of "a\nb\nc" are counted as read even though no line is handed out.
    EXPECT_EQ(s.ReadCount(), 5u);
}

TEST(LineModeLimits, SwitchingLineModeOffHandsOutWhatWasGatheredFirst) {
    LoopbackServer server([](int fd) {
        // The first line is complete, while "partial" has no line end. The pause keeps "-tail" in
        // a later read.
        LoopbackServer::SendAll(fd, "head\npartial");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        LoopbackServer::SendAll(fd, "-tail");
    });
    TWSocket s;
    s.SetLineMode(true);
    s.SetLineEnd("\n");
    std::string raw;
    std::vector<std::string> lines;
    s.OnDataAvailable = [&](TCustomWSocket* sender, std::uint16_t) {
        char buf[256];
        const int n = sender->Receive(buf, sizeof buf);
        if (n <= 0)
            return;
        if (static_cast<TWSocket*>(sender)->LineMode()) {
            lines.emplace_back(buf, static_cast<std::size_t>(n));
            // Turning line mode off inside the handler makes the already gathered "partial" come
            // out as raw data ahead of "-tail", as the expected raw string shows.
            static_cast<TWSocket*>(sender)->SetLineMode(false);
        } else {
            raw.append(buf, static_cast<std::size_t>(n));
        }
    };
    ASSERT_TRUE(ConnectAndRunToClose(s, server));
    EXPECT_EQ(lines, std::vector<std::string>{"head\n"});
    EXPECT_EQ(raw, "partial-tail");
}

} // namespace
} // namespace clipvane
