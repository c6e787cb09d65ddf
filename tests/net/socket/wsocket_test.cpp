/*
 * Exercises TWSocket as a TCP or UDP client against a loopback server. Everything is driven
 * through the event loop with PumpUntil and PumpPending, and the results are read from
 * SocketRecorder's log of events, received bytes and counters. The tests pin the defaults and
 * setters, and the order of state changes and events through connect, send, receive and close.
 * They also pin how errors are reported through OnError, or raised as ESocketException when no
 * handler is set, the socket options applied at connect, and the settings refused unless the
 * socket is closed. TWSocketCounter's tick bookkeeping, including wrap-around, is tested on its
 * own.
 */
#include "net/socket/socket_recorder.h"
#include "net/socket/wsocket.h"
#include "support/loopback_server.h"
#include "support/pump.h"
#include "support/scripted_message_boxes.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <ostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

namespace clipvane {
namespace {

using test::LoopbackServer;
using test::PumpPending;
using test::PumpUntil;
using test::SocketRecorder;
using test::StateLine;

// Builds n deterministic bytes for bulk transfers. i * 131 steps through all 256 byte values, and
// adding i / 997 shifts that cycle every 997 bytes, so a block delivered twice or out of place
// changes the data. For example, bytes 0, 1 and 2 are 0, 131 and 6.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 997) & 0xFF);
    return s;
}

// Only starts the connect: on return the socket is still wsConnecting, and everything else comes
// from the event loop.
void StartConnect(TWSocket& s, std::uint16_t port) {
    s.SetAddr("127.0.0.1");
    s.SetPort(std::to_string(port));
    s.Connect();
}

TEST(WSocket, ANewSocketHasItsDefaults) {
    TWSocket s;
    EXPECT_EQ(s.State(), wsClosed);
    EXPECT_FALSE(s.AddrAssigned());
    EXPECT_FALSE(s.PortAssigned());
    EXPECT_EQ(s.Proto(), "tcp");
    EXPECT_EQ(s.LocalAddr(), "0.0.0.0");
    EXPECT_EQ(s.LocalPort(), "0");
    EXPECT_EQ(s.LingerOnOff(), wsLingerOn);
    EXPECT_EQ(s.LingerTimeout(), 0);
    EXPECT_EQ(s.KeepAliveOnOff(), wsKeepAliveOff);
    EXPECT_TRUE(s.ComponentOptions().Empty());
    EXPECT_EQ(s.SocksLevel(), "5");
    EXPECT_FALSE(s.LineMode());
    EXPECT_EQ(s.LineEnd(), "\r\n");
    EXPECT_EQ(s.LineLimit(), 65536);
    EXPECT_TRUE(s.AllSent());
    EXPECT_EQ(s.LastError(), 0);
    EXPECT_EQ(s.HSocket(), -1);
    EXPECT_EQ(s.Counter(), nullptr);
    EXPECT_EQ(s.BufSize(), 1460);
}

TEST(WSocket, SettersTrimAndTrackAssignment) {
    TWSocket s;
    // Setters trim blanks; a value that is blank after trimming counts as not assigned.
    s.SetAddr("  127.0.0.1 ");
    EXPECT_EQ(s.Addr(), "127.0.0.1");
    EXPECT_TRUE(s.AddrAssigned());
    s.SetAddr("   ");
    EXPECT_FALSE(s.AddrAssigned());
    s.SetPort(" 80");
    EXPECT_EQ(s.Port(), "80");
    s.SetProto("");
    EXPECT_FALSE(s.ProtoAssigned());
    s.SetLocalAddr("");
    EXPECT_EQ(s.LocalAddr(), "0.0.0.0");
}

TEST(WSocket, ConnectSendReceiveAndPeerCloseFireInOrder) {
    std::string request;
    LoopbackServer server([&](int fd) {
        request = LoopbackServer::ReadExactly(fd, 5);
        LoopbackServer::SendAll(fd, "world!");
    });
    TWSocket s;
    SocketRecorder rec(s);
    std::thread::id eventThread;
    // The recorder's handlers are kept and called first, so its log still records these events
    // while the test adds its own steps.
    auto connected = s.OnSessionConnected;
    s.OnSessionConnected = [&](TCustomWSocket* sender, std::uint16_t e) {
        connected(sender, e);
        eventThread = std::this_thread::get_id();
        EXPECT_EQ(sender->SendStr("hello"), 5);
    };
    auto lookupDone = s.OnDnsLookupDone;
    s.OnDnsLookupDone = [&](TCustomWSocket* sender, std::uint16_t e) {
        lookupDone(sender, e);
        // ASSERT_EQ inside a lambda only returns from the lambda; the comparison of the whole log
        // below would also show a failed lookup.
        ASSERT_EQ(e, 0);
        // A literal's lookup reports inside DnsLookup, so this Connect runs before DnsLookup
        // returns.
        s.SetAddr(s.DnsResult());
        s.SetPort(server.PortText());
        s.Connect();
    };
    s.DnsLookup("127.0.0.1");
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("closed 0"); }));
    PumpPending();
    EXPECT_EQ(request, "hello");
    EXPECT_EQ(rec.received, "world!");
    // Every event ran on the test's own thread, the one pumping the loop.
    EXPECT_EQ(eventThread, std::this_thread::get_id());
    const std::vector<std::string> expected{"dns 0",
                                            StateLine(wsClosed, wsOpened),
                                            StateLine(wsOpened, wsConnecting),
                                            StateLine(wsConnecting, wsConnected),
                                            "connected 0",
                                            "data",
                                            "closed 0",
                                            StateLine(wsConnected, wsClosed)};
    // The "sent 0" entry is taken out before comparing and checked separately: it must appear once
    // and after the connect.
    EXPECT_EQ(rec.Without("sent 0"), expected);
    EXPECT_EQ(rec.Count("sent 0"), 1);
    EXPECT_GT(rec.IndexOf("sent 0"), rec.IndexOf("connected 0"));
    EXPECT_EQ(s.State(), wsClosed);
    // The read and write counts are the session's byte totals: six received, five sent.
    EXPECT_EQ(s.ReadCount(), 6u);
    EXPECT_EQ(s.WriteCount(), 5u);
    EXPECT_FALSE(s.AddrAssigned()); // a close restores the defaults
    EXPECT_FALSE(s.PortAssigned());
}

