// The client against small hostile servers on loopback: what such a server
// sends must never leak credentials, grow memory without bound, reach the
// wire as injected request lines, or pass for a good response.
#include "net/http/http_cli.h"

#include "http_test_support.h"
#include "net/http/http_auth.h"
#include "support/pump.h"
#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace clipvane {
namespace {

using test::RequestLines;
using test::ScriptedHttpServer;

// Result of one Get: the defaults stand for a call that returned normally, and the other fields
// are filled only when an EHttpException was raised.
struct Outcome {
    bool raised = false;
    std::uint16_t number = 0;
    std::string message;
};

// Catches only EHttpException, so any other exception still escapes and fails the test. A test can
// then check the error number and text together, whether or not Get was expected to raise.
Outcome GetAndCatch(THttpCli& client) {
    Outcome o;
    try {
        client.Get();
    } catch (const EHttpException& e) {
        o.raised = true;
        o.number = e.ErrorNumber;
        o.message = e.what();
    }
    return o;
}

// rfind(prefix, 0) == 0 is a starts-with test. It checks every line of the request, the request
// line included, so a header is found wherever it falls.
bool HasLineStarting(const std::string& request, const std::string& prefix) {
    const auto lines = RequestLines(request);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Gives an empty string when the request has no lines, so an EXPECT_EQ on it reports a mismatch
// instead of indexing past the end.
std::string FirstLine(const std::string& request) {
    const auto lines = RequestLines(request);
    return lines.empty() ? std::string() : lines[0];
}

// ---------------------------------------------------------------- credentials and relocation

const char kBasicChallenge[] = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n";
// The challenge carries a nonce and qop, so the client can build a Digest answer. It is used where
// the client answers a Digest challenge at the first origin and then meets the same challenge at
// the second.
const char kDigestChallenge[] =
    "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"d\", nonce=\"abc\", qop=\"auth\"\r\n\r\n";

// One relocation scenario: how credentials reach the client, and the final status the client must
// report once the second origin has been reached.
struct CredentialCase {
    const char* name;
    // Sets up the client and the two servers' scripts; `a` is where the
    // request starts, `b` another origin (another port).
    std::function<void(THttpCli&, ScriptedHttpServer& a, ScriptedHttpServer& b)> prepare;
    // 401 when the second origin's Basic challenge must stay unanswered; 200 when that origin
    // simply answers.
    int status;
};

void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

class CredentialLeakTest : public ::testing::TestWithParam<CredentialCase> {};

// Each scenario relocates the client from server a to server b. The test then checks that the
// client returned normally, that b saw at least one request, and that no request to b carried an
// Authorization line.
TEST_P(CredentialLeakTest, NoCredentialsFollowARelocationToAnotherOrigin) {
    const CredentialCase& c = GetParam();
    ScriptedHttpServer a, b;
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    c.prepare(*client, a, b);
    const Outcome o = GetAndCatch(*client);
    EXPECT_FALSE(o.raised) << o.message;
    EXPECT_EQ(client->StatusCode(), c.status);
    // Asserted first so that the loop below cannot pass because b was never reached.
    ASSERT_FALSE(b.Requests().empty());
    for (const auto& r : b.Requests())
        EXPECT_FALSE(HasLineStarting(r, "Authorization:")) << r;
    // Exactly one request means the client did not retry with credentials, so b's second scripted
    // 200 connection is never used in the 401 cases.
    EXPECT_EQ(b.Requests().size(), 1u); // the challenge went unanswered
}

// clang-format off
const CredentialCase kCredentialCases[] = {
    {.name = "FromTheAddress",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& a, ScriptedHttpServer& b) {
         // b.url gives an absolute address on the other port, so the relocation leaves the
         // starting origin.
         a.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: " + b.url("/b") + "\r\n\r\n");
         b.AddConnection().Respond(kBasicChallenge);
         b.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         // The credentials travel only in the userinfo part of the starting address.
         cl.URL = "http://user:secret@" + a.hostPort() + "/";
     },
     .status = 401},
    {.name = "FromTheProperties",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& a, ScriptedHttpServer& b) {
         a.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: " + b.url("/b") + "\r\n\r\n");
         b.AddConnection().Respond(kBasicChallenge);
         b.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         // The same credentials are set through the client's properties instead of the address.
         cl.Username = "user";
         cl.Password = "secret";
         cl.URL = a.url("/");
     },
     .status = 401},
    {.name = "PreparedBasicAnswer",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& a, ScriptedHttpServer& b) {
         a.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: " + b.url("/b") + "\r\n\r\n");
         b.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         // ServerAuth set to httpAuthBasic means an answer could be sent without waiting for a
         // challenge. b answers 200 at once, and its single request must still lack Authorization.
         cl.ServerAuth = httpAuthBasic;
         cl.Username = "user";
         cl.Password = "secret";
         cl.URL = a.url("/");
     },
     .status = 200},
    {.name = "AfterAnAnsweredDigestChallenge",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& a, ScriptedHttpServer& b) {
         // The first connection to a challenges and the client answers it; only the second
         // connection to a relocates. The earlier answer must not carry over to b, which issues
         // its own Digest challenge.
         a.AddConnection().Respond(kDigestChallenge);
         a.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: " + b.url("/b") + "\r\n\r\n");
         b.AddConnection().Respond(kDigestChallenge);
         b.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         cl.Username = "user";
         cl.Password = "secret";
         cl.URL = a.url("/");
     },
     .status = 401},
    {.name = "ToAnotherHostName",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& a, ScriptedHttpServer& b) {
         // The same machine under another name is another origin.
         a.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: http://localhost:" +
                                   std::to_string(b.port()) + "/b\r\n\r\n");
         // The Location names the host as localhost, while the starting address is built from
         // a.hostPort().
         b.AddConnection().Respond(kBasicChallenge);
         b.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         cl.URL = "http://user:secret@" + a.hostPort() + "/";
     },
     .status = 401},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Relocations, CredentialLeakTest, ::testing::ValuesIn(kCredentialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The relative Location "/inner" stays on the same origin, so three requests reach a: the first,
// the relocated one that draws the challenge, and the answer. The third request must hold a Basic
// Authorization built from the address's userinfo. The search includes the surrounding CRLFs so
// that only a whole header line matches.
TEST(CredentialLeakTest, ARelocationOnTheSameOriginKeepsTheCredentials) {
    ScriptedHttpServer a;
    a.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: /inner\r\n\r\n");
    a.AddConnection().Respond(kBasicChallenge);
    a.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nin");
    auto client = test::MakeWindowClient();
    client->URL = "http://user:secret@" + a.hostPort() + "/";
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), 200);
    ASSERT_EQ(a.Requests().size(), 3u);
    EXPECT_NE(a.Requests()[2].find("\r\nAuthorization: " + BasicAuthorization("user", "secret") + "\r\n"),
              std::string::npos);
}

