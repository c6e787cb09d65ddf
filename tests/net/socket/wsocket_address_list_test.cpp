// A name's addresses tried in order: a refused address gives way to the
// next, and only the last attempt is reported. Real listeners on the two
// loopback addresses, one family refusing while the other accepts.
#include "net/socket/socket_recorder.h"
#include "net/socket/wsocket.h"
#include "support/listen_socket.h"
#include "support/pump.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace clipvane {
namespace {

using test::ListenSocket;
using test::PumpPending;
using test::PumpUntil;
using test::SocketRecorder;

// The remote address of a connected platform socket, as text.
std::string PeerAddress(int fd) {
    // sockaddr_storage is large enough for either family. If getpeername fails, the function
    // returns an empty string, which matches no expected peer.
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    // The family decides which address field is converted. INET6_ADDRSTRLEN fits the text of both
    // IPv4 and IPv6 addresses.
    if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
    else
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    return text;
}

struct ListCase {
    const char* name;
    std::optional<bool> listenOnIpv6; // where the one listener is; none: nobody listens
    std::vector<std::string> addresses;
    const char* connectedLine;
    const char* peer; // the address connected to, or empty
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class AddressList : public ::testing::TestWithParam<ListCase> {
protected:
    // Every case mixes both loopback families, so it cannot run without ::1.
    void SetUp() override {
        if (!test::HasIpv6Loopback())
            GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
};

TEST_P(AddressList, TheNextAddressTakesOverFromARefusal) {
    const ListCase& c = GetParam();
    std::optional<ListenSocket> listener;
    // Without a listener the port is one nobody uses, so every address in the list refuses.
    std::uint16_t port = test::UnusedLoopbackPort();
    if (c.listenOnIpv6) {
        listener.emplace(16, *c.listenOnIpv6);
        port = listener->port();
    }
    TWSocket s;
    SocketRecorder rec(s);
    s.SetAddrList(c.addresses);
    // Setting the list also makes its first entry the current address.
    EXPECT_EQ(s.Addr(), c.addresses.front());
    s.SetPort(std::to_string(port));
    s.Connect();
    ASSERT_TRUE(PumpUntil([&] { return rec.Has(c.connectedLine); }, 10000)) << ::testing::PrintToString(rec.log);
    // Delivers anything still queued, so a second "connected" line would show up in the count.
    PumpPending();
    EXPECT_EQ(rec.Count(c.connectedLine), 1);
    int connectedEvents = 0;
    // rfind(prefix, 0) == 0 is a prefix test, so this counts every "connected" line whatever its
    // code.
    for (const auto& line : rec.log)
        connectedEvents += line.rfind("connected ", 0) == 0;
    EXPECT_EQ(connectedEvents, 1) << "only the last attempt is reported";
    // Refusals of earlier addresses must not surface as error events.
    for (const auto& line : rec.log)
        EXPECT_NE(line.rfind("error ", 0), 0u) << line;
    // An empty peer marks the all-refuse case. There the socket reports "connected 10061"
    // (connection refused) and then closes on its own with "closed 0".
    if (*c.peer) {
        EXPECT_EQ(s.State(), wsConnected);
        EXPECT_EQ(PeerAddress(s.HSocket()), c.peer);
        s.Close();
    } else {
        EXPECT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }, 5000));
        EXPECT_EQ(rec.Count("closed 0"), 1);
    }
}

// clang-format off
const ListCase kListCases[] = {
    {.name = "Ipv6RefusesIpv4Accepts", .listenOnIpv6 = false, .addresses = {"::1", "127.0.0.1"},
     .connectedLine = "connected 0", .peer = "127.0.0.1"},
    {.name = "Ipv4RefusesIpv6Accepts", .listenOnIpv6 = true, .addresses = {"127.0.0.1", "::1"},
     .connectedLine = "connected 0", .peer = "::1"},
    {.name = "TheFirstThatAccepts", .listenOnIpv6 = false, .addresses = {"127.0.0.1", "::1"},
     .connectedLine = "connected 0", .peer = "127.0.0.1"},
    {.name = "AllRefuse", .listenOnIpv6 = std::nullopt, .addresses = {"::1", "127.0.0.1", "::1"},
     .connectedLine = "connected 10061", .peer = ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Lists, AddressList, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// SetAddr after SetAddrList drops the list. With the listener only on IPv4, connecting to ::1 is
// refused with 10061 instead of falling through to 127.0.0.1.
TEST(AddressListTest, SetAddrForgetsTheOtherAddresses) {
    if (!test::HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    ListenSocket listener(16, false);
    TWSocket s;
    SocketRecorder rec(s);
    s.SetAddrList({"::1", "127.0.0.1"});
    s.SetAddr("::1");
    s.SetPort(std::to_string(listener.port()));
    s.Connect();
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 10061"); }, 10000)) << ::testing::PrintToString(rec.log);
}

} // namespace
} // namespace clipvane