struct PeerCloseCase {
    const char* name;
    std::size_t bytes;
    // Sets wsoNoReceiveLoop, which the row names describe as one read per notice.
    bool noReceiveLoop;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const PeerCloseCase& c, std::ostream* os) { *os << c.name; }

class PeerClose : public ::testing::TestWithParam<PeerCloseCase> {};

TEST_P(PeerClose, DeliversEveryByteBeforeTheSessionClosed) {
    const std::string payload = Pattern(GetParam().bytes);
    LoopbackServer server([&](int fd) { LoopbackServer::SendAll(fd, payload); });
    TWSocket s;
    if (GetParam().noReceiveLoop)
        s.SetComponentOptions({wsoNoReceiveLoop});
    SocketRecorder rec(s);
    std::size_t atClose = 0;
    // Replaces the recorder's close handler to note how much had arrived at that moment, while
    // still logging the same entry.
    s.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t e) {
        atClose = rec.received.size();
        rec.Add("closed " + std::to_string(e));
    };
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("closed 0"); }));
    // Every byte must have been handed out before the close event, even for 4 MiB, with or without
    // the receive loop.
    EXPECT_EQ(atClose, payload.size());
    EXPECT_TRUE(rec.received == payload);
    EXPECT_EQ(s.ReadCount(), 0u + payload.size());
    // On a peer close the close event comes before the change to wsClosed, so the state line is
    // the last entry.
    EXPECT_EQ(rec.log.back(), StateLine(wsConnected, wsClosed));
    EXPECT_EQ(rec.Count("closed 0"), 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerClose,
    ::testing::Values(
        PeerCloseCase{.name = "Nothing", .bytes = 0, .noReceiveLoop = false},
        PeerCloseCase{.name = "OneByte", .bytes = 1, .noReceiveLoop = false},
        PeerCloseCase{.name = "FourMegabytes", .bytes = 4u << 20, .noReceiveLoop = false},
        PeerCloseCase{.name = "FourMegabytesOneReadPerNotice", .bytes = 4u << 20, .noReceiveLoop = true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(WSocket, WithoutADataHandlerReceivedBytesAreDiscarded) {
    // The 1001 bytes go unhandled yet are still counted by ReadCount.
    LoopbackServer server([](int fd) { LoopbackServer::SendAll(fd, std::string(1001, 'd')); });
    TWSocket s;
    SocketRecorder rec(s, false);
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("closed 0"); }));
    EXPECT_EQ(s.ReadCount(), 1001u);
    EXPECT_EQ(s.State(), wsClosed);
}

TEST(WSocket, CloseTwiceFiresOnce) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd); });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
    s.Close();
    EXPECT_EQ(s.State(), wsClosed);
    const auto afterFirst = rec.log;
    EXPECT_EQ(rec.Count("closed 0"), 1);
    EXPECT_EQ(afterFirst.back(), "closed 0"); // fired inside Close, after the state change
    // A second Close on a closed socket fires nothing, either at once or from the loop.
    s.Close();
    PumpPending();
    EXPECT_EQ(rec.log, afterFirst);
}