// A single scripted server stands in for the proxy of both hosts. Because every request goes to
// the proxy, the client never has to resolve first.example or other.example itself.
TEST(CredentialLeakTest, ProxyCredentialsStayWithTheProxy) {
    ScriptedHttpServer proxy; // plays the proxy for both origins
    proxy.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: http://other.example/b\r\n\r\n");
    proxy.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    auto client = test::MakeWindowClient();
    client->Proxy = "127.0.0.1";
    client->ProxyPort = std::to_string(proxy.port());
    // ProxyAuth set to httpAuthBasic means a Proxy-Authorization line is sent without a challenge.
    // The proxy credentials belong to the proxy, not to either origin, so they must survive the
    // relocation to another host.
    client->ProxyAuth = httpAuthBasic;
    client->ProxyUsername = "pu";
    client->ProxyPassword = "pp";
    client->URL = "http://first.example/a";
    ASSERT_NO_THROW(client->Get());
    ASSERT_EQ(proxy.Requests().size(), 2u);
    // Through a proxy, the request line carries the absolute address as its target.
    EXPECT_EQ(FirstLine(proxy.Requests()[1]), "GET http://other.example/b HTTP/1.0");
    EXPECT_TRUE(HasLineStarting(proxy.Requests()[1], "Proxy-Authorization: Basic cHU6cHA="));
}

// ---------------------------------------------------------------- data after a complete response

// Short lines as fast as the client takes them; far more than a client that
// kept them could hold within the limits.
constexpr std::size_t kFloodLimit = 2048u * 1024 * 1024;
// Time budget, in milliseconds, for the server's flood. The byte cap, kFloodLimit, is 2048 * 1024
// * 1024 = 2147483648 bytes.
constexpr int kFloodMs = 15000;
// 60 'x' bytes plus CRLF, so each flood line is 62 bytes.
const std::string kFloodLine = std::string(60, 'x') + "\r\n";

