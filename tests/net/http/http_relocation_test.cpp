// Relocation chains, bodies of redirecting responses, the real proxy,
// bandwidth control and authentication answers.
#include "net/http/http_cli.h"

#include "http_test_support.h"
#include "support/scripted_http_server.h"
#include "support/tinyproxy_fixture.h"

#include <gtest/gtest.h>

namespace clipvane {
namespace {

using test::RequestLines;
using test::ScriptedHttpServer;
using test::TinyproxyFixture;

// The extra text is placed before the blank line, so it must end with CRLF. No Content-Length is
// sent unless extra supplies one. For example, Redirect(302, "/step1") is "HTTP/1.0 302
// Moved\r\nLocation: /step1\r\n\r\n".
std::string Redirect(int status, const std::string& location, const std::string& extra = "") {
    return "HTTP/1.0 " + std::to_string(status) + " Moved\r\nLocation: " + location + "\r\n" + extra + "\r\n";
}

std::string FirstLine(const std::string& request) {
    const auto lines = RequestLines(request);
    return lines.empty() ? std::string() : lines[0];
}

// Returns the first line that starts with "Host: ", or an empty string when there is none.
std::string HostLine(const std::string& request) {
    for (const auto& l : RequestLines(request))
        if (l.rfind("Host: ", 0) == 0)
            return l;
    return {};
}

// redirects is the number of 302s scripted before the final 200, and allowMore is what the
// exceeded handler answers. The remaining fields are the expected status, LocationChangeCurCount,
// handler calls and total requests the server sees.
struct ChainCase {
    const char* name;
    int redirects;
    bool allowMore;
    int expectedStatus;
    int expectedCount;
    int exceededCalls;
    int requests;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class RelocationChainTest : public ::testing::TestWithParam<ChainCase> {};

// Worked case TheSixthEndsTheRequest: /start and /step1 to /step5 are requested, which is six
// requests. The sixth 302 calls the handler with 6, the answer false leaves the 302 as the final
// status with an empty body, and Location still names /step6.
TEST_P(RelocationChainTest, FollowsUpToTheLimit) {
    const ChainCase& c = GetParam();
    ScriptedHttpServer server;
    // Numbering starts at 1, so the i-th redirect points to /step i, and the check at 434 can pair
    // request i with /step i.
    for (int i = 1; i <= c.redirects; ++i)
        server.AddConnection().Respond(Redirect(302, "/step" + std::to_string(i)));
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/start");
    std::vector<int> exceeded;
    // The handler records each count it is given and answers with the case's allowMore, so
    // TheHandlerMayAllowMore reaches the 200 on a seventh request.
    client->OnLocationChangeExceeded = [&](THttpCli*, int count, bool& allow) {
        exceeded.push_back(count);
        allow = c.allowMore;
    };
    int changes = 0;
    client->OnLocationChange = [&](THttpCli*) { ++changes; };
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), c.expectedStatus);
    EXPECT_EQ(client->LocationChangeCurCount, c.expectedCount);
    EXPECT_EQ(static_cast<int>(exceeded.size()), c.exceededCalls);
    if (!exceeded.empty()) {
        // The first call always comes with 6, which means five relocations pass without asking the
        // handler.
        EXPECT_EQ(exceeded[0], 6);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(static_cast<int>(requests.size()), c.requests);
    EXPECT_EQ(FirstLine(requests[0]), "GET /start HTTP/1.0");
    for (int i = 1; i < c.requests; ++i)
        EXPECT_EQ(FirstLine(requests[i]), "GET /step" + std::to_string(i) + " HTTP/1.0");
    EXPECT_EQ(body.Bytes(), c.expectedStatus == 200 ? "done" : "");
    // OnLocationChange fires once per relocation actually followed, so it fires requests-1 times.
    // When the limit stops the chain, the sixth relocation does not fire it.
    EXPECT_EQ(changes, c.requests - 1);
    // The URL stays as given; Location is where the last request went.
    EXPECT_EQ(client->URL, server.url("/start"));
    // The expected Location carries no port even though the server listens on one, and it names
    // the last redirect's target even when that target was not requested.
    EXPECT_EQ(client->Location(), "http://127.0.0.1/step" + std::to_string(c.redirects));
}

// Positional initializers in field order: name, redirects, allowMore, status, count, exceeded
// calls, requests.
const ChainCase kChainCases[] = {
    {"FiveAreFollowed", 5, false, 200, 5, 0, 6},
    {"TheSixthEndsTheRequest", 6, false, 302, 6, 1, 6},
    {"TheHandlerMayAllowMore", 6, true, 200, 6, 1, 7},
};

INSTANTIATE_TEST_SUITE_P(Chains, RelocationChainTest, ::testing::ValuesIn(kChainCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TargetCase {
    const char* name;
    std::string startPath;
    std::string location; // "{S}" the second server's host:port
    bool toSecondServer;
    std::string expectedLine; // first line of the second request
    std::string expectedHost; // its Host line
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class RelocationTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RelocationTargetTest, ResolvesTheLocation) {
    const TargetCase& c = GetParam();
    ScriptedHttpServer first, second;
    // Replaces every "{S}" and then every "{F}" with the servers' host:port. The replacement text
    // holds no braces, so both loops end.
    auto fill = [&](std::string s) {
        for (auto p = s.find("{S}"); p != std::string::npos; p = s.find("{S}"))
            s.replace(p, 3, second.hostPort());
        for (auto p = s.find("{F}"); p != std::string::npos; p = s.find("{F}"))
            s.replace(p, 3, first.hostPort());
        return s;
    };
    first.AddConnection().Respond(Redirect(302, fill(c.location)));
    // Only the server the case expects gets the 200 scripted, so a request sent to the wrong
    // server cannot succeed.
    ScriptedHttpServer& target = c.toSecondServer ? second : first;
    target.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto client = test::MakeWindowClient();
    // The start path may carry a query. In RelativeToTheDirectory, the slashes in "?x=/y/z" must
    // not count as directories, so "next.html?k=v" resolves to /dir/next.html?k=v.
    client->URL = first.url(c.startPath);
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), 200);
    const auto requests = target.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(FirstLine(requests.back()), fill(c.expectedLine));
    // The Host line must name the server that received the request, which shows the authority of
    // an absolute Location was used.
    EXPECT_EQ(HostLine(requests.back()), fill(c.expectedHost));
}

// clang-format off
const TargetCase kTargetCases[] = {
    {.name = "AbsolutePath", .startPath = "/a/b?x=1", .location = "/c/d", .toSecondServer = false,
     .expectedLine = "GET /c/d HTTP/1.0", .expectedHost = "Host: {F}"},
    {.name = "RelativeToTheDirectory", .startPath = "/dir/page?x=/y/z", .location = "next.html?k=v",
     .toSecondServer = false, .expectedLine = "GET /dir/next.html?k=v HTTP/1.0", .expectedHost = "Host: {F}"},
    {.name = "DotRelative", .startPath = "/dir/sub/page", .location = "./other", .toSecondServer = false,
     .expectedLine = "GET /dir/sub/other HTTP/1.0", .expectedHost = "Host: {F}"},
    {.name = "AbsoluteToAnotherServer", .startPath = "/a", .location = "http://{S}/there", .toSecondServer = true,
     .expectedLine = "GET /there HTTP/1.0", .expectedHost = "Host: {S}"},
    {.name = "AbsoluteWithoutPath", .startPath = "/a", .location = "http://{S}", .toSecondServer = true,
     .expectedLine = "GET / HTTP/1.0", .expectedHost = "Host: {S}"},
    {.name = "AbsoluteInCapitals", .startPath = "/a", .location = "HTTP://{S}/caps", .toSecondServer = true,
     .expectedLine = "GET /caps HTTP/1.0", .expectedHost = "Host: {S}"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Targets, RelocationTargetTest, ::testing::ValuesIn(kTargetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 302 carries a 100-byte body that reaches the stream first and must be removed again. The
// stream must end as "kept:final", and ReceivedCount covers only the final document's 5 bytes.
TEST(RelocationBodyTest, ARedirectBodyIsTakenBackFromTheStream) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(Redirect(302, "/real", "Content-Length: 100\r\n") + std::string(100, 'r'));
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nfinal");
    auto client = test::MakeWindowClient();
    // Seek(5) sets the write position just after "kept:", so the caller's prefix must survive the
    // rollback of the redirect body.
    MemoryStream body("kept:"); // what the caller had in the stream stays
    body.Seek(5);
    client->ReceiveStream = &body;
    client->URL = server.url("/");
    std::vector<std::string> docs;
    client->OnDocBegin = [&](THttpCli*) { docs.push_back("begin"); };
    client->OnDocEnd = [&](THttpCli*) { docs.push_back("end"); };
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(body.Bytes(), "kept:final");
    EXPECT_EQ(client->ReceivedCount(), 5);
    // Each document, the redirect's included, gets its own begin and end event, in order.
    EXPECT_EQ(docs, (std::vector<std::string>{"begin", "end", "begin", "end"}));
}

// The 303 has no Content-Length, so its body "see other page" ends only when the server closes.
// The Pause splits it into two sends. The 200000-byte final body must then arrive whole, with
// nothing of the first body in the stream.
TEST(RelocationBodyTest, A303ReadToTheCloseThenTheRealBody) {
    ScriptedHttpServer server;
    server.AddConnection().ReadRequest().Send(Redirect(303, "/real") + "see other ").Pause(50).Send("page").Close();
    const std::string big(200000, 'z');
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 200000\r\n\r\n" + big);
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/");
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), 200);
    EXPECT_EQ(body.Bytes(), big);
    EXPECT_EQ(client->ReceivedCount(), 200000);
}

// After a 302 the POST goes on as a GET with no body: the second request has no Content-Length,
// and RequestType reports httpGET.
TEST(RelocationBodyTest, APostContinuesAsAGet) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(Redirect(302, "/after"));
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto client = test::MakeWindowClient();
    client->URL = server.url("/form");
    MemoryStream post("a=1&b=2");
    client->SendStream = &post;
    ASSERT_NO_THROW(client->Post());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(FirstLine(requests[0]), "POST /form HTTP/1.0");
    EXPECT_EQ(FirstLine(requests[1]), "GET /after HTTP/1.0");
    EXPECT_EQ(requests[1].find("Content-Length"), std::string::npos);
    EXPECT_EQ(client->RequestType(), httpGET);
    // Position 0 means the send stream was moved back by exactly the bytes that the POST sent.
    EXPECT_EQ(post.Position(), 0); // the body stream went back by what was sent
}

// The Location header alone triggers the relocation, even on a 200. The first body "old" is not
// kept, and one change is counted.
TEST(RelocationBodyTest, A200WithALocationIsFollowedToo) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nLocation: /moved\r\nContent-Length: 3\r\n\r\nold");
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/");
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(body.Bytes(), "new");
    EXPECT_EQ(client->LocationChangeCurCount, 1);
}