TEST(WSocket, SendWhileConnectingTearsDownWithNotConnected) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, server.Port());
    ASSERT_EQ(s.State(), wsConnecting);
    // Sending while still connecting fails with 10057 and closes the socket at once. The log ends
    // with the close event, the state change and then the error, in that order.
    EXPECT_EQ(s.SendStr("x"), -1);
    EXPECT_EQ(s.LastError(), 10057);
    EXPECT_EQ(s.State(), wsClosed);
    EXPECT_EQ(s.HSocket(), -1);
    EXPECT_EQ(s.LastErrorMessage(), "Socket is not connected (#10057 in Send)");
    const std::vector<std::string> tail{"closed 10057", StateLine(wsConnecting, wsClosed),
                                        "error Socket is not connected (#10057 in Send)"};
    ASSERT_GE(rec.log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(rec.log.end() - 3, rec.log.end()), tail);
    const auto before = rec.log;
    // The abandoned connect reports nothing later: give it the time to.
    EXPECT_FALSE(PumpUntil([&] { return rec.log != before; }, 50));
    EXPECT_EQ(rec.log, before);
}

TEST(WSocket, SendErrorsRaiseWithoutOnError) {
    TWSocket s;
    try {
        // Without an OnError handler the send error is raised, and LastError is set all the same.
        s.SendStr("x");
        FAIL() << "no error";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Socket is not connected (#10057 in Send)");
    }
    EXPECT_EQ(s.LastError(), 10057);
}

TEST(WSocket, DataSentComesFromTheMessageLoopNotFromSend) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
    // SendStr returns the count handed over and AllSent is already true, but the "sent" event
    // comes only later from the loop.
    EXPECT_EQ(s.SendStr("ping"), 4);
    EXPECT_FALSE(rec.Has("sent 0"));
    EXPECT_TRUE(s.AllSent());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("sent 0"); }));
    EXPECT_EQ(rec.Count("sent 0"), 1);
    // Send with no data still reports the empty buffer later.
    EXPECT_EQ(s.Send(nullptr, 0), 0);
    ASSERT_TRUE(PumpUntil([&] { return rec.Count("sent 0") == 2; }));
    s.Close();
}

// Waits, without running the event loop, until `count` bytes are waiting.
bool BytesWaiting(const TWSocket& s, int count) {
    for (int i = 0; i < 10000; ++i) {
        int n = 0;
        if (ioctl(s.HSocket(), FIONREAD, &n) == 0 && n >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(WSocket, DataSentComesBeforeTheAnswerThatArrivedMeanwhile) {
    LoopbackServer server([](int fd) { LoopbackServer::Echo(fd, 5000); });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
    s.SendStr("ping");
    // The echo is already in the receive queue before the loop runs, yet the sent event, queued
    // earlier by Send, must come first.
    ASSERT_TRUE(BytesWaiting(s, 4)); // the echo is there before the loop runs again
    ASSERT_TRUE(PumpUntil([&] { return rec.received == "ping"; }));
    ASSERT_NE(rec.IndexOf("sent 0"), -1);
    EXPECT_LT(rec.IndexOf("sent 0"), rec.IndexOf("data"));
    s.Close();
}

TEST(WSocket, ADelayedCloseIsNotOvertakenByDataArrivingLater) {
    LoopbackServer server([](int fd) { LoopbackServer::Echo(fd, 5000); });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
    PumpPending();
    s.Send("late", 4); // its write notice is queued first
    // The close is queued after the write notice, so it takes effect before the loop reaches the
    // echoed data that arrives meanwhile, and no data event fires.
    s.CloseDelayed();
    ASSERT_TRUE(BytesWaiting(s, 4));
    ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }));
    PumpPending();
    EXPECT_EQ(rec.dataEvents, 0);
    EXPECT_EQ(rec.Count("closed 0"), 1);
}

TEST(WSocket, ALargeSendGoesOutWholeThroughWouldBlock) {
    const std::string payload = Pattern(16u << 20);
    std::string got;
    LoopbackServer server([&](int fd) { got = LoopbackServer::ReadExactly(fd, payload.size(), 30000); });
    TWSocket s;
    SocketRecorder rec(s);
    std::int64_t reported = 0;
    // OnSendData is called for each piece written, and the pieces must add up to the whole
    // payload.
    s.OnSendData = [&](TCustomWSocket*, int n) { reported += n; };
    s.OnSessionConnected = [&](TCustomWSocket* sender, std::uint16_t e) {
        rec.Add("connected " + std::to_string(e));
        // Sixteen MiB go into the send buffer without being sent. Send with no data then starts
        // writing them out, passing through would-block as the socket fills.
        sender->PutDataInSendBuffer(payload.data(), static_cast<int>(payload.size()));
        EXPECT_EQ(sender->BufferedByteCount(), static_cast<std::int64_t>(payload.size()));
        EXPECT_FALSE(sender->AllSent());
        sender->Send(nullptr, 0);
    };
    StartConnect(s, server.Port());
    // A single "sent" event comes only once the whole buffer has gone; the timeouts are 60000 ms
    // because of the volume.
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("sent 0"); }, 60000));
    EXPECT_EQ(rec.Count("sent 0"), 1);
    EXPECT_EQ(reported, static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(s.WriteCount(), payload.size());
    EXPECT_EQ(s.BufferedByteCount(), 0);
    EXPECT_TRUE(s.SendBuffer().IsEmpty());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("closed 0"); }, 60000));
    EXPECT_TRUE(got == payload);
}