// A response the client can read completely, with the flood sent behind it on the same connection.
struct SurplusCase {
    const char* name;
    const char* requestVer;
    std::string response; // followed by the flood on the same connection
    std::string next;     // a second connection's answer, when the first relocates
    int status;
    std::string body;
};

void PrintTo(const SurplusCase& c, std::ostream* os) { *os << c.name; }

class SurplusDataTest : public ::testing::TestWithParam<SurplusCase> {};

// The server reads the request, sends the complete response, and keeps writing flood lines. The
// client must return the scripted status and body, and must stop the flood by closing the
// connection rather than reading on.
TEST_P(SurplusDataTest, TheConnectionIsClosedAndNothingMoreIsRead) {
    const SurplusCase& c = GetParam();
    ScriptedHttpServer server;
    std::string flood;
    // 1000 lines of 62 bytes give a 62000-byte batch, which Flood repeats up to its byte and time
    // limits.
    for (int i = 0; i < 1000; ++i)
        flood += kFloodLine;
    server.AddConnection().ReadRequest().Send(c.response).Flood(flood, kFloodLimit, kFloodMs);
    // A second connection is scripted only when the first response relocates, as in
    // AfterARedirect.
    if (!c.next.empty())
        server.AddConnection().Respond(c.next);
    auto client = test::MakeWindowClient();
    client->SetRequestVer(c.requestVer);
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/");
    const Outcome o = GetAndCatch(*client);
    EXPECT_FALSE(o.raised) << o.message;
    EXPECT_EQ(client->StatusCode(), c.status);
    EXPECT_EQ(body.Bytes(), c.body);
    // The client closed the connection long before the flood's own limits.
    EXPECT_TRUE(test::PumpUntil([&] { return server.FloodStoppedByClient(); }, 5000));
    EXPECT_LT(server.FloodBytes(), kFloodLimit);
}

