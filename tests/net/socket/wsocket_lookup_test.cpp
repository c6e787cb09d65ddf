/*
 * Checks DnsLookup, whose single outcome is reported through OnDnsLookupDone and logged by
 * SocketRecorder as "dns" followed by the error code. Empty names and address literals are
 * answered inside the DnsLookup call. Other names are resolved in the background and reported
 * later from the event loop, with DnsLookupPending true until then. Further tests cover
 * cancelling, Abort, replacing a pending lookup, and destroying the socket during or inside the
 * lookup, each checking that no stray report arrives afterwards.
 */
#include "net/socket/socket_recorder.h"
#include "net/socket/wsocket.h"
#include "support/pump.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace clipvane {
namespace {

using test::PumpPending;
using test::PumpUntil;
using test::SocketRecorder;

// One lookup row gives whether the report arrives before DnsLookup returns, the log right after
// the call, the error codes allowed for the single dns event, and the expected first address.
struct LookupCase {
    const char* name;
    const char* host;
    bool firesBeforeReturn;
    std::vector<std::string> logAfterCall; // what happened inside DnsLookup
    std::vector<int> acceptedErrors;       // for the final dns event
    const char* result;                    // expected DnsResult for success, or nullptr
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class Lookups : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookups, ReportThroughDnsLookupDone) {
    const auto& c = GetParam();
    TWSocket s;
    SocketRecorder rec(s);
    s.DnsLookup(c.host);
    EXPECT_EQ(rec.log, c.logAfterCall);
    // A lookup answered inside DnsLookup leaves nothing pending; one handed to the resolver is
    // still pending when the call returns.
    EXPECT_EQ(s.DnsLookupPending(), !c.firesBeforeReturn);
    // Allows up to 30000 ms for the resolver.
    ASSERT_TRUE(PumpUntil([&] { return !s.DnsLookupPending(); }, 30000));
    // Runs events queued after the pending flag cleared, so a second dns report would still be
    // counted below.
    PumpPending();
    int dnsEvents = 0;
    int error = -1;
    for (const auto& l : rec.log) {
        // rfind starting at position 0 can only match at the start, so this selects entries
        // beginning with "dns ".
        if (l.rfind("dns ", 0) == 0) {
            ++dnsEvents;
            // The code follows the four characters of "dns ".
            error = std::stoi(l.substr(4));
        }
    }
    // Every row expects exactly one report, whether it came synchronously or from the event loop.
    EXPECT_EQ(dnsEvents, 1);
    // Only the UnknownHost row lists more than one code; any one of them passes.
    EXPECT_NE(std::find(c.acceptedErrors.begin(), c.acceptedErrors.end(), error), c.acceptedErrors.end())
        << "error " << error;
    // A null result means the lookup must leave DnsResult empty and DnsResultList without entries.
    if (c.result) {
        EXPECT_EQ(s.DnsResult(), c.result);
        ASSERT_FALSE(s.DnsResultList().empty());
        EXPECT_EQ(s.DnsResultList().front(), c.result);
    } else {
        EXPECT_EQ(s.DnsResult(), "");
        EXPECT_TRUE(s.DnsResultList().empty());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Lookups,
    ::testing::Values(
        LookupCase{.name = "EmptyName", .host = "", .firesBeforeReturn = true,
                   .logAfterCall = {"error DNS lookup: invalid host name.", "dns 10022"}, .acceptedErrors = {10022},
                   .result = nullptr},
        LookupCase{.name = "Dotted", .host = "127.0.0.1", .firesBeforeReturn = true, .logAfterCall = {"dns 0"},
                   .acceptedErrors = {0}, .result = "127.0.0.1"},
        LookupCase{.name = "DottedWithBlanks", .host = "  10.1.2.3 ", .firesBeforeReturn = true,
                   .logAfterCall = {"dns 0"}, .acceptedErrors = {0}, .result = "10.1.2.3"},
        LookupCase{.name = "DottedLeadingZeros", .host = "010.001.002.003", .firesBeforeReturn = true,
                   .logAfterCall = {"dns 0"}, .acceptedErrors = {0}, .result = "10.1.2.3"},
        LookupCase{.name = "Ipv6Literal", .host = "::1", .firesBeforeReturn = true, .logAfterCall = {"dns 0"},
                   .acceptedErrors = {0}, .result = "::1"},
        LookupCase{.name = "Ipv6LiteralInBrackets", .host = "[2001:db8::7]", .firesBeforeReturn = true,
                   .logAfterCall = {"dns 0"}, .acceptedErrors = {0}, .result = "2001:db8::7"},
        LookupCase{.name = "BroadcastGoesToTheResolver", .host = "255.255.255.255", .firesBeforeReturn = false,
                   .logAfterCall = {}, .acceptedErrors = {0}, .result = "255.255.255.255"},
        LookupCase{.name = "Localhost", .host = "localhost", .firesBeforeReturn = false, .logAfterCall = {},
                   .acceptedErrors = {0}, .result = "127.0.0.1"},
        LookupCase{.name = "UnknownHost", .host = "no-such-host.invalid", .firesBeforeReturn = false,
                   .logAfterCall = {}, .acceptedErrors = {11001, 11002, 11004}, .result = nullptr}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(WSocketLookup, EmptyNameRaisesWithoutOnErrorAndFiresNothing) {
    // With no OnError handler, the invalid name raises ESocketException from DnsLookup instead of
    // being reported, and OnDnsLookupDone is not called at all.
    TWSocket s;
    int events = 0;
    s.OnDnsLookupDone = [&](TCustomWSocket*, std::uint16_t) { ++events; };
    try {
        s.DnsLookup("");
        FAIL() << "no error";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "DNS lookup: invalid host name.");
    }
    EXPECT_EQ(events, 0);
}

TEST(WSocketLookup, CancelFiresInterruptedAtOnceAndNothingLater) {
    TWSocket s;
    SocketRecorder rec(s);
    // localhost goes to the resolver, so the lookup is still pending here.
    s.DnsLookup("localhost");
    ASSERT_TRUE(s.DnsLookupPending());
    // The cancel reports 10004 through OnDnsLookupDone inside this call, before it returns.
    s.CancelDnsLookup();
    EXPECT_FALSE(s.DnsLookupPending());
    EXPECT_EQ(rec.log, std::vector<std::string>{"dns 10004"});
    // The cancelled lookup must report nothing more: give it the time to.
    EXPECT_FALSE(PumpUntil([&] { return rec.log.size() > 1; }, 200));
    EXPECT_EQ(rec.log, std::vector<std::string>{"dns 10004"});
    EXPECT_EQ(s.DnsResult(), "");
}

TEST(WSocketLookup, CancelWithNothingPendingDoesNothing) {
    TWSocket s;
    SocketRecorder rec(s);
    // Nothing is pending yet, so this cancel reports nothing.
    s.CancelDnsLookup();
    s.DnsLookup("127.0.0.1");
    // The literal was answered inside DnsLookup, so again nothing is pending and the log keeps its
    // single "dns 0".
    s.CancelDnsLookup();
    EXPECT_EQ(rec.log, std::vector<std::string>{"dns 0"});
}

TEST(WSocketLookup, ANewLookupSilentlyReplacesAPendingOne) {
    TWSocket s;
    SocketRecorder rec(s);
    s.DnsLookup("no-such-host.invalid");
    // This call takes over from the unknown-host lookup without any report for it; only the
    // localhost result is seen.
    s.DnsLookup("localhost");
    ASSERT_TRUE(PumpUntil([&] { return !s.DnsLookupPending(); }, 30000));
    // The replaced lookup must report nothing: give it the time to.
    EXPECT_FALSE(PumpUntil([&] { return rec.log.size() > 1; }, 200));
    EXPECT_EQ(rec.log, std::vector<std::string>{"dns 0"});
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
}

TEST(WSocketLookup, AbortCancelsAPendingLookup) {
    TWSocket s;
    SocketRecorder rec(s);
    s.DnsLookup("localhost");
    // Abort cancels the pending lookup, reporting 10004, and leaves the socket closed.
    s.Abort();
    EXPECT_EQ(rec.log, std::vector<std::string>{"dns 10004"});
    EXPECT_EQ(s.State(), wsClosed);
}

TEST(WSocketLookup, DestroyingTheSocketDuringALookupIsSafe) {
    int events = 0;
    // Fifty sockets alternate between a name that resolves and one that fails, and each is
    // destroyed while its lookup is still in the background.
    for (int i = 0; i < 50; ++i) {
        auto s = std::make_unique<TWSocket>();
        s->OnDnsLookupDone = [&](TCustomWSocket*, std::uint16_t) { ++events; };
        s->DnsLookup(i % 2 ? "localhost" : "no-such-host.invalid");
        s.reset();
    }
    // Let the workers finish and post (or not) while nobody listens.
    EXPECT_FALSE(PumpUntil([&] { return events != 0; }, 300));
    TWSocket other;
    SocketRecorder rec(other);
    // A fresh lookup on another socket proves the event loop still delivers reports. Pumping until
    // it arrives also gives late results from the destroyed sockets one more chance to show.
    other.DnsLookup("localhost");
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("dns 0"); }, 30000));
    EXPECT_EQ(events, 0);
}

TEST(WSocketLookup, ASocketMayBeDestroyedInsideDnsLookupDone) {
    auto* s = new TWSocket;
    bool done = false;
    s->OnDnsLookupDone = [&](TCustomWSocket* sender, std::uint16_t) {
        // The socket is deleted from inside its own handler; after that the lambda touches only
        // the captured flag, not the socket.
        delete sender;
        done = true;
    };
    s->DnsLookup("localhost");
    ASSERT_TRUE(PumpUntil([&] { return done; }, 30000));
    // Runs any events still queued for the deleted socket, which must not reach it.
    PumpPending();
}

} // namespace
} // namespace clipvane