TEST(WSocket, ConnectionRefusedReportsTenThousandSixtyOne) {
    TWSocket s;
    SocketRecorder rec(s);
    // UnusedPort gives a port nobody listens on, so the connect is refused.
    StartConnect(s, LoopbackServer::UnusedPort());
    ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }));
    PumpPending();
    // A refused connect still moves to wsConnected and reports 10061 through OnSessionConnected.
    // The socket then closes, changing state before the close event, which carries 0.
    const std::vector<std::string> expected{StateLine(wsClosed, wsOpened),        StateLine(wsOpened, wsConnecting),
                                            StateLine(wsConnecting, wsConnected), "connected 10061",
                                            StateLine(wsConnected, wsClosed),     "closed 0"};
    EXPECT_EQ(rec.log, expected);
}

TEST(WSocket, ClosingAfterAConnectErrorAllowsAFreshConnect) {
    LoopbackServer server([](int fd) { LoopbackServer::SendAll(fd, "ok"); });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, LoopbackServer::UnusedPort());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("closed 0"); }));
    // A refused attempt leaves the socket reusable: after the log is cleared, a second connect to
    // a live server succeeds.
    rec.log.clear();
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("closed 0"); }));
    EXPECT_EQ(rec.received, "ok");
    EXPECT_TRUE(rec.Has("connected 0"));
}

struct ConnectErrorCase {
    const char* name;
    const char* addr;
    // A null field leaves that setter uncalled, while an empty proto sets an empty protocol.
    const char* port;
    const char* proto;
    std::string message; // prefix
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ConnectErrorCase& c, std::ostream* os) { *os << c.name; }

class ConnectErrors : public ::testing::TestWithParam<ConnectErrorCase> {};

