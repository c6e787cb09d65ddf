// Relocations read as a browser reads them, against real loopback servers
// that send hostile Location values, and the site cookie that must not
// follow a relocation out of its domain (seen by a relay posing as a proxy).
#include "net/http/http_cli.h"

#include "http_test_support.h"
#include "support/listen_socket.h"
#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace clipvane {
namespace {

using test::RequestLines;
using test::ScriptedHttpServer;

// Builds a complete 302 response whose Location is copied verbatim, including an empty or hostile
// value. Content-Length 0 lets the client end the response without waiting for the server to
// close. For example, Redirect("?q=2") ends in "Location: ?q=2\r\nContent-Length: 0\r\n\r\n".
std::string Redirect(const std::string& location) {
    return "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// Content-Length 2 matches the two-byte body exactly, so the tests can compare the received body
// with "ok".
const char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Returns the request line. When RequestLines yields nothing it returns an empty string, so a
// missing capture fails the comparison instead of indexing past the end.
std::string FirstLine(const std::string& request) {
    const auto lines = RequestLines(request);
    return lines.empty() ? std::string() : lines[0];
}

// rfind at position 0 is a starts-with test. The empty result when no line matches is what the
// cookie tests read as "no Cookie header was sent".
std::string LineStarting(const std::string& request, const std::string& prefix) {
    for (const auto& line : RequestLines(request))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return {};
}

// Describes one relocation from the start server: the Location it sends, which server should
// receive the follow-up request, and the exact request line expected there.
struct ReferenceCase {
    const char* name;
    std::string location; // "{O}" stands for the other server's port
    bool toOther;         // the next request goes to the other server
    std::string expectedLine;
};

// Lets gtest print only the case name in failure messages, instead of dumping the struct's bytes.
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class RelocationReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

// The start path is /start/x, so relative references resolve against the directory /start/. For
// example, "y#part" becomes GET /start/y with the fragment dropped, and "?q=2" keeps the document
// as /start/x?q=2.
TEST_P(RelocationReferenceTest, RequestsWhatTheReferenceNames) {
    const ReferenceCase& c = GetParam();
    ScriptedHttpServer start, other;
    std::string location = c.location;
    // Only the first "{O}" is replaced, and 3 is the placeholder's length; each case has at most
    // one placeholder.
    if (const auto at = location.find("{O}"); at != std::string::npos)
        location.replace(at, 3, std::to_string(other.port()));
    start.AddConnection().Respond(Redirect(location));
    (c.toOther ? other : start).AddConnection().Respond(kOk);
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = start.url("/start/x");
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), 200);
    EXPECT_EQ(body.Bytes(), "ok");
    // For the start server, requests[0] is the original GET /start/x, so back() is the follow-up
    // request.
    const auto requests = (c.toOther ? other : start).Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(FirstLine(requests.back()), c.expectedLine);
    if (c.toOther) {
        // The Host line must carry the other server's port, which shows the authority was taken
        // from the Location and not kept from the start URL.
        EXPECT_EQ(LineStarting(requests.back(), "Host: "), "Host: 127.0.0.1:" + std::to_string(other.port()));
    }
}

