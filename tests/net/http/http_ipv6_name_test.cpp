// Host names with IPv6 addresses: a name that resolves only to ::1 reaches
// nginx listening on [::1], and of a name's addresses a refusing first one
// gives way to the next. Which names resolve how is the machine's own
// business (/etc/hosts): a case without such a name is skipped, saying so.
#include "net/http/http_cli.h"

#include "http_test_support.h"
#include "support/listen_socket.h"
#include "support/nginx_fixture.h"
#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <netdb.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace clipvane {
namespace {

using test::NginxFixture;
using test::ScriptedHttpServer;

// The addresses of `name`, in the resolver's order, each once.
std::vector<std::string> AddressesOf(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    std::vector<std::string> list;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0)
        return list;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (ai->ai_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
        else if (ai->ai_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
        if (*text && std::find(list.begin(), list.end(), text) == list.end())
            list.emplace_back(text);
    }
    freeaddrinfo(result);
    return list;
}

// The usual names of the loopback, IPv6 first.
const char* const kLoopbackNames[] = {"ip6-localhost", "ip6-loopback", "localhost6", "localhost6.localdomain6",
                                      "localhost"};

std::optional<std::string> NameResolvingTo(const std::vector<std::string>& addresses, bool inAnyOrder) {
    for (const char* name : kLoopbackNames) {
        std::vector<std::string> found = AddressesOf(name);
        if (inAnyOrder) {
            std::sort(found.begin(), found.end());
            std::vector<std::string> wanted = addresses;
            std::sort(wanted.begin(), wanted.end());
            if (found == wanted)
                return name;
        } else if (found == addresses) {
            return name;
        }
    }
    return std::nullopt;
}

TEST(Ipv6NameTest, ANameWithOnlyAnIpv6AddressReachesNginxOnTheIpv6Loopback) {
    if (!NginxFixture::Available())
        GTEST_SKIP() << "nginx is not installed at " << NginxFixture::kBinary;
    if (!test::HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    const std::optional<std::string> name = NameResolvingTo({"::1"}, false);
    if (!name)
        GTEST_SKIP() << "no name resolves to ::1 alone on this machine (its hosts file names none of "
                        "ip6-localhost, ip6-loopback, localhost6)";
    NginxFixture nginx;
    const std::string clip = "an IPv6-only host\n";
    std::ofstream(nginx.Www() + "/clip.bin", std::ios::binary) << clip;
    const int port = test::UnusedLoopbackPort();
    // The fixture sees nginx come up on 127.0.0.1; the IPv6 listener opens with it.
    const int probe = test::UnusedLoopbackPort();
    const std::string servers = "server { listen [::1]:" + std::to_string(port) + "; root " + nginx.Www() +
                                "; }\nserver { listen 127.0.0.1:" + std::to_string(probe) + "; }\n";
    ASSERT_TRUE(nginx.Start(servers, {probe})) << nginx.Error();

    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = "http://" + *name + ":" + std::to_string(port) + "/clip.bin";
    ASSERT_NO_THROW(client->Get()) << client->ReasonPhrase();
    EXPECT_EQ(client->StatusCode(), 200);
    EXPECT_EQ(body.Bytes(), clip);
    const std::vector<std::string> log = nginx.SettledAccessLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(std::to_string(port) + " ", 0), 0u) << log[0];
}

TEST(Ipv6NameTest, ARefusingFirstAddressGivesWayToTheNext) {
    if (!test::HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    const std::optional<std::string> name = NameResolvingTo({"::1", "127.0.0.1"}, true);
    if (!name)
        GTEST_SKIP() << "no name resolves to both ::1 and 127.0.0.1 on this machine (its hosts file gives "
                        "localhost one address only)";
    // The server listens only where the resolver's second address points:
    // the first refuses.
    const std::vector<std::string> order = AddressesOf(*name);
    ScriptedHttpServer server(order.back() == "::1");
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\nreached!");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = "http://" + *name + ":" + std::to_string(server.port()) + "/x";
    ASSERT_NO_THROW(client->Get()) << client->ReasonPhrase();
    EXPECT_EQ(body.Bytes(), "reached!");
    EXPECT_EQ(server.ConnectionCount(), 1);
}

} // namespace
} // namespace clipvane