// The port is checked before the address, so NothingSet reports the missing port. Errors coming
// from the resolver functions carry a "connect: " prefix.
TEST_P(ConnectErrors, AreReportedAndLeaveTheSocketClosed) {
    const auto& c = GetParam();
    TWSocket s;
    SocketRecorder rec(s);
    if (c.addr)
        s.SetAddr(c.addr);
    if (c.port)
        s.SetPort(c.port);
    if (c.proto)
        s.SetProto(c.proto);
    // These errors are found inside Connect, so when it returns the only log entry is the error
    // and no handle is left open.
    s.Connect();
    ASSERT_EQ(rec.log.size(), 1u);
    // Six is the length of "error ", the recorder's prefix for OnError messages. Only the start is
    // compared, since resolver errors can end with system text.
    EXPECT_EQ(rec.log[0].substr(0, c.message.size() + 6), "error " + c.message);
    EXPECT_EQ(s.State(), wsClosed);
    EXPECT_EQ(s.HSocket(), -1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectErrors,
    ::testing::Values(
        ConnectErrorCase{.name = "NoPort", .addr = "127.0.0.1", .port = nullptr, .proto = nullptr,
                         .message = "Connect: No Port Specified"},
        ConnectErrorCase{.name = "NothingSet", .addr = nullptr, .port = nullptr, .proto = nullptr,
                         .message = "Connect: No Port Specified"},
        ConnectErrorCase{.name = "NoAddress", .addr = nullptr, .port = "80", .proto = nullptr,
                         .message = "Connect: No IP Address Specified"},
        ConnectErrorCase{.name = "NoProtocol", .addr = "127.0.0.1", .port = "80", .proto = "",
                         .message = "Connect: No Protocol Specified"},
        ConnectErrorCase{.name = "BadDottedAddress", .addr = "1.2.3", .port = "80", .proto = nullptr,
                         .message = "connect: Winsock Resolve Host: '1.2.3' Invalid IP address."},
        ConnectErrorCase{.name = "UnknownHost", .addr = "no-such-host.invalid", .port = "80", .proto = nullptr,
                         .message = "connect: Winsock Resolve Host: Cannot convert host address 'no-such-host.invalid' - "},
        ConnectErrorCase{.name = "PortOutOfRange", .addr = "127.0.0.1", .port = "65536", .proto = nullptr,
                         .message = "connect: Winsock Resolve Port: Invalid Port."},
        ConnectErrorCase{.name = "UnknownService", .addr = "127.0.0.1", .port = "no-such-service", .proto = nullptr,
                         .message = "connect: Winsock Resolve Port: Cannot convert port 'no-such-service' - "
                                    "No Data (#11004)"},
        ConnectErrorCase{.name = "UnknownProtocol", .addr = "127.0.0.1", .port = "80", .proto = "nosuchproto",
                         .message = "connect: Winsock Resolve Proto: Cannot convert protocol 'nosuchproto' - "}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(WSocket, ConnectErrorsRaiseWithoutOnError) {
    TWSocket s;
    s.SetAddr("127.0.0.1");
    try {
        // With no OnError handler, the missing port is raised from Connect.
        s.Connect();
        FAIL() << "no error";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Connect: No Port Specified");
    }
}

TEST(WSocket, AfterACloseTheAddressMustBeSetAgain) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    TWSocket s;
    SocketRecorder rec(s);
    s.SetLingerOnOff(wsLingerOff);
    s.SetLocalAddr("127.0.0.1");
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
    EXPECT_EQ(s.LocalAddr(), "127.0.0.1");
    // Close restores the address, local address and linger setting to their defaults, so the next
    // Connect needs SetAddr again.
    s.Close();
    EXPECT_FALSE(s.AddrAssigned());
    EXPECT_EQ(s.LocalAddr(), "0.0.0.0");
    EXPECT_EQ(s.LingerOnOff(), wsLingerOn);
    s.SetPort(server.PortText());
    s.Connect();
    EXPECT_EQ(rec.log.back(), "error Connect: No IP Address Specified");
}

TEST(WSocket, AStateChangeMadeInsideConnectIsRefused) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    TWSocket s;
    SocketRecorder rec(s);
    s.OnChangeState = [&](TCustomWSocket* sender, TSocketState o, TSocketState n) {
        rec.Add(StateLine(o, n));
        if (n == wsOpened)
            sender->Close();
    };
    StartConnect(s, server.Port());
    EXPECT_EQ(rec.log.back(), "error Invalid argument (#10022 in Connect (Invalid operation in OnChangeState))");
    EXPECT_EQ(s.LastError(), 10022);
    EXPECT_EQ(s.State(), wsClosed);
    EXPECT_EQ(s.HSocket(), -1);
}

TEST(WSocket, ABindFailureIsReported) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    TWSocket s;
    SocketRecorder rec(s);
    s.SetLocalAddr("127.0.0.1");
    // The local port is the one the server listens on, so binding fails with 10048, which is
    // reported as an error.
    s.SetLocalPort(server.PortText()); // taken by the listening server
    StartConnect(s, server.Port());
    EXPECT_EQ(rec.log.back(), "error Bind socket failed - Address already in use (#10048)");
    EXPECT_EQ(s.LastError(), 10048);
    s.Close();
    EXPECT_EQ(s.State(), wsClosed);
    EXPECT_EQ(s.HSocket(), -1);
}

TEST(WSocket, ADatagramSocketIsConnectedAtOnce) {
    TWSocket s;
    SocketRecorder rec(s);
    s.SetProto("udp");
    // A UDP socket goes from wsOpened straight to wsConnected and reports success inside Connect,
    // even though no peer listens.
    StartConnect(s, LoopbackServer::UnusedPort());
    const std::vector<std::string> expected{StateLine(wsClosed, wsOpened), StateLine(wsOpened, wsConnected),
                                            "connected 0"};
    EXPECT_EQ(rec.log, expected);
    s.Close();
    EXPECT_EQ(s.Proto(), "tcp"); // restored at close
}

TEST(WSocket, ConnectResolvesAHostName) {
    LoopbackServer server([](int fd) { LoopbackServer::SendAll(fd, "by name"); });
    TWSocket s;
    SocketRecorder rec(s);
    // The host name is resolved inside Connect before connecting.
    s.SetAddr("localhost");
    s.SetPort(server.PortText());
    s.Connect();
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("closed 0"); }));
    EXPECT_EQ(rec.received, "by name");
}