// clang-format off
const ReferenceCase kReferenceCases[] = {
    {.name = "NetworkPathToAnotherPort", .location = "//127.0.0.1:{O}/p", .toOther = true,
     .expectedLine = "GET /p HTTP/1.0"},
    {.name = "QueryOnlyKeepsTheDocument", .location = "?q=2", .toOther = false,
     .expectedLine = "GET /start/x?q=2 HTTP/1.0"},
    {.name = "DotSegmentsStopAtTheRoot", .location = "a/../../../b", .toOther = false,
     .expectedLine = "GET /b HTTP/1.0"},
    {.name = "FragmentStaysHome", .location = "y#part", .toOther = false,
     .expectedLine = "GET /start/y HTTP/1.0"},
    {.name = "SchemeRelativeIpv4WithoutPath", .location = "//127.0.0.1:{O}", .toOther = true,
     .expectedLine = "GET / HTTP/1.0"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(References, RelocationReferenceTest, ::testing::ValuesIn(kReferenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty Location resolves back to /start/x on every hop. The sixth relocation hits the limit:
// the handler runs once, the client stops, the 302 is the final answer, and only six requests
// arrive.
TEST(RelocationReferenceTest, AnEmptyLocationIsALoopCountedAgainstTheLimit) {
    ScriptedHttpServer server;
    for (int i = 0; i < 6; ++i)
        server.AddConnection().Respond(Redirect(""));
    auto client = test::MakeWindowClient();
    int exceeded = 0;
    // The handler leaves allow untouched, so the client keeps whatever value it passed in; the
    // request count shows that the chain stops.
    client->OnLocationChangeExceeded = [&](THttpCli*, int, bool&) { ++exceeded; };
    client->URL = server.url("/start/x");
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), 302);
    // The count includes the relocation that reached the limit, even though that relocation was
    // not followed.
    EXPECT_EQ(client->LocationChangeCurCount, 6);
    EXPECT_EQ(exceeded, 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& request : requests)
        EXPECT_EQ(FirstLine(request), "GET /start/x HTTP/1.0");
}

TEST(RelocationReferenceTest, AnUnsupportedSchemeIsRefused) {
    // Each scheme gets its own server and client, so request counts and relocation counts never
    // mix between iterations.
    for (const char* location : {"javascript:alert(1)", "data:text/html,x", "ftp://127.0.0.1:1/f"}) {
        ScriptedHttpServer server;
        server.AddConnection().Respond(Redirect(location));
        auto client = test::MakeWindowClient();
        client->URL = server.url("/start/x");
        const std::string scheme = std::string(location).substr(0, std::string(location).find(':'));
        try {
            client->Get();
            // ADD_FAILURE rather than FAIL, so the loop still goes on to check the other
            // locations.
            ADD_FAILURE() << location << ": no exception";
        } catch (const EHttpException& e) {
            EXPECT_EQ(e.ErrorNumber, 501) << location;
            EXPECT_EQ(std::string(e.what()), "Protocol \"" + scheme + "\" not implemented");
        }
        // Only the original request reached the server, and a refused relocation is not counted as
        // a change.
        EXPECT_EQ(server.Requests().size(), 1u) << location;
        EXPECT_EQ(client->LocationChangeCurCount, 0) << location;
    }
}

TEST(RelocationReferenceTest, AnAddressWithoutAHostIsRefused) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(Redirect("http:///nohost"));
    auto client = test::MakeWindowClient();
    client->URL = server.url("/start/x");
    EXPECT_THROW(client->Get(), EHttpException);
    EXPECT_EQ(client->ReasonPhrase(), THttpCli::kTextBadLocation);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// ---------------------------------------------------------------- the site cookie

// The relay stands where the system proxy would be: every request reaches it
// in absolute form with the Host line of the server it is meant for, so it
// sees whether the cookie would have gone to that server.
struct CookieCase {
    const char* name;
    // The hosts in start and locations are never contacted: Proxy sends every request to the
    // relay, which answers them all.
    const char* start;
    std::vector<std::string> locations; // one relocation each, then 200
    std::vector<bool> cookieSent;       // per request, the first included
};

void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }

class SiteCookieTest : public ::testing::TestWithParam<CookieCase> {};

// Each case sends one redirect per location and then a 200, so the relay's requests arrive in
// chain order and pair up index by index with cookieSent.
TEST_P(SiteCookieTest, GoesOnlyToTheSitesDomain) {
    const CookieCase& c = GetParam();
    ScriptedHttpServer relay;
    for (const std::string& location : c.locations)
        relay.AddConnection().Respond(Redirect(location));
    relay.AddConnection().Respond(kOk);
    auto client = test::MakeWindowClient();
    client->Proxy = "127.0.0.1";
    client->ProxyPort = std::to_string(relay.port());
    // The cookie is bound to CookieDomain. It should appear only on requests whose host is that
    // domain or a name under it.
    client->Cookie = "VISITOR_INFO1_LIVE=v1s1t0r;";
    client->CookieDomain = "youtube.com";
    client->URL = c.start;
    ASSERT_NO_THROW(client->Get());
    const auto requests = relay.Requests();
    // For example, in BackAfterLeaving there are three requests but only the first carries the
    // cookie. Once a relocation leaves the domain, the cookie is not restored even when the chain
    // comes back.
    ASSERT_EQ(requests.size(), c.cookieSent.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string cookie = LineStarting(requests[i], "Cookie:");
        // An expected "" means the request has no Cookie line at all, because LineStarting returns
        // empty when none matches.
        EXPECT_EQ(cookie, c.cookieSent[i] ? "Cookie: VISITOR_INFO1_LIVE=v1s1t0r;" : "")
            << "request " << i << ": " << FirstLine(requests[i]) << " " << LineStarting(requests[i], "Host:");
    }
}

// clang-format off
const CookieCase kCookieCases[] = {
    {.name = "AnotherHost", .start = "http://v1.lscache.youtube.com/videoplayback?id=1",
     .locations = {"http://evil.example/steal.mp4"}, .cookieSent = {true, false}},
    {.name = "ALookAlikeName", .start = "http://www.youtube.com/videoplayback?id=1",
     .locations = {"http://youtube.com.evil.example/steal.mp4"}, .cookieSent = {true, false}},
    {.name = "ANetworkPathReference", .start = "http://www.youtube.com/videoplayback?id=1",
     .locations = {"//evil.example/steal.mp4"}, .cookieSent = {true, false}},
    {.name = "BackAfterLeaving", .start = "http://www.youtube.com/videoplayback?id=1",
     .locations = {"http://evil.example/x", "http://www.youtube.com/videoplayback?id=2"},
     .cookieSent = {true, false, false}},
    {.name = "ANameUnderTheDomain", .start = "http://www.youtube.com/videoplayback?id=1",
     .locations = {"http://v7.lscache.youtube.com/videoplayback?id=1", "/again"}, .cookieSent = {true, true, true}},
    {.name = "TheDomainItself", .start = "http://youtube.com/get_video", .locations = {},
     .cookieSent = {true}},
    {.name = "StartingOutside", .start = "http://notyoutube.com/get_video", .locations = {},
     .cookieSent = {false}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Relocations, SiteCookieTest, ::testing::ValuesIn(kCookieCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no CookieDomain set, the cookie goes to a different port on the same address after the
// relocation.
TEST(SiteCookieTest, WithoutADomainTheCookieGoesWhereverTheRequestGoes) {
    ScriptedHttpServer start, other;
    start.AddConnection().Respond(Redirect("http://127.0.0.1:" + std::to_string(other.port()) + "/next"));
    other.AddConnection().Respond(kOk);
    auto client = test::MakeWindowClient();
    client->Cookie = "a=b";
    client->URL = start.url("/first");
    ASSERT_NO_THROW(client->Get());
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(LineStarting(start.Requests()[0], "Cookie:"), "Cookie: a=b");
    EXPECT_EQ(LineStarting(other.Requests()[0], "Cookie:"), "Cookie: a=b");
}

// The system's proxy setting hands an IPv6 proxy over without brackets.
TEST(ProxyAddressTest, AnIpv6ProxyIsReachedWithOrWithoutBrackets) {
    if (!test::HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    // Three forms are tried: a bare address, a bracketed one, and a bracketed one carrying the
    // relay's port, with "{P}" substituted below.
    for (const char* form : {"::1", "[::1]", "[::1]:{P}"}) {
        // true makes the relay listen on ::1, which is the address every form names.
        ScriptedHttpServer relay(true);
        relay.AddConnection().Respond(kOk);
        std::string proxy = form;
        if (const auto at = proxy.find("{P}"); at != std::string::npos)
            proxy.replace(at, 3, std::to_string(relay.port()));
        auto client = test::MakeWindowClient();
        client->Proxy = proxy;
        // When the form carries its own port ("]:"), ProxyPort is set to "1", so the request
        // succeeds only if the port inside Proxy is used; otherwise ProxyPort must carry the
        // relay's port.
        client->ProxyPort = proxy.find("]:") == std::string::npos ? std::to_string(relay.port()) : "1";
        client->URL = "http://site.example/x";
        EXPECT_NO_THROW(client->Get()) << form << ": " << client->ReasonPhrase();
        ASSERT_EQ(relay.Requests().size(), 1u) << form;
        // The absolute-form request line shows that the client addressed the relay as a proxy, not
        // as the origin server.
        EXPECT_EQ(FirstLine(relay.Requests()[0]), "GET http://site.example/x HTTP/1.0") << form;
    }
}

} // namespace
} // namespace clipvane