// With FollowRelocation off, the 302 itself is the result and only one request is made.
TEST(RelocationBodyTest, NoRelocationWhenSwitchedOff) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(Redirect(302, "/elsewhere"));
    auto client = test::MakeWindowClient();
    client->FollowRelocation = false;
    client->URL = server.url("/");
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), 302);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Following a 301 to ftp raises error 501, and the message quotes the scheme.
TEST(RelocationBodyTest, ARelocationToAnotherSchemeEndsWith501) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(Redirect(301, "ftp://127.0.0.1:1/secure"));
    auto client = test::MakeWindowClient();
    client->URL = server.url("/");
    try {
        client->Get();
        FAIL() << "no exception";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorNumber, 501);
        EXPECT_STREQ(e.what(), "Protocol \"ftp\" not implemented");
    }
}

// Both responses are HTTP/1.1 with exact lengths, so the client can read "move" completely and
// send the second request on the same connection. Only one connection is ever accepted.
TEST(RelocationKeepAliveTest, AKeptConnectionCarriesTheNextRequest) {
    ScriptedHttpServer server;
    server.AddConnection()
        .ReadRequest()
        .Send("HTTP/1.1 302 Found\r\nLocation: /second\r\nContent-Length: 4\r\n\r\nmove")
        .ReadRequest()
        .Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
    auto client = test::MakeWindowClient();
    // With a 1.1 request version, the client's request may keep the connection open.
    client->SetRequestVer("1.1");
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/first");
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(body.Bytes(), "second");
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_EQ(client->LocationChangeCurCount, 1);
}