// clang-format off
const SurplusCase kSurplusCases[] = {
    {.name = "AfterANoContent", .requestVer = "1.0", .response = "HTTP/1.0 204 No Content\r\n\r\n", .next = "",
     .status = 204, .body = ""},
    {.name = "AfterARedirect", .requestVer = "1.0", .response = "HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n",
     .next = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone", .status = 200, .body = "done"},
    {.name = "AfterTheFullLength", .requestVer = "1.0", .response = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
     .next = "", .status = 200, .body = "hello"},
    {.name = "AfterTheLastChunk", .requestVer = "1.0",
     .response = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", .next = "",
     .status = 200, .body = "hello"},
    {.name = "OnAKeptConnection", .requestVer = "1.1", .response = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
     .next = "", .status = 200, .body = "hello"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Floods, SurplusDataTest, ::testing::ValuesIn(kSurplusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- request injection

struct BadAddressCase {
    // A path carrying a control byte, which must be rejected before any socket is opened.
    const char* name;
    std::string path; // appended to the server's address
};

void PrintTo(const BadAddressCase& c, std::ostream* os) { *os << c.name; }

class BadAddressTest : public ::testing::TestWithParam<BadAddressCase> {};

// The client must raise its local-failure number and invalid-address text, and the server must
// report no connection at all.
TEST_P(BadAddressTest, IsRefusedBeforeAnyConnection) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    auto client = test::MakeWindowClient();
    client->URL = server.url(GetParam().path);
    const Outcome o = GetAndCatch(*client);
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.number, THttpCli::kLocalFailureStatus);
    EXPECT_EQ(o.message, THttpCli::kTextInvalidAddress);
    EXPECT_TRUE(client->LocalFailure());
    EXPECT_EQ(server.ConnectionCount(), 0);
}

// The split literals "/a\x01" "b" and "/a\x7f" "b" keep the 'b' out of the hex escape, which would
// otherwise absorb it as another hex digit. The NUL case passes an explicit length of 4, because
// the char* constructor stops at the first NUL.
const BadAddressCase kBadAddressCases[] = {
    {"LineBreak", "/a\r\nX-Evil: injected"},
    {"LineFeedOnly", "/a\nX-Evil: injected"},
    {"CarriageReturnOnly", "/a\rX-Evil: injected"},
    {"Nul", std::string("/a\0b", 4)},
    {"OtherControlByte", "/a\x01"
                         "b"},
    {"Delete", "/a\x7f"
               "b"},
};

// The test name comes from each case's name field, so every case shows up under its own label.
INSTANTIATE_TEST_SUITE_P(Addresses, BadAddressTest, ::testing::ValuesIn(kBadAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A space must go out as %20 both in the starting address's path and in a Location's path and
// query.
TEST(RequestTargetTest, SpacesInThePathArePercentEncoded) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: /moved here?x=a b\r\n\r\n");
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    auto client = test::MakeWindowClient();
    client->URL = server.url("/my file.flv");
    ASSERT_NO_THROW(client->Get());
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(FirstLine(server.Requests()[0]), "GET /my%20file.flv HTTP/1.0");
    EXPECT_EQ(FirstLine(server.Requests()[1]), "GET /moved%20here?x=a%20b HTTP/1.0");
}

// A value that the client copies into its request, set up either from a server's response or from
// a client property, and the exact error text expected when that value holds a control byte.
struct EchoCase {
    const char* name;
    std::function<void(THttpCli&, ScriptedHttpServer&)> prepare;
    std::string reason;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class EchoedValueTest : public ::testing::TestWithParam<EchoCase> {};

// The request must fail locally with the expected text, and no request the server saw may contain
// "X-Evil". When the client sends nothing at all, the loop has no request to check and passes.
TEST_P(EchoedValueTest, WithAControlByteFailsTheRequest) {
    const EchoCase& c = GetParam();
    ScriptedHttpServer server;
    auto client = test::MakeWindowClient();
    c.prepare(*client, server);
    const Outcome o = GetAndCatch(*client);
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.number, THttpCli::kLocalFailureStatus);
    EXPECT_EQ(o.message, c.reason);
    EXPECT_TRUE(client->LocalFailure());
    for (const auto& r : server.Requests())
        EXPECT_EQ(r.find("X-Evil"), std::string::npos) << r;
}

// clang-format off
const EchoCase kEchoCases[] = {
    {.name = "Location",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& s) {
         // A bare CR inside the Location value, with no LF after it.
         s.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: /a\rX-Evil: injected\r\n\r\n");
         s.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         cl.URL = s.url("/");
     },
     .reason = THttpCli::kTextInvalidLocation},
    {.name = "LocationWithNul",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& s) {
         // The length 43 covers the whole literal: 20 bytes of status line, 10 of "Location: ",
         // then "/a", the NUL, "X-Evil" and the final two CRLFs. Without the explicit length, the
         // string would end at the NUL.
         s.AddConnection().Respond(std::string("HTTP/1.0 302 Found\r\nLocation: /a\0X-Evil\r\n\r\n", 43));
         s.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         cl.URL = s.url("/");
     },
     .reason = THttpCli::kTextInvalidLocation},
    {.name = "DigestNonce",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& s) {
         // The CR sits inside the quoted nonce. The expected error names the Authorization header,
         // where the nonce would be echoed in the Digest answer.
         s.AddConnection().Respond("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", "
                                   "nonce=\"n\rX-Evil: injected\"\r\n\r\n");
         s.AddConnection().ReadRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         cl.Username = "u";
         cl.Password = "p";
         cl.URL = s.url("/");
     },
     .reason = "Invalid character in request header \"Authorization\""},
    {.name = "DigestRealm",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& s) {
         // A \x01 byte in the realm, which a Digest answer also echoes into the Authorization
         // header.
         s.AddConnection().Respond("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\x01\", "
                                   "nonce=\"n\", opaque=\"o\"\r\n\r\n");
         s.AddConnection().ReadRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         cl.Username = "u";
         cl.Password = "p";
         cl.URL = s.url("/");
     },
     .reason = "Invalid character in request header \"Authorization\""},
    {.name = "Cookie",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& s) {
         s.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         // The Cookie property holds a CRLF followed by a fake header line; the error names the
         // Cookie header.
         cl.Cookie = "a=b\r\nX-Evil: injected";
         cl.URL = s.url("/");
     },
     .reason = "Invalid character in request header \"Cookie\""},
    {.name = "Agent",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& s) {
         s.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         // The Agent property ends up in the User-Agent header, so that header's name appears in
         // the error.
         cl.Agent = "Mozilla\nX-Evil: injected";
         cl.URL = s.url("/");
     },
     .reason = "Invalid character in request header \"User-Agent\""},
    {.name = "Referer",
     .prepare = [](THttpCli& cl, ScriptedHttpServer& s) {
         s.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
         cl.Reference = std::string("http://a/\0X-Evil", 16);
         cl.URL = s.url("/");
     },
     .reason = "Invalid character in request header \"Referer\""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Values, EchoedValueTest, ::testing::ValuesIn(kEchoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- framing errors

struct FramingCase {
    // An invalid framing, and the exact error text that must be raised instead of treating the
    // body as complete.
    const char* name;
    std::string response;
    std::string reason;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class BadFramingTest : public ::testing::TestWithParam<FramingCase> {};

// Beyond the expected error, no CRLF may reach the stream, since that would mean chunk-size lines
// or chunk ends were taken for content.
TEST_P(BadFramingTest, IsAnErrorNotTheEndOfTheBody) {
    const FramingCase& c = GetParam();
    ScriptedHttpServer server;
    server.AddConnection().Respond(c.response);
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/v.flv");
    const Outcome o = GetAndCatch(*client);
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.number, THttpCli::kLocalFailureStatus);
    EXPECT_EQ(o.message, c.reason);
    EXPECT_TRUE(client->LocalFailure());
    // No framing byte was taken for content.
    EXPECT_EQ(body.Bytes().find("\r\n"), std::string::npos) << body.Bytes();
}

// A chunked HTTP/1.1 header block, to which each case appends its own chunk data. In
// ChunkLongerThanItsSize, size 3 takes "hel", and the "lo" left in place of the CRLF is a bad
// chunk end.
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// clang-format off
const FramingCase kFramingCases[] = {
    {.name = "NegativeChunkSize", .response = kChunked + "-5\r\nhello\r\n0\r\n\r\n",
     .reason = "Invalid chunk size in response"},
    {.name = "EmptyChunkSize", .response = kChunked + "\r\nhello\r\n0\r\n\r\n",
     .reason = "Invalid chunk size in response"},
    {.name = "JunkAfterTheSize", .response = kChunked + "5zz\r\nhello\r\n0\r\n\r\n",
     .reason = "Invalid chunk size in response"},
    {.name = "ChunkLongerThanItsSize", .response = kChunked + "3\r\nhello\r\n0\r\n\r\n",
     .reason = "Invalid chunk end in response"},
    {.name = "OtherTransferCoding",
     .response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     .reason = "unsupported transfer coding \"gzip, chunked\""},
    {.name = "ConflictingLengths", .response = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc",
     .reason = "Conflicting Content-Length in response"},
    {.name = "InvalidLength", .response = "HTTP/1.0 200 OK\r\nContent-Length: 3x\r\n\r\nabc",
     .reason = "Invalid Content-Length in response"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Responses, BadFramingTest, ::testing::ValuesIn(kFramingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both ";name=value" and " ; x" after a size are accepted as extensions. Sizes 4 and 5 take "Wiki"
// and "pedia", giving "Wikipedia".
TEST(BadFramingTest, ChunkExtensionsStayAllowed) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(kChunked + "4;name=value\r\nWiki\r\n5 ; x\r\npedia\r\n0\r\n\r\n");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/");
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(body.Bytes(), "Wikipedia");
}

// ---------------------------------------------------------------- status lines

struct InterimCase {
    // One or more 1xx responses followed by a final 200 with body "ok", sent on one connection.
    const char* name;
    const char* requestVer;
    std::string response;
};

void PrintTo(const InterimCase& c, std::ostream* os) { *os << c.name; }

class InterimStatusTest : public ::testing::TestWithParam<InterimCase> {};

// The interim responses must be skipped. The front of ReceivedHeader must be the final status
// line: substr(9) drops the 9 bytes of "HTTP/1.x " and leaves "200 OK".
TEST_P(InterimStatusTest, IsSkippedForTheFinalResponse) {
    const InterimCase& c = GetParam();
    ScriptedHttpServer server;
    server.AddConnection().Respond(c.response);
    auto client = test::MakeWindowClient();
    client->SetRequestVer(c.requestVer);
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/");
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), 200);
    EXPECT_EQ(body.Bytes(), "ok");
    ASSERT_FALSE(client->ReceivedHeader().empty());
    EXPECT_EQ(client->ReceivedHeader().front().substr(9), "200 OK");
}

// clang-format off
const InterimCase kInterimCases[] = {
    {.name = "Processing", .requestVer = "1.1",
     .response = "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
    {.name = "EarlyHints", .requestVer = "1.1",
     .response = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
    {.name = "SeveralOnA10Request", .requestVer = "1.0",
     .response = "HTTP/1.0 102 Processing\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 103 Hints\r\n\r\n"
                 "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Responses, InterimStatusTest, ::testing::ValuesIn(kInterimCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An endless stream of 102 responses must end in the "Response header too large" error, after
// which the client stops the flood by closing the connection.
TEST(InterimStatusTest, AnEndlessRunOfInterimResponsesIsBounded) {
    ScriptedHttpServer server;
    server.AddConnection().ReadRequest().Flood("HTTP/1.1 102 Processing\r\n\r\n", kFloodLimit, kFloodMs);
    auto client = test::MakeWindowClient();
    client->URL = server.url("/");
    const Outcome o = GetAndCatch(*client);
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.message, "Response header too large");
    EXPECT_TRUE(test::PumpUntil([&] { return server.FloodStoppedByClient(); }, 5000));
}

// Each parameter is a malformed status line, followed by a valid header and body.
class BadStatusTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BadStatusTest, IsAnInvalidResponse) {
    ScriptedHttpServer server;
    // Appending a Content-Length and body shows that the status line alone is enough to make the
    // response invalid.
    server.AddConnection().Respond(std::string(GetParam()) + "\r\nContent-Length: 2\r\n\r\nok");
    auto client = test::MakeWindowClient();
    client->URL = server.url("/");
    const Outcome o = GetAndCatch(*client);
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.number, THttpCli::kLocalFailureStatus);
    EXPECT_EQ(o.message, THttpCli::kTextInvalidResponse);
    EXPECT_TRUE(client->LocalFailure());
}

// The lines cover a four-digit code, a two-digit code, letters before or inside the code, a reason
// placed before the code, nothing after the version, and a negative code.
INSTANTIATE_TEST_SUITE_P(StatusLines, BadStatusTest,
                         ::testing::Values("HTTP/1.0 2000 OK", "HTTP/1.0 20 OK", "HTTP/1.0 x200 OK", "HTTP/1.0 2x0 Odd",
                                           "HTTP/1.1 OK 200", "HTTP/1.1 ", "HTTP/1.1 -200 OK"));

// ---------------------------------------------------------------- the request target

TEST(RequestTargetTest, TheFragmentOfALocationIsNeverSent) {
    // Three requests in turn. "#frag" on the starting address and "#part" in a relative Location
    // are dropped. An absolute Location that is just the server's address plus "#top" leads to a
    // request for "/".
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: /b?x=1#part\r\n\r\n");
    server.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: " + server.url("#top") + "\r\n\r\n");
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    auto client = test::MakeWindowClient();
    client->URL = server.url("/a#frag");
    ASSERT_NO_THROW(client->Get());
    ASSERT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(FirstLine(server.Requests()[0]), "GET /a HTTP/1.0");
    EXPECT_EQ(FirstLine(server.Requests()[1]), "GET /b?x=1 HTTP/1.0");
    EXPECT_EQ(FirstLine(server.Requests()[2]), "GET / HTTP/1.0");
}

// An authority followed directly by a query gets "/" as its path, and the fragment is dropped. The
// result is sent in absolute form to the proxy.
TEST(RequestTargetTest, ThroughAProxyAQueryAfterTheHostGetsARoot) {
    ScriptedHttpServer proxy;
    proxy.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    auto client = test::MakeWindowClient();
    client->Proxy = "127.0.0.1";
    client->ProxyPort = std::to_string(proxy.port());
    client->URL = "http://www.example.com:8080?q=1#frag";
    ASSERT_NO_THROW(client->Get());
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(FirstLine(proxy.Requests()[0]), "GET http://www.example.com:8080/?q=1 HTTP/1.0");
}

// The test skips when the machine has no IPv6 loopback. Otherwise the bracketed literal must
// connect, and the Host line must keep the brackets and the port.
TEST(RequestTargetTest, ABracketedIpv6LiteralConnects) {
    if (!test::HasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    // The server listens on the IPv6 loopback, so the [::1] address below reaches it.
    ScriptedHttpServer server(/*ipv6=*/true);
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nv6");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = "http://[::1]:" + std::to_string(server.port()) + "/six";
    const Outcome o = GetAndCatch(*client);
    EXPECT_FALSE(o.raised) << o.message;
    EXPECT_EQ(body.Bytes(), "v6");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(FirstLine(server.Requests()[0]), "GET /six HTTP/1.0");
    EXPECT_TRUE(HasLineStarting(server.Requests()[0], "Host: [::1]:" + std::to_string(server.port())));
}

} // namespace
} // namespace clipvane