// For SO_LINGER the expected value is the timeout when linger is on and -1 when it is off.
struct OptionCase {
    const char* name;
    std::function<void(TWSocket&)> setup;
    int level;
    int option;
    int expected; // value read back from the platform socket
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class SocketOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(SocketOptions, AreAppliedAtConnect) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    TWSocket s;
    SocketRecorder rec(s);
    GetParam().setup(s);
    StartConnect(s, server.Port());
    ASSERT_GE(s.HSocket(), 0);
    // SO_LINGER is read as a linger struct rather than an int, and off is mapped to -1 to match
    // the table. The wsLingerNoSet row also expects -1, the platform's default.
    if (GetParam().option == SO_LINGER) {
        linger l{};
        socklen_t len = sizeof l;
        ASSERT_EQ(getsockopt(s.HSocket(), SOL_SOCKET, SO_LINGER, &l, &len), 0);
        EXPECT_EQ(l.l_onoff != 0 ? l.l_linger : -1, GetParam().expected);
    } else {
        int value = 0;
        socklen_t len = sizeof value;
        ASSERT_EQ(getsockopt(s.HSocket(), GetParam().level, GetParam().option, &value, &len), 0);
        EXPECT_EQ(value, GetParam().expected);
    }
    // Both buffer sizes can be read once the handle exists.
    EXPECT_GT(s.SocketSndBufSize(), 0);
    EXPECT_GT(s.SocketRcvBufSize(), 0);
    s.Close();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, SocketOptions,
    ::testing::Values(
        OptionCase{.name = "LingerOnZeroByDefault", .setup = [](TWSocket&) {},
                   .level = SOL_SOCKET, .option = SO_LINGER, .expected = 0},
        OptionCase{.name = "LingerOnWithTimeout", .setup = [](TWSocket& s) { s.SetLingerTimeout(7); },
                   .level = SOL_SOCKET, .option = SO_LINGER, .expected = 7},
        OptionCase{.name = "LingerOff", .setup = [](TWSocket& s) { s.SetLingerOnOff(wsLingerOff); },
                   .level = SOL_SOCKET, .option = SO_LINGER, .expected = -1},
        OptionCase{.name = "LingerNotSetLeavesThePlatformDefault",
                   .setup = [](TWSocket& s) { s.SetLingerOnOff(wsLingerNoSet); },
                   .level = SOL_SOCKET, .option = SO_LINGER, .expected = -1},
        OptionCase{.name = "AddressReuse", .setup = [](TWSocket&) {},
                   .level = SOL_SOCKET, .option = SO_REUSEADDR, .expected = 1},
        OptionCase{.name = "NoDelayOffByDefault", .setup = [](TWSocket&) {},
                   .level = IPPROTO_TCP, .option = TCP_NODELAY, .expected = 0},
        OptionCase{.name = "NoDelayOption", .setup = [](TWSocket& s) { s.SetComponentOptions({wsoTcpNoDelay}); },
                   .level = IPPROTO_TCP, .option = TCP_NODELAY, .expected = 1},
        OptionCase{.name = "KeepAliveOffByDefault", .setup = [](TWSocket&) {},
                   .level = SOL_SOCKET, .option = SO_KEEPALIVE, .expected = 0},
        OptionCase{.name = "SystemKeepAlive", .setup = [](TWSocket& s) { s.SetKeepAliveOnOff(wsKeepAliveOnSystem); },
                   .level = SOL_SOCKET, .option = SO_KEEPALIVE, .expected = 1},
        OptionCase{.name = "CustomKeepAliveTime",
                   .setup = [](TWSocket& s) {
                       // Keep-alive times are given in milliseconds and applied in whole seconds:
                       // 45000 becomes a TCP_KEEPIDLE of 45.
                       s.SetKeepAliveOnOff(wsKeepAliveOnCustom);
                       s.SetKeepAliveTime(45000);
                       s.SetKeepAliveInterval(3000);
                   },
                   .level = IPPROTO_TCP, .option = TCP_KEEPIDLE, .expected = 45},
        OptionCase{.name = "CustomKeepAliveInterval",
                   .setup = [](TWSocket& s) {
                       s.SetKeepAliveOnOff(wsKeepAliveOnCustom);
                       // Likewise, 3000 ms becomes a TCP_KEEPINTVL of 3.
                       s.SetKeepAliveInterval(3000);
                   },
                   .level = IPPROTO_TCP, .option = TCP_KEEPINTVL, .expected = 3}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(WSocket, ConnectTwiceWhileOpenIsRefused) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, server.Port());
    // A second Connect while the first is still under way is refused with an error.
    s.Connect();
    EXPECT_EQ(rec.log.back(), "error Connect: Socket already in use");
    s.Close();
}

struct ClosedOnlyCase {
    const char* name;
    std::function<void(TWSocket&)> change;
    const char* message;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ClosedOnlyCase& c, std::ostream* os) { *os << c.name; }

class ClosedOnlySettings : public ::testing::TestWithParam<ClosedOnlyCase> {};