// A GTEST_SKIP in SetUp skips the test body. Each test gets its own tinyproxy instance, started
// before the body runs.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TinyproxyFixture::Available())
            GTEST_SKIP() << "tinyproxy is not installed at " << TinyproxyFixture::kBinary;
        ASSERT_TRUE(proxy_.Start()) << proxy_.Error();
    }
    TinyproxyFixture proxy_;
};

TEST_F(ProxyTest, AGetThroughTheProxyReachesTheServer) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\nvia a proxy");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->Proxy = "127.0.0.1";
    client->ProxyPort = std::to_string(proxy_.port());
    client->Cookie = "VISITOR_INFO1_LIVE=x;";
    client->URL = server.url("/file.flv?id=7");
    ASSERT_NO_THROW(client->Get()) << proxy_.Log();
    EXPECT_EQ(body.Bytes(), "via a proxy");
    ASSERT_EQ(server.Requests().size(), 1u);
    const auto lines = RequestLines(server.Requests()[0]);
    ASSERT_FALSE(lines.empty());
    // Only the first 18 characters are compared, which is the method and the origin-form target,
    // so the protocol version on the forwarded line is not checked.
    EXPECT_EQ(lines[0].substr(0, 18), "GET /file.flv?id=7");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cookie: VISITOR_INFO1_LIVE=x;"), lines.end());
    // The proxy's log shows that the client sent the full absolute URL to the proxy.
    EXPECT_NE(proxy_.Log().find("GET " + server.url("/file.flv?id=7")), std::string::npos);
}

