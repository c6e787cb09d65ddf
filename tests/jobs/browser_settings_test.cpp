// The pure rules around the browser engine: the proxy setting, the engine's
// flags, where its profile lives, and how cookies are picked and formatted.
#include "platform/system_proxy.h"
#include "platform/web/browser_engine.h"
#include "platform/web/cookie_store.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace clipvane {
namespace {

// One table row: the proxy text as read from the environment, whether it must be accepted, and the
// host and port it must yield. Host and port are only compared when the row is accepted.
struct ProxyCase {
    const char* name;
    std::string text;
    bool enabled;
    std::string host;
    int port;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ProxyCase& row, std::ostream* os) { *os << row.name; }

class ProxySettingTest : public ::testing::TestWithParam<ProxyCase> {};

// A rejected setting must come back with an empty host and port 0, not with whatever part of the
// text was read before the reject; the two conditional expectations enforce that.
TEST_P(ProxySettingTest, Reads) {
    const SystemProxy proxy = ParseProxySetting(GetParam().text);
    EXPECT_EQ(proxy.enabled, GetParam().enabled);
    EXPECT_EQ(proxy.host, GetParam().enabled ? GetParam().host : "");
    EXPECT_EQ(proxy.port, GetParam().enabled ? GetParam().port : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxySettingTest,
    ::testing::Values(
        ProxyCase{"Full", "http://proxy.lan:3128/", true, "proxy.lan", 3128},
        ProxyCase{"UpperScheme", "HTTP://proxy.lan:3128", true, "proxy.lan", 3128},
        ProxyCase{"Bare", "proxy.lan:8080", true, "proxy.lan", 8080},
        ProxyCase{"NoPort", "http://proxy.lan", true, "proxy.lan", kDefaultProxyPort},
        ProxyCase{"Credentials", "http://me:p@ss@proxy.lan:3128", true, "proxy.lan", 3128},
        ProxyCase{"Ipv4", "127.0.0.1:8888", true, "127.0.0.1", 8888},
        ProxyCase{"Ipv6", "http://[::1]:8080/", true, "::1", 8080},
        ProxyCase{"Ipv6NoPort", "[fe80::1]", true, "fe80::1", kDefaultProxyPort},
        ProxyCase{"Blanks", "  proxy.lan:1\n", true, "proxy.lan", 1}, ProxyCase{"Empty", "", false, "", 0},
        ProxyCase{"OnlyBlanks", " \t ", false, "", 0}, ProxyCase{"Socks", "socks5://proxy.lan:1080", false, "", 0},
        ProxyCase{"Https", "https://proxy.lan:443", false, "", 0}, ProxyCase{"PortZero", "proxy.lan:0", false, "", 0},
        ProxyCase{"PortTooBig", "proxy.lan:65536", false, "", 0},
        ProxyCase{"PortWords", "proxy.lan:http", false, "", 0},
        ProxyCase{"EmptyPort", "proxy.lan:", true, "proxy.lan", kDefaultProxyPort},
        ProxyCase{"NoHost", "http://:3128", false, "", 0}, ProxyCase{"UnclosedBracket", "[::1:80", false, "", 0},
        ProxyCase{"BareIpv6", "::1", false, "", 0}, ProxyCase{"BlankInHost", "pro xy:80", false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses EXPECT rather than ASSERT, so the unsetenv calls always run and later tests see no proxy.
// An empty lower-case value counts as unset, which is why the upper-case one is read next.
TEST(SystemProxyTest, LowerCaseVariableWins) {
    setenv("http_proxy", "first:1", 1);
    setenv("HTTP_PROXY", "second:2", 1);
    EXPECT_EQ(GetSystemProxy().host, "first");
    setenv("http_proxy", "", 1);
    EXPECT_EQ(GetSystemProxy().host, "second");
    unsetenv("HTTP_PROXY");
    unsetenv("http_proxy");
    EXPECT_FALSE(GetSystemProxy().enabled);
}

// Builds an enabled proxy directly, without parsing. The credentials keep their defaults.
SystemProxy proxyAt(const std::string& host, int port) {
    SystemProxy proxy;
    proxy.enabled = true;
    proxy.host = host;
    proxy.port = port;
    return proxy;
}

// Each fixed flag is added only when it is missing: "--lang=de --disable-gpu" keeps the user's
// order and gains only --disable-background-networking. Once a proxy is on, a bypass list starting
// with <-loopback> always follows --proxy-server.
TEST(BrowserEngineTest, FlagsAddOursAndTheProxyOnce) {
    EXPECT_EQ(BrowserEngineFlags("", {}, ""), "--disable-gpu --disable-background-networking");
    EXPECT_EQ(BrowserEngineFlags("--lang=de --disable-gpu", {}, ""),
              "--lang=de --disable-gpu --disable-background-networking");
    EXPECT_EQ(BrowserEngineFlags("", proxyAt("127.0.0.1", 8888), ""),
              "--disable-gpu --disable-background-networking --proxy-server=http://127.0.0.1:8888 "
              "--proxy-bypass-list=<-loopback>");
    // The parsed IPv6 host carries no brackets, so the flag builder must add them back around
    // "::1".
    EXPECT_NE(BrowserEngineFlags("", proxyAt("::1", 3128), "").find("--proxy-server=http://[::1]:3128"),
              std::string::npos);
}

// The NO_PROXY hosts become the engine's bypass list only while a proxy is enabled.
TEST(BrowserEngineTest, FlagsCarryTheNoProxyHostsOnlyWhenAProxyIsOn) {
    EXPECT_EQ(BrowserEngineFlags("", proxyAt("proxy.lan", 3128), "localhost, .example.com"),
              "--disable-gpu --disable-background-networking --proxy-server=http://proxy.lan:3128 "
              "--proxy-bypass-list=<-loopback>;localhost;*.localhost;example.com;*.example.com");
    EXPECT_EQ(BrowserEngineFlags("", {}, "localhost"), "--disable-gpu --disable-background-networking");
    // "*": every host goes direct, so the proxy is not named at all.
    EXPECT_EQ(BrowserEngineFlags("", proxyAt("proxy.lan", 3128), "example.com,*"),
              "--disable-gpu --disable-background-networking --no-proxy-server");
    // The credentials stay out of the command line: they answer the proxy's question.
    SystemProxy withCredentials = proxyAt("proxy.lan", 3128);
    withCredentials.username = "me";
    withCredentials.password = "secret";
    // Checks that the password does not appear anywhere in the command line.
    EXPECT_EQ(BrowserEngineFlags("", withCredentials, "").find("secret"), std::string::npos);
}

struct BypassListCase {
    const char* name;
    std::string noProxy;
    // The list expected after the fixed "<-loopback>" rule, with entries joined by ';'.
    std::optional<std::string> list; // nullopt: no proxy at all
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const BypassListCase& row, std::ostream* os) { *os << row.name; }

class EngineBypassListTest : public ::testing::TestWithParam<BypassListCase> {};

// Each name covers itself and its subdomains: "example.com" becomes "example.com;*.example.com". A
// leading dot, a port, letter case and a trailing dot are all dropped. IPv4 addresses match
// exactly, and IPv6 addresses are lower-cased and bracketed. Any "*" turns the proxy off entirely.
// Entries holding a '/', a blank, a ';' used as a separator, an inner '*' or an IPv6 zone are left
// out, so they cannot become engine rules or extra flags.
TEST_P(EngineBypassListTest, NamesTheHostsTheDownloadClientSendsDirect) {
    EXPECT_EQ(EngineProxyBypassList(GetParam().noProxy), GetParam().list);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, EngineBypassListTest,
    ::testing::Values(
        BypassListCase{.name = "Empty", .noProxy = "", .list = "<-loopback>"},
        BypassListCase{.name = "OnlyBlanksAndCommas", .noProxy = " , ,", .list = "<-loopback>"},
        BypassListCase{.name = "NameCoversItsSubdomains", .noProxy = "example.com",
                       .list = "<-loopback>;example.com;*.example.com"},
        BypassListCase{.name = "DotSuffixCoversItselfAndBelow", .noProxy = ".example.com",
                       .list = "<-loopback>;example.com;*.example.com"},
        BypassListCase{.name = "PortLetterCaseAndTrailingDotDropped", .noProxy = "Example.COM.:8080",
                       .list = "<-loopback>;example.com;*.example.com"},
        BypassListCase{.name = "LoopbackNamedGoesDirect", .noProxy = "localhost,127.0.0.1",
                       .list = "<-loopback>;localhost;*.localhost;127.0.0.1"},
        BypassListCase{.name = "Ipv4AddressExactOnly", .noProxy = " 10.0.0.1 ", .list = "<-loopback>;10.0.0.1"},
        BypassListCase{.name = "Ipv6BracketedWithPort", .noProxy = "[::1]:8080", .list = "<-loopback>;[::1]"},
        BypassListCase{.name = "Ipv6Bare", .noProxy = "FE80::1", .list = "<-loopback>;[fe80::1]"},
        BypassListCase{.name = "Star", .noProxy = "*", .list = std::nullopt},
        BypassListCase{.name = "StarAfterOthers", .noProxy = "example.com, *", .list = std::nullopt},
        // Entries that match no host under our rule must not become the
        // engine's wildcards, ranges or extra flags.
        BypassListCase{.name = "InnerWildcardLeftOut", .noProxy = "*.example.com,a.b", .list = "<-loopback>;a.b;*.a.b"},
        BypassListCase{.name = "RangeLeftOut", .noProxy = "10.0.0.0/8", .list = "<-loopback>"},
        BypassListCase{.name = "BlankInsideLeftOut", .noProxy = "evil --remote-debugging-port=9222",
                       .list = "<-loopback>"},
        BypassListCase{.name = "RuleSeparatorLeftOut", .noProxy = "a;b,c", .list = "<-loopback>;c;*.c"},
        BypassListCase{.name = "Ipv6ZoneLeftOut", .noProxy = "fe80::1%eth0", .list = "<-loopback>"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(BrowserEngineTest, StorageFollowsXdgDataHome) {
    // An absolute XDG_DATA_HOME is used as it stands, with clipvane/browser appended.
    setenv("XDG_DATA_HOME", "/data/me", 1);
    EXPECT_EQ(BrowserStoragePath(), "/data/me/clipvane/browser");
    setenv("HOME", "/home/me", 1);
    // A relative XDG_DATA_HOME is ignored, so the path falls back to HOME/.local/share, the same
    // as when the variable is unset.
    setenv("XDG_DATA_HOME", "relative/path", 1);
    EXPECT_EQ(BrowserStoragePath(), "/home/me/.local/share/clipvane/browser");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(BrowserStoragePath(), "/home/me/.local/share/clipvane/browser");
}

// The defaults are path "/", not secure, and expires 0. In these tests 0 marks a session cookie:
// FormatCookiesForAddress still sends it, but SerializeCookieList drops it.
StoredCookie cookie(std::string name, std::string value, std::string domain, std::string path = "/",
                    bool secure = false, std::int64_t expires = 0) {
    return {std::move(name), std::move(value), std::move(domain), std::move(path), secure, expires};
}

TEST(CookieFormatTest, PicksTheCookiesARequestCarriesInStoreOrder) {
    const std::int64_t now = 1'700'000'000;
    const std::vector<StoredCookie> store = {
        cookie("PREF", "a=1", ".youtube.com"),
        cookie("VISITOR_INFO1_LIVE", "abc", ".youtube.com", "/", false, now + 100),
        cookie("OLD", "x", ".youtube.com", "/", false, now - 1),
        cookie("SECURE", "s", ".youtube.com", "/", true),
        cookie("HOSTONLY", "h", "www.youtube.com"),
        cookie("OTHERHOST", "o", "m.youtube.com"),
        cookie("LOOKALIKE", "l", ".notyoutube.com"),
        cookie("DEEP", "d", ".youtube.com", "/watch"),
        cookie("", "bare", ".youtube.com"),
    };
    // Over plain http for www, the leading-dot domain cookies match, OLD is dropped because it
    // expired one second before now, SECURE needs https, and HOSTONLY matches the exact host.
    // OTHERHOST is another host, LOOKALIKE only shares a suffix that does not start at a dot, and
    // DEEP's /watch path does not cover "/". The nameless cookie is sent as its bare value. Store
    // order is kept, with entries joined by "; ".
    EXPECT_EQ(FormatCookiesForAddress(store, "http://www.youtube.com", now),
              "PREF=a=1; VISITOR_INFO1_LIVE=abc; HOSTONLY=h; bare");
    // https with the path /watch adds SECURE and DEEP, each in its store position.
    EXPECT_EQ(FormatCookiesForAddress(store, "https://www.youtube.com/watch?v=1", now),
              "PREF=a=1; VISITOR_INFO1_LIVE=abc; SECURE=s; HOSTONLY=h; DEEP=d; bare");
    // A leading-dot domain also matches the bare domain. /watchlater does not fall under /watch,
    // because a path prefix must end at a '/' boundary.
    EXPECT_EQ(FormatCookiesForAddress(store, "http://youtube.com/watchlater", now),
              "PREF=a=1; VISITOR_INFO1_LIVE=abc; bare");
    // The host is compared regardless of letter case, and the port is ignored.
    EXPECT_EQ(FormatCookiesForAddress(store, "http://WWW.YOUTUBE.COM:80/", now),
              "PREF=a=1; VISITOR_INFO1_LIVE=abc; HOSTONLY=h; bare");
    EXPECT_EQ(FormatCookiesForAddress(store, "http://example.org", now), "");
    EXPECT_EQ(FormatCookiesForAddress({}, "http://www.youtube.com", now), "");
}

// The addresses match exactly, with no leading dot. "::1" is stored bare and compared against the
// host with its brackets removed.
TEST(CookieFormatTest, TheHostIsComparedWithoutBracketsAndPort) {
    const std::vector<StoredCookie> store = {cookie("LOOPBACK", "6", "::1"), cookie("FOUR", "4", "127.0.0.1")};
    EXPECT_EQ(FormatCookiesForAddress(store, "http://[::1]:8080/x", 0), "LOOPBACK=6");
    EXPECT_EQ(FormatCookiesForAddress(store, "http://127.0.0.1:8080/x", 0), "FOUR=4");
    // An address without a scheme is still read as host:port.
    EXPECT_EQ(FormatCookiesForAddress(store, "127.0.0.1:8080", 0), "FOUR=4");
    // An unclosed bracket yields no host, so no cookie is sent.
    EXPECT_EQ(FormatCookiesForAddress(store, "http://[::1/x", 0), "");
}

// Serialising drops the session cookie (expires 0) and the expired one. The kept cookies must come
// back field for field, including a tab, a newline, a '%', a control byte, a blank in the path,
// and an empty name.
TEST(CookieListTest, KeepsPersistentCookiesThroughTextInOrder) {
    const std::int64_t now = 1'700'000'000;
    const std::vector<StoredCookie> cookies = {
        cookie("VISITOR_INFO1_LIVE", "abc", ".youtube.com", "/", false, now + 10),
        cookie("SESSION", "gone", ".youtube.com"),                   // ends with the session
        cookie("OLD", "gone", ".youtube.com", "/", false, now - 10), // expired
        cookie("odd\tname", "50%\nvalue\x01", "www.youtube.com", "/p a", true, now + 20),
        cookie("", "bare", ".example.org", "/", false, now + 30),
    };
    const std::string text = SerializeCookieList(cookies, now);
    const std::vector<StoredCookie> back = ParseCookieList(text);
    ASSERT_EQ(back.size(), 3u) << text;
    // The store positions of the three cookies that survive, in their original order.
    const std::size_t kept[] = {0, 3, 4};
    for (std::size_t i = 0; i < back.size(); ++i) {
        const StoredCookie& want = cookies[kept[i]];
        EXPECT_EQ(back[i].name, want.name);
        EXPECT_EQ(back[i].value, want.value);
        EXPECT_EQ(back[i].domain, want.domain);
        EXPECT_EQ(back[i].path, want.path);
        EXPECT_EQ(back[i].secure, want.secure);
        EXPECT_EQ(back[i].expires, want.expires);
    }
    // Three kept cookies give exactly three newlines, so the newline inside a value must have been
    // escaped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "one line a cookie";
}

TEST(CookieListTest, SkipsLinesItCannotUse) {
    // One usable line: six tab-separated fields, namely name, value, domain, path, a secure flag
    // of 0 or 1, and expiry seconds.
    const std::string good = "A\t1\t.x.com\t/\t0\t1900000000\n";
    // Each bad line breaks one rule: too few fields, secure flag 2, a non-numeric or negative
    // expiry, a '%' escape that is lone, has one digit or is not hex, a seventh field, or NUL
    // bytes. The last good line lacks its final newline and is still read.
    const std::string text = std::string("garbage\n") + "A\t1\t.x.com\t/\t2\t1900000000\n" // secure flag
                             + "A\t1\t.x.com\t/\t0\tsoon\n" + "A\t1\t.x.com\t/\t0\t-5\n" +
                             "A%\t1\t.x.com\t/\t0\t1900000000\n" + "A%4\t1\t.x.com\t/\t0\t1900000000\n" +
                             "A%zz\t1\t.x.com\t/\t0\t1900000000\n" + "A\t1\t.x.com\t/\t0\t1900000000\textra\n" +
                             std::string("\0\0\n", 3) + good + good.substr(0, good.size() - 1);
    const std::vector<StoredCookie> back = ParseCookieList(text);
    // Only the two copies of the good line remain. No current time is passed, so expiry is not
    // checked here.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "A");
    EXPECT_EQ(back[1].expires, 1900000000);
    EXPECT_TRUE(ParseCookieList("").empty());
}

struct VisitorCase {
    const char* name;
    std::string text;
    std::string expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const VisitorCase& row, std::ostream* os) { *os << row.name; }

class VisitorCookieTest : public ::testing::TestWithParam<VisitorCase> {};

// Only the first cookie of the header text is examined, and its name must be exactly
// VISITOR_INFO1_LIVE, letter case included. It is returned with a trailing ';', even when its
// value is empty. Anything after the first cookie, however long, does not matter, and every other
// case gives "".
TEST_P(VisitorCookieTest, TakesTheFirstCookieOnlyWhenItIsTheVisitorCookie) {
    EXPECT_EQ(VisitorCookieFromCookieText(GetParam().text), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, VisitorCookieTest,
    ::testing::Values(
        VisitorCase{.name = "FirstOfSeveral", .text = "VISITOR_INFO1_LIVE=abc; PREF=x",
                    .expected = "VISITOR_INFO1_LIVE=abc;"},
        VisitorCase{.name = "OnlyCookieWithoutSemicolon", .text = "VISITOR_INFO1_LIVE=abc",
                    .expected = "VISITOR_INFO1_LIVE=abc;"},
        VisitorCase{.name = "OtherCookieFirst", .text = "PREF=x; VISITOR_INFO1_LIVE=abc;", .expected = ""},
        VisitorCase{.name = "LetterCase", .text = "visitor_info1_live=abc; PREF=x", .expected = ""},
        VisitorCase{.name = "EmptyValue", .text = "VISITOR_INFO1_LIVE=; PREF=x", .expected = "VISITOR_INFO1_LIVE=;"},
        VisitorCase{.name = "Empty", .text = "", .expected = ""},
        VisitorCase{.name = "LongStore", .text = "VISITOR_INFO1_LIVE=abc; " + std::string(5000, 'x'),
                    .expected = "VISITOR_INFO1_LIVE=abc;"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace clipvane