TEST_P(ClosedOnlySettings, RefuseChangesWhileOpen) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, server.Port());
    ASSERT_EQ(s.State(), wsConnecting);
    // The values are taken while connecting, so each refused setter can be shown to leave every
    // setting unchanged.
    const std::string addr = s.Addr(), port = s.Port(), proto = s.Proto(), local = s.LocalAddr();
    GetParam().change(s);
    // Each refusal goes through OnError with the row's message.
    EXPECT_EQ(rec.log.back(), std::string("error ") + GetParam().message);
    EXPECT_EQ(s.Addr(), addr);
    EXPECT_EQ(s.Port(), port);
    EXPECT_EQ(s.Proto(), proto);
    EXPECT_EQ(s.LocalAddr(), local);
    EXPECT_EQ(s.SocksServer(), "");
    EXPECT_EQ(s.SocksLevel(), "5");
    s.Close();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ClosedOnlySettings,
    ::testing::Values(
        ClosedOnlyCase{.name = "Addr", .change = [](TWSocket& s) { s.SetAddr("10.0.0.1"); },
                       .message = "Cannot change Addr if not closed"},
        ClosedOnlyCase{.name = "Port", .change = [](TWSocket& s) { s.SetPort("81"); },
                       .message = "Cannot change Port if not closed"},
        ClosedOnlyCase{.name = "Proto", .change = [](TWSocket& s) { s.SetProto("udp"); },
                       .message = "Cannot change Proto if not closed"},
        ClosedOnlyCase{.name = "LocalAddr", .change = [](TWSocket& s) { s.SetLocalAddr("127.0.0.2"); },
                       .message = "Cannot change LocalAddr if not closed"},
        ClosedOnlyCase{.name = "LocalPort", .change = [](TWSocket& s) { s.SetLocalPort("5000"); },
                       .message = "Cannot change LocalPort if not closed"},
        ClosedOnlyCase{.name = "SocksServer", .change = [](TWSocket& s) { s.SetSocksServer("proxy"); },
                       .message = "Can't change socks server if not closed"},
        ClosedOnlyCase{.name = "SocksPort", .change = [](TWSocket& s) { s.SetSocksPort("1080"); },
                       .message = "Can't change socks port if not closed"},
        ClosedOnlyCase{.name = "SocksLevel", .change = [](TWSocket& s) { s.SetSocksLevel("4"); },
                       .message = "Can't change socks level if not closed"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(WSocket, SocksLevelAcceptsOnlyKnownLevels) {
    TWSocket s;
    SocketRecorder rec(s);
    // Levels are kept exactly as given, so "4a" stays lower case.
    for (const char* ok : {"4", "4A", "4a", "5"}) {
        s.SetSocksLevel(ok);
        EXPECT_EQ(s.SocksLevel(), ok);
    }
    EXPECT_TRUE(rec.log.empty());
    // Unlike the address setters, this one does no trimming, so "5 " is refused. A refused level
    // leaves the previous "5" in place.
    for (const char* bad : {"", "3", "4b", "5 ", "45"}) {
        s.SetSocksLevel(bad);
        EXPECT_EQ(rec.log.back(), "error Invalid socks level. Must be 4, 4A or 5.") << bad;
        EXPECT_EQ(s.SocksLevel(), "5");
    }
}

TEST(WSocket, SocksSaysItIsNotAvailable) {
    TWSocket s;
    SocketRecorder rec(s);
    s.SetSocksServer("127.0.0.1");
    s.SetSocksPort("1080");
    s.SetAddr("127.0.0.1");
    s.SetPort("80");
    // With a SOCKS server set, Connect reports that negotiation is not available and opens no
    // handle.
    s.Connect();
    EXPECT_EQ(rec.log.back(), "error Connect: SOCKS negotiation is not available");
    EXPECT_EQ(s.HSocket(), -1);
    s.SetProto("udp");
    // For UDP, the protocol check reports its own error instead.
    s.Connect();
    EXPECT_EQ(rec.log.back(), "error TCP is the only protocol supported thru socks server");
}

TEST(WSocket, ReceiveWithNothingWaitingSaysWouldBlock) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    TWSocket s;
    SocketRecorder rec(s, false);
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
    char buf[16];
    // With nothing waiting, Receive returns -1 and sets 10035, the would-block code.
    EXPECT_EQ(s.Receive(buf, sizeof buf), -1);
    EXPECT_EQ(s.LastError(), 10035);
    EXPECT_EQ(s.RcvdCount(), 0);
    s.Close();
    // After Close, RcvdCount returns -1, and the last log entry is a 10038 error from the query on
    // the closed handle.
    EXPECT_EQ(s.RcvdCount(), -1);
    EXPECT_EQ(rec.log.back(), "error Socket operation on non-socket (#10038 in ioctlSocket)");
}

TEST(WSocket, CloseDelayedClosesFromTheMessageLoop) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
    s.CloseDelayed();
    // CloseDelayed returns with the socket still connected; the close happens from the event loop.
    EXPECT_EQ(s.State(), wsConnected);
    ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }));
    EXPECT_EQ(rec.log.back(), "closed 0");
}

TEST(WSocket, AbortClosesAtOnceAndDropsTheBuffer) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
    s.PutDataInSendBuffer("unsent", 6);
    // Abort closes at once, drops the six unsent bytes, and fires the close event before
    // returning.
    s.Abort();
    EXPECT_EQ(s.State(), wsClosed);
    EXPECT_EQ(s.BufferedByteCount(), 0);
    EXPECT_TRUE(s.SendBuffer().IsEmpty());
    EXPECT_EQ(rec.log.back(), "closed 0");
}