// The chain first moves within the first server to /local, then to an absolute URL on the second
// server: two relocations in total, each request passing through the proxy.
TEST_F(ProxyTest, RelocationsThroughTheProxy) {
    ScriptedHttpServer first, second;
    first.AddConnection().Respond(Redirect(302, "/local"));
    first.AddConnection().Respond(Redirect(302, "http://" + second.hostPort() + "/remote"));
    second.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nend");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->Proxy = "127.0.0.1:" + std::to_string(proxy_.port());
    // ProxyPort "1" would fail, so success shows that the port written inside Proxy takes
    // precedence.
    client->ProxyPort = "1"; // the port inside Proxy counts
    client->URL = first.url("/start");
    ASSERT_NO_THROW(client->Get()) << proxy_.Log();
    EXPECT_EQ(body.Bytes(), "end");
    EXPECT_EQ(client->LocationChangeCurCount, 2);
    ASSERT_EQ(first.Requests().size(), 2u);
    EXPECT_EQ(FirstLine(first.Requests()[1]).substr(0, 11), "GET /local ");
    ASSERT_EQ(second.Requests().size(), 1u);
    EXPECT_EQ(FirstLine(second.Requests()[0]).substr(0, 12), "GET /remote ");
    const std::string log = proxy_.Log();
    EXPECT_NE(log.find("GET " + first.url("/local")), std::string::npos) << log;
    EXPECT_NE(log.find("GET " + second.url("/remote")), std::string::npos) << log;
}

TEST_F(ProxyTest, AProxyErrorRaisesWithItsText) {
    auto client = test::MakeWindowClient();
    client->Proxy = "127.0.0.1";
    client->ProxyPort = std::to_string(proxy_.port());
    // Nothing is expected to listen on port 1, so the proxy answers with its own error status, at
    // least 500. The exception text must equal the client's ReasonPhrase.
    client->URL = "http://127.0.0.1:1/nothing-listens-here";
    try {
        client->Get();
        FAIL() << "no exception";
    } catch (const EHttpException& e) {
        EXPECT_GE(e.ErrorNumber, 500);
        EXPECT_EQ(e.what(), client->ReasonPhrase());
    }
}

TEST(BandwidthTest, AFastTransferIsPausedAndStillComplete) {
    ScriptedHttpServer server;
    const std::string data(30000, 'q');
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 30000\r\n\r\n" + data);
    auto client = test::MakeWindowClient();
    // The limit takes effect only with httpoBandwidthControl set: 100000 with sampling 50 gives
    // the 5000 bytes per sample noted below.
    client->SetOptions({httpoBandwidthControl});
    client->BandwidthLimit = 100000;
    client->BandwidthSampling = 50; // 5000 bytes per sample
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/");
    int pausedSeen = 0;
    int largestBlock = 0;
    client->OnDocData = [&](THttpCli* c, const char*, int len) {
        largestBlock = std::max(largestBlock, len);
        // Counts the data callbacks that run while the socket is paused, which shows that
        // throttling happened during the transfer.
        if (c->CtrlSocket()->Paused())
            ++pausedSeen;
    };
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(body.Bytes(), data);
    EXPECT_GT(pausedSeen, 0);
    EXPECT_LE(largestBlock, 10000); // one sample's allowance plus at most one sample of credit
    // After the transfer completes, the socket must no longer be left paused.
    EXPECT_FALSE(client->CtrlSocket()->Paused());
}

