// The proxy operations of the transfer: the list, the entry for a scheme,
// the credentials of the setting, and the hosts that no_proxy sends direct.
#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>

namespace clipvane {
namespace {

struct ListCase {
    const char* name;
    std::string list;
    std::string host;
    int port;
};

void PrintTo(const ListCase& row, std::ostream* os) { *os << row.name; }

class ProxyForSchemeTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ProxyForSchemeTest, PicksTheEntryOfTheScheme) {
    std::string host = "stale";
    int port = -1;
    ProxyForScheme(GetParam().list, "http", host, port);
    EXPECT_EQ(host, GetParam().host);
    EXPECT_EQ(port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyForSchemeTest,
                         ::testing::Values(ListCase{"HostAndPort", "proxyhost:8080", "proxyhost", 8080},
                                           ListCase{"PerScheme", "ftp=a:21;http=b:3128;https=c:443", "b", 3128},
                                           ListCase{"PerSchemeLast", "https=c:443;http=b:3128", "b", 3128},
                                           ListCase{"NoPort", "proxyhost", "", 0},
                                           ListCase{"PortNotANumber", "proxyhost:web", "proxyhost", 0},
                                           ListCase{"Empty", "", "", 0},
                                           ListCase{"BracketedIpv6", "[::1]:8080", "::1", 8080}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BypassCase {
    const char* name;
    std::string host;
    std::string noProxy;
    bool direct;
};

void PrintTo(const BypassCase& row, std::ostream* os) { *os << row.name; }

class NoProxyTest : public ::testing::TestWithParam<BypassCase> {};

TEST_P(NoProxyTest, DecidesWhichHostsGoDirect) {
    EXPECT_EQ(HostBypassesProxy(GetParam().host, GetParam().noProxy), GetParam().direct);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoProxyTest,
    ::testing::Values(
        BypassCase{"Empty", "example.com", "", false}, BypassCase{"ExactName", "example.com", "example.com", true},
        BypassCase{"NameCoversSubdomains", "v1.cdn.example.com", "example.com", true},
        BypassCase{"DotSuffix", "v1.example.com", ".example.com", true},
        BypassCase{"DotSuffixCoversItself", "example.com", ".example.com", true},
        BypassCase{"OnlyAtLabelBoundary", "badexample.com", "example.com", false},
        BypassCase{"OtherName", "example.org", "example.com", false}, BypassCase{"Star", "anything.example", "*", true},
        BypassCase{"StarInList", "a.b", "x.y, *", true},
        BypassCase{"ListWithBlanks", "v.local", " localhost , .local ,10.0.0.1", true},
        BypassCase{"CaseIgnored", "V1.Example.COM", "example.com", true},
        BypassCase{"TrailingDots", "example.com.", "example.com.", true},
        BypassCase{"EntryPortIgnored", "example.com", "example.com:8080", true},
        BypassCase{"Address", "127.0.0.1", "localhost,127.0.0.1", true},
        BypassCase{"AddressIsNoSuffix", "10.127.0.0.1", "0.0.1", false},
        BypassCase{"Ipv6Literal", "::1", "[::1]", true}, BypassCase{"EmptyEntries", "example.com", ",, ,", false},
        BypassCase{"EmptyHost", "", "*", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CredentialCase {
    const char* name;
    std::string setting;
    bool enabled;
    std::string user, password;
};

void PrintTo(const CredentialCase& row, std::ostream* os) { *os << row.name; }

class ProxyCredentialTest : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(ProxyCredentialTest, ReadsUserAndPassword) {
    const SystemProxy proxy = ParseProxySetting(GetParam().setting);
    EXPECT_EQ(proxy.enabled, GetParam().enabled);
    EXPECT_EQ(proxy.username, GetParam().user);
    EXPECT_EQ(proxy.password, GetParam().password);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyCredentialTest,
    ::testing::Values(CredentialCase{"None", "http://proxy:3128/", true, "", ""},
                      CredentialCase{"Both", "http://user:pw@proxy:3128/", true, "user", "pw"},
                      CredentialCase{"PercentEncoded", "http://us%40er:p%3Aw%25@proxy:3128", true, "us@er", "p:w%"},
                      CredentialCase{"ColonInPassword", "user:a:b@proxy", true, "user", "a:b"},
                      CredentialCase{"AtInPassword", "http://user:p@ss@proxy:3128", true, "user", "p@ss"},
                      CredentialCase{"UserOnly", "http://user@proxy:3128", true, "user", ""},
                      CredentialCase{"BrokenEscapeKept", "http://u%zz:p%4@proxy", true, "u%zz", "p%4"},
                      CredentialCase{"LineBreakRefused", "http://user:p%0D%0AX-Evil:1@proxy", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets the proxy variables of one test and restores them afterwards.
class ProxyEnvironment {
public:
    ProxyEnvironment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~ProxyEnvironment() {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};
    std::vector<std::optional<std::string>> saved_;
};

// The host is a name or an address: anything else would be read back from
// the "scheme=host:port" list as another host.
struct ProxyHostCase {
    const char* name;
    std::string setting;
    bool enabled;
    std::string host;
};

void PrintTo(const ProxyHostCase& row, std::ostream* os) { *os << row.name; }

class ProxyHostTest : public ::testing::TestWithParam<ProxyHostCase> {};

TEST_P(ProxyHostTest, TakesOnlyANameOrAnAddress) {
    const SystemProxy proxy = ParseProxySetting(GetParam().setting);
    EXPECT_EQ(proxy.enabled, GetParam().enabled);
    EXPECT_EQ(proxy.host, GetParam().host);
    if (!proxy.enabled)
        return;
    std::string host;
    int port = 0;
    ProxyForScheme(ProxyListOf(proxy), "http", host, port);
    EXPECT_EQ(host, proxy.host);
    EXPECT_EQ(port, proxy.port);
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyHostTest,
                         ::testing::Values(ProxyHostCase{"Name", "proxy.lan:3128", true, "proxy.lan"},
                                           ProxyHostCase{"Underscore", "my_proxy", true, "my_proxy"},
                                           ProxyHostCase{"Ipv6", "[fe80::1%25eth0]:8080", true, "fe80::1%25eth0"},
                                           ProxyHostCase{"SchemeListInside", "http=evil:80", false, ""},
                                           ProxyHostCase{"Semicolon", "a;https=b:1", false, ""},
                                           ProxyHostCase{"Comma", "a,b:8080", false, ""},
                                           ProxyHostCase{"NonAscii", "pr\xC3\xB6xy:8080", false, ""}));

TEST(SystemProxyOperationsTest, FollowTheEnvironment) {
    ProxyEnvironment environment;
    EXPECT_FALSE(IsProxyEnabled());
    EXPECT_EQ(GetProxyList(), "");

    ::setenv("HTTP_PROXY", "http://u:p@upper.lan:3128/", 1);
    EXPECT_TRUE(IsProxyEnabled());
    EXPECT_EQ(GetProxyList(), "upper.lan:3128") << "the list never carries the credentials";
    std::string host;
    int port = 0;
    GetProxyFor("http", host, port);
    EXPECT_EQ(host, "upper.lan");
    EXPECT_EQ(port, 3128);

    ::setenv("http_proxy", "[::1]:8080", 1);
    EXPECT_EQ(GetProxyList(), "[::1]:8080") << "the lower-case variable wins";

    ::setenv("http_proxy", "socks5://elsewhere:1080", 1);
    EXPECT_FALSE(IsProxyEnabled()) << "a proxy we cannot speak to is no proxy";

    ::setenv("NO_PROXY", "upper", 1);
    EXPECT_EQ(GetNoProxySetting(), "upper");
    ::setenv("no_proxy", "lower", 1);
    EXPECT_EQ(GetNoProxySetting(), "lower");
}

} // namespace
} // namespace clipvane