TEST(WSocket, PausedSocketHoldsItsDataUntilResumed) {
    std::atomic<bool> go{false};
    LoopbackServer server([&](int fd) {
        // The server waits for the flag, so its data is sent only after the socket is paused.
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        LoopbackServer::SendAll(fd, "abc");
        LoopbackServer::ReadToEnd(fd, 1 << 20, 5000);
    });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
    s.Pause();
    EXPECT_TRUE(s.Paused());
    go = true;
    // Waits, while the loop runs, until all three bytes are in the receive queue.
    ASSERT_TRUE(PumpUntil([&] {
        int n = 0;
        ioctl(s.HSocket(), FIONREAD, &n);
        return n == 3;
    }));
    PumpPending();
    // A paused socket raises no data event even though data is waiting.
    EXPECT_EQ(rec.dataEvents, 0);
    s.Resume();
    // Resume lets the waiting bytes come through.
    ASSERT_TRUE(PumpUntil([&] { return rec.received == "abc"; }));
    s.Close();
}

TEST(WSocket, CounterFollowsConnectSendAndReceive) {
    LoopbackServer server([](int fd) { LoopbackServer::Echo(fd, 5000); });
    TWSocket s;
    SocketRecorder rec(s);
    s.CreateCounter();
    ASSERT_NE(s.Counter(), nullptr);
    // A stale send tick is set so the test can see the connect clear it.
    s.Counter()->LastSendTick = 12345;
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
    // At connect the send and receive ticks are cleared, so LastAliveTick falls back to
    // ConnectTick.
    EXPECT_EQ(s.Counter()->LastSendTick, 0u);
    EXPECT_EQ(s.Counter()->LastRecvTick, 0u);
    EXPECT_EQ(s.Counter()->LastAliveTick(), s.Counter()->ConnectTick);
    s.SendStr("echo");
    ASSERT_TRUE(PumpUntil([&] { return rec.received == "echo"; }));
    // The echoed traffic sets both ticks.
    EXPECT_NE(s.Counter()->LastSendTick, 0u);
    EXPECT_NE(s.Counter()->LastRecvTick, 0u);
    s.Close();
}

TEST(WSocketCounter, LastAliveTickIsTheMostRecentTick) {
    TWSocketCounter c;
    c.SetConnected();
    const std::uint32_t now = c.ConnectTick;
    EXPECT_EQ(c.LastAliveTick(), now); // never read nor sent: the connect counts
    c.ConnectTick = now - 100;
    c.LastSendTick = now - 50;
    c.LastRecvTick = now - 10;
    // The newest of the three, the receive at now - 10, is returned.
    EXPECT_EQ(c.LastAliveTick(), now - 10);
    c.LastRecvTick = now - 70;
    // Moving the receive back to now - 70 leaves the send at now - 50 as the newest.
    EXPECT_EQ(c.LastAliveTick(), now - 50);
    // A connect made just before the tick count wrapped is older than a
    // receive just after it, although its number is larger.
    c.ConnectTick = 0xFFFFFFF0u;
    c.LastSendTick = 0;
    c.LastRecvTick = 2;
    // Counted back from tick 5, the connect at 0xFFFFFFF0 is 21 ticks old and the receive at 2
    // only 3, so the receive is the more recent.
    EXPECT_EQ(c.LastAliveTickAt(5), 2u);
    c.LastRecvTick = 0;
    // Zero send and receive ticks mean none happened, so the connect is returned, even though a
    // tick of 0 would be only 5 ticks back.
    EXPECT_EQ(c.LastAliveTickAt(5), 0xFFFFFFF0u);
}

TEST(WSocket, EchoesManyPiecesInOrder) {
    LoopbackServer server([](int fd) { LoopbackServer::Echo(fd, 5000); });
    TWSocket s;
    SocketRecorder rec(s);
    std::string sent;
    s.OnSessionConnected = [&](TCustomWSocket* sender, std::uint16_t) {
        for (int i = 0; i < 200; ++i) {
            // Each piece carries its index and a pattern of i * 37 bytes, from 0 up to 7363, so a
            // lost, repeated or reordered piece changes the echoed total.
            const std::string piece = "piece-" + std::to_string(i) + "|" + Pattern(static_cast<std::size_t>(i * 37));
            sender->PutDataInSendBuffer(piece.data(), static_cast<int>(piece.size()));
            sent += piece;
        }
        // All 200 pieces are buffered first, and the empty Send starts writing them out.
        sender->Send(nullptr, 0);
    };
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.received.size() >= sent.size(); }));
    EXPECT_TRUE(rec.received == sent);
    EXPECT_EQ(s.ReadCount(), sent.size());
    s.Close();
}

} // namespace
} // namespace clipvane