TEST(AuthTest, BasicCredentialsFromTheAddressAnswerTheChallenge) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(
        "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 6\r\n\r\ndenied");
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    // The credentials come from the URL, and the password keeps its percent-encoding. The expected
    // header is built from "open%20sesame" exactly as written.
    client->URL = "http://Aladdin:open%20sesame@" + server.hostPort() + "/private";
    std::vector<std::string> offered;
    // Records each challenge offered: the auth type as its number, whether it came from a proxy,
    // and the header text. Exactly one entry, for the server, is expected.
    client->OnBeforeAuth = [&](THttpCli*, THttpAuthType type, bool proxy, const std::string& hdr, bool&) {
        offered.push_back(std::to_string(type) + (proxy ? " proxy " : " server ") + hdr);
    };
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), 200);
    EXPECT_EQ(body.Bytes(), "secret");
    ASSERT_EQ(server.Requests().size(), 2u);
    const auto lines = RequestLines(server.Requests()[1]);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Authorization: " + BasicAuthorization("Aladdin", "open%20sesame")),
              lines.end());
    // The first request goes out without credentials; Authorization appears only after the 401
    // challenge.
    EXPECT_EQ(server.Requests()[0].find("Authorization"), std::string::npos);
    EXPECT_EQ(offered, (std::vector<std::string>{"1 server Basic realm=\"r\""}));
}

// When both Basic and Digest are offered, the answer uses Digest. A second 401 is then the final
// result: no third request is made, and no exception is thrown.
TEST(AuthTest, ARefusedAnswerEndsWithThe401) {
    ScriptedHttpServer server;
    const std::string challenge = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a\"\r\n"
                                  "WWW-Authenticate: Digest realm=\"d\", nonce=\"abc\", qop=\"auth\"\r\n\r\n";
    server.AddConnection().Respond(challenge);
    server.AddConnection().Respond(challenge);
    auto client = test::MakeWindowClient();
    client->URL = server.url("/private");
    client->Username = "user";
    client->Password = "pw";
    ASSERT_NO_THROW(client->Get()); // 401 is not raised
    EXPECT_EQ(client->StatusCode(), 401);
    ASSERT_EQ(server.Requests().size(), 2u);
    // Digest is preferred over Basic.
    const std::string answer = server.Requests()[1];
    EXPECT_NE(answer.find("Authorization: Digest username=\"user\", realm=\"d\", nonce=\"abc\", uri=\"/private\""),
              std::string::npos)
        << answer;
}

// With no credentials, the client cannot answer the challenge, so the single 401 is returned as
// the result.
TEST(AuthTest, WithoutCredentialsA401IsTheAnswer) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n");
    auto client = test::MakeWindowClient();
    client->URL = server.url("/");
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), 401);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// The 407 is answered with ProxyUsername and ProxyPassword in a Proxy-Authorization line. The
// retried request keeps the absolute form a proxy expects.
TEST(AuthTest, AProxyChallengeIsAnsweredWithTheProxyCredentials) {
    ScriptedHttpServer proxy; // plays the proxy: it sees the proxy form
    proxy.AddConnection().Respond(
        "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n");
    proxy.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nin");
    auto client = test::MakeWindowClient();
    client->Proxy = "127.0.0.1";
    client->ProxyPort = std::to_string(proxy.port());
    client->ProxyUsername = "pu";
    client->ProxyPassword = "pp";
    client->URL = "http://www.example.com/x";
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), 200);
    ASSERT_EQ(proxy.Requests().size(), 2u);
    const auto lines = RequestLines(proxy.Requests()[1]);
    EXPECT_EQ(lines[0], "GET http://www.example.com/x HTTP/1.0");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Proxy-Authorization: Basic cHU6cHA="), lines.end());
}

TEST(HeadTest, AHeadRequestEndsWithTheHeader) {
    ScriptedHttpServer server;
    // The HEAD response declares a length of 1234 and sends no body. ContentLength and ContentType
    // are taken from the header while the stream stays empty.
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 1234\r\nContent-Type: video/x-flv\r\n\r\n");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/v.flv");
    ASSERT_NO_THROW(client->Head());
    EXPECT_EQ(client->StatusCode(), 200);
    EXPECT_EQ(client->ContentLength(), 1234);
    EXPECT_EQ(client->ContentType(), "video/x-flv");
    EXPECT_EQ(body.Bytes(), "");
    EXPECT_EQ(RequestLines(server.Requests().at(0)).at(0), "HEAD /v.flv HTTP/1.0");
}

// With ServerAuth preset to Basic, the Authorization line goes out on the first request, without
// waiting for a challenge.
TEST(AuthTest, PreparedBasicGoesOutWithTheFirstRequest) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    auto client = test::MakeWindowClient();
    client->ServerAuth = httpAuthBasic;
    client->Username = "u";
    client->Password = "p";
    client->URL = server.url("/");
    ASSERT_NO_THROW(client->Get());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos);
}

} // namespace
} // namespace clipvane
