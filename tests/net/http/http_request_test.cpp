// The exact request bytes, checked at a real server: one table of addresses
// and settings against the lines that arrive. Proxy rows point the proxy at
// the same test server, which then sees the proxy form of the request.
#include "net/http/http_cli.h"

#include "http_test_support.h"
#include "support/pump.h"
#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

namespace clipvane {
namespace {

using test::RequestLines;
using test::ScriptedHttpServer;

// Every row that leaves Accept alone expects this exact line, and EmptyAcceptAndAgentLeaveNoLines
// shows that clearing Accept removes the line instead of sending it empty.
const char* const kAccept = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
const char* const kAgent = "User-Agent: Mozilla/3.0 (compatible)";

// One row of the table, built before any server exists, so address parts are written as "{S}",
// "{H}" and "{P}" and filled in by Fill inside the test.
struct RequestCase {
    const char* name;
    std::string url; // "{S}" is the server's host:port
    // When false, proxy and proxyPort are never read, so direct rows pass empty strings.
    bool viaProxy = false;
    std::string proxy; // "{H}" the server's host, "{P}" its port
    std::string proxyPort;
    // May be null; the test calls it only when set, after URL and proxy are in place, so it can
    // change anything the row set.
    std::function<void(THttpCli&)> setup;
    std::vector<std::string> lines; // "{S}" as above
};

std::string Fill(std::string text, const ScriptedHttpServer& s) {
    auto replace = [&](const std::string& key, const std::string& value) {
        // The next search starts after the inserted value, so text inside a value is never
        // searched again; if the key is absent the first find returns npos and nothing changes.
        for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size()))
            text.replace(pos, key.size(), value);
    };
    replace("{S}", s.hostPort());
    replace("{H}", "127.0.0.1");
    replace("{P}", std::to_string(s.port()));
    return text;
}

// Lets gtest print a failing row by its name alone instead of trying to print its std::function
// and vectors.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestBytesTest : public ::testing::TestWithParam<RequestCase> {};

// One scripted connection per row, and exactly one request is expected on it, so a retry or second
// request fails the test.
TEST_P(RequestBytesTest, SendsExactlyTheseLines) {
    const RequestCase& c = GetParam();
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = Fill(c.url, server);
    // Proxy rows use a URL host that is never contacted directly: the connection goes to the test
    // server through the proxy settings, and the server records the absolute request line.
    if (c.viaProxy) {
        client->Proxy = Fill(c.proxy, server);
        client->ProxyPort = Fill(c.proxyPort, server);
    }
    if (c.setup)
        c.setup(*client);
    // Get returns with the response read, so status and body are checked right after it.
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->StatusCode(), 200);
    EXPECT_EQ(body.Bytes(), "ok");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::string> expected;
    for (const auto& l : c.lines)
        expected.push_back(Fill(l, server));
    // Vectors compare in order, so the rows fix the order of the header lines as well as their
    // text.
    EXPECT_EQ(RequestLines(requests[0]), expected);
    // Every line ends in CR LF and an empty line closes the header.
    EXPECT_EQ(requests[0].size() >= 4 ? requests[0].substr(requests[0].size() - 4) : "", "\r\n\r\n");
}

// tm_year counts from 1900 and tm_mon from 0, so Date(2009, 3, 2, 7, 8, 9) gives tm_year 109 and
// tm_mon 2; tm_wday stays 0 (Sunday), yet the expected line reads "Mon", so the client works out
// the weekday itself.
std::tm Date(int year, int month, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

// Fields in each row follow RequestCase order: name, url, viaProxy, proxy, proxyPort, setup,
// lines.
std::vector<RequestCase> Cases() {
    std::vector<RequestCase> v;
    // The query goes out byte for byte, with "%20" left escaped, and the cookie is sent as given,
    // trailing semicolon included.
    v.push_back({"PathQueryAndCookie",
                 "http://{S}/path/file.flv?a=1&b=%20x",
                 false,
                 "",
                 "",
                 [](THttpCli& c) { c.Cookie = "VISITOR_INFO1_LIVE=abc123;"; },
                 {"GET /path/file.flv?a=1&b=%20x HTTP/1.0", kAccept, kAgent, "Host: {S}",
                  "Cookie: VISITOR_INFO1_LIVE=abc123;"}});
    // A URL with no path at all still gets "/" as its request path.
    v.push_back(
        {"NoPathMeansRoot", "http://{S}", false, "", "", nullptr, {"GET / HTTP/1.0", kAccept, kAgent, "Host: {S}"}});
    // A query right after the authority gets "/" put in front of it.
    v.push_back({"QueryRightAfterHostGetsARoot",
                 "http://{S}?q=1",
                 false,
                 "",
                 "",
                 nullptr,
                 {"GET /?q=1 HTTP/1.0", kAccept, kAgent, "Host: {S}"}});
    // The part from "#" on is cut off, while the query before it stays.
    v.push_back({"FragmentIsNeverSent",
                 "http://{S}/p?x=1#frag",
                 false,
                 "",
                 "",
                 nullptr,
                 {"GET /p?x=1 HTTP/1.0", kAccept, kAgent, "Host: {S}"}});
    // User and password show up neither in the request line nor in Host.
    v.push_back({"UserInfoNeverSent",
                 "http://user:secret@{S}/p",
                 false,
                 "",
                 "",
                 nullptr,
                 {"GET /p HTTP/1.0", kAccept, kAgent, "Host: {S}"}});
    v.push_back({"NoCacheFollowsHost",
                 "http://{S}/",
                 false,
                 "",
                 "",
                 [](THttpCli& c) { c.NoCache = true; },
                 {"GET / HTTP/1.0", kAccept, kAgent, "Host: {S}", "Pragma: no-cache"}});
    // Only the version in the request line changes; the header lines are the same as at 1.0.
    v.push_back({"Version11",
                 "http://{S}/",
                 false,
                 "",
                 "",
                 [](THttpCli& c) { c.SetRequestVer("1.1"); },
                 {"GET / HTTP/1.1", kAccept, kAgent, "Host: {S}"}});
    // Through a proxy the request line carries the absolute URL, and Host names the target, not
    // the proxy.
    v.push_back({"ProxyForm",
                 "http://www.example.com/a?b=1",
                 true,
                 "{H}",
                 "{P}",
                 nullptr,
                 {"GET http://www.example.com/a?b=1 HTTP/1.0", kAccept, kAgent, "Host: www.example.com"}});
    // Proxy carries its own port and ProxyPort is "1", yet the request reaches the test server, so
    // the port inside Proxy wins; Host keeps ":8080" because it is not the default port.
    v.push_back({"ProxyNamesItsOwnPort",
                 "http://www.example.com:8080/x",
                 true,
                 "{H}:{P}",
                 "1",
                 nullptr,
                 {"GET http://www.example.com:8080/x HTTP/1.0", kAccept, kAgent, "Host: www.example.com:8080"}});
    // The explicit ":80" stays in the request line but is left out of Host.
    v.push_back({"ProxyExplicitPort80",
                 "http://www.example.com:80/x",
                 true,
                 "{H}",
                 "{P}",
                 nullptr,
                 {"GET http://www.example.com:80/x HTTP/1.0", kAccept, kAgent, "Host: www.example.com"}});
    // Unlike the direct NoPathMeansRoot row, the proxy form sends the URL as given, with no "/"
    // added.
    v.push_back({"ProxyNoPath",
                 "http://www.example.com",
                 true,
                 "{H}",
                 "{P}",
                 nullptr,
                 {"GET http://www.example.com HTTP/1.0", kAccept, kAgent, "Host: www.example.com"}});
    // User info is dropped in the proxy form too, while the cookie line is still sent.
    v.push_back({"ProxyNeverCarriesUserInfo",
                 "http://u:p@www.example.com/x",
                 true,
                 "{H}",
                 "{P}",
                 [](THttpCli& c) { c.Cookie = "a=b"; },
                 {"GET http://www.example.com/x HTTP/1.0", kAccept, kAgent, "Host: www.example.com", "Cookie: a=b"}});
    // Sets every optional field at once, so the expected list fixes the full order: From before
    // Accept, Referer right after it, and the rest after Host.
    v.push_back(
        {"EveryOptionalLineInOrder",
         "http://{S}/all",
         false,
         "",
         "",
         [](THttpCli& c) {
             c.Sender = "me@example.com";
             c.Reference = "http://ref/";
             c.Connection = "Keep-Alive";
             c.AcceptLanguage = "en";
             c.NoCache = true;
             c.ProxyConnection = "close";
             c.ModifiedSince = Date(2009, 3, 2, 7, 8, 9);
             c.Cookie = "k=v";
             // With only the start given, the range is open-ended: "Range: bytes=100-".
             c.ContentRangeBegin = "100";
         },
         {"GET /all HTTP/1.0", "From: me@example.com", kAccept, "Referer: http://ref/", "Connection: Keep-Alive",
          "Accept-Language: en", kAgent, "Host: {S}", "Pragma: no-cache", "Proxy-Connection: close",
          "If-Modified-Since: Mon, 02 Mar 2009 07:08:09 GMT", "Cookie: k=v", "Range: bytes=100-"}});
    // With these two options, Accept-Encoding comes between Accept-Language and User-Agent, with
    // exactly this value.
    v.push_back({"ContentCodingAdvertised",
                 "http://{S}/",
                 false,
                 "",
                 "",
                 [](THttpCli& c) {
                     c.AcceptLanguage = "de";
                     c.SetOptions({httpoEnableContentCoding, httpoUseQuality});
                 },
                 {"GET / HTTP/1.0", kAccept, "Accept-Language: de", "Accept-Encoding: identity;q=0, *;q=0", kAgent,
                  "Host: {S}"}});
    // Empty values remove the Accept and User-Agent lines entirely, leaving only the request line
    // and Host.
    v.push_back({"EmptyAcceptAndAgentLeaveNoLines",
                 "http://{S}/",
                 false,
                 "",
                 "",
                 [](THttpCli& c) {
                     c.Accept.clear();
                     c.Agent.clear();
                 },
                 {"GET / HTTP/1.0", "Host: {S}"}});
    v.push_back({"CommandHandlerRewritesAndDrops",
                 "http://{S}/",
                 false,
                 "",
                 "",
                 [](THttpCli& c) {
                     // The handler sees each line and may change it in place; a cleared line is
                     // not sent, and a replaced one is sent as replaced. rfind(prefix, 0) == 0 is
                     // a prefix test.
                     c.OnCommand = [](THttpCli*, std::string& line) {
                         if (line.rfind("Accept:", 0) == 0)
                             line.clear();
                         else if (line.rfind("User-Agent:", 0) == 0)
                             line = "User-Agent: Other";
                     };
                 },
                 {"GET / HTTP/1.0", "User-Agent: Other", "Host: {S}"}});
    v.push_back({"BeforeHeaderSendMayAddLines",
                 "http://{S}/",
                 false,
                 "",
                 "",
                 [](THttpCli& c) {
                     // Lines pushed onto the list here are sent after Host, and the method passed
                     // in is the one used in the request line.
                     c.OnBeforeHeaderSend = [](THttpCli*, const std::string& method,
                                               std::vector<std::string>& headers) {
                         headers.push_back("X-Method: " + method);
                     };
                 },
                 {"GET / HTTP/1.0", kAccept, kAgent, "Host: {S}", "X-Method: GET"}});
    return v;
}

// gtest needs each generated name to be unique and made of letters, digits and underscores, so new
// rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Requests, RequestBytesTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two scripted connections, one for each Get, since neither response asks to keep the connection.
TEST(RequestBytesOnceTest, RangeIsSentOnceAndCleared) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(
        "HTTP/1.0 206 Partial\r\nContent-Range: bytes 0-1/10\r\nAccept-Ranges: bytes\r\nContent-Length: 2\r\n\r\nok");
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto client = test::MakeWindowClient();
    client->URL = server.url("/r");
    // A begin of "0" and an end of "1" become the line "Range: bytes=0-1".
    client->ContentRangeBegin = "0";
    client->ContentRangeEnd = "1";
    ASSERT_NO_THROW(client->Get());
    // The response's range comes back into the two values.
    EXPECT_EQ(client->ContentRangeBegin, "0");
    EXPECT_EQ(client->ContentRangeEnd, "1");
    EXPECT_EQ(client->AcceptRanges, "bytes");
    // Both values hold the response's range after the first Get, so they are cleared before the
    // second Get, which must then send no Range line.
    client->ContentRangeBegin.clear();
    client->ContentRangeEnd.clear();
    ASSERT_NO_THROW(client->Get());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The leading CR LF makes the search match only a whole Range line.
    EXPECT_NE(requests[0].find("\r\nRange: bytes=0-1\r\n"), std::string::npos);
    EXPECT_EQ(requests[1].find("Range:"), std::string::npos);
}

TEST(RequestBodyTest, PostSendsItsBodyWithLengthAndType) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    auto client = test::MakeWindowClient();
    client->URL = server.url("/form");
    // 20000 bytes plus "end" makes 20003, the Content-Length expected below; the suffix shows the
    // tail of the body arrives.
    MemoryStream post(std::string(20000, 'p') + "end");
    client->SendStream = &post;
    std::int64_t sent = 0;
    // Adds up the length of every send callback, so the body may go out in several pieces as long
    // as their total matches.
    client->OnSendData = [&](THttpCli*, const char*, int len) { sent += len; };
    ASSERT_NO_THROW(client->Post());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto lines = RequestLines(requests[0]);
    // At least the request line plus the four header lines this test depends on.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "POST /form HTTP/1.0");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Content-Type: application/x-www-form-urlencoded"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Content-Length: 20003"), lines.end());
    // Everything after the blank line must be exactly the posted bytes, with nothing added or
    // missing.
    EXPECT_EQ(requests[0].substr(requests[0].find("\r\n\r\n") + 4), post.Bytes());
    EXPECT_EQ(sent, 20003);
}

// Detaching and reattaching on the calling thread must leave the client able to finish a normal
// Get afterwards.
TEST(ThreadMoveTest, DetachAndAttachOnTheSameThreadKeepsTheClientWorking) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto client = test::MakeWindowClient();
    client->ThreadDetach();
    EXPECT_FALSE(client->Attached());
    client->ThreadAttach();
    EXPECT_TRUE(client->Attached());
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/");
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(body.Bytes(), "ok");
}

// No server is started and no SendStream is set; the expected error is the missing body, with
// ErrorNumber 2.
TEST(RequestBodyTest, PostWithoutABodyRaises) {
    auto client = test::MakeWindowClient();
    client->URL = "http://127.0.0.1:9/";
    try {
        client->Post();
        FAIL() << "no exception";
    } catch (const EHttpException& e) {
        EXPECT_STREQ(e.what(), "HTTP component has nothing to post or put");
        EXPECT_EQ(e.ErrorNumber, 2);
    }
    // After the error the client is back in httpReady, so it can be used again.
    EXPECT_EQ(client->State(), httpReady);
}

// One scripted connection answers both requests; ConnectionCount of 1 shows the second Get reused
// it after the first response's keep-alive.
TEST(KeepAliveTest, AKeptConnectionIsReusedForTheSameServer) {
    ScriptedHttpServer server;
    server.AddConnection()
        .ReadRequest()
        .Send("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\none")
        .ReadRequest()
        .Send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\ntwo");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/1");
    ASSERT_NO_THROW(client->Get());
    // The socket stays connected after the first response, which is what allows the reuse.
    EXPECT_EQ(client->CtrlSocket()->State(), wsConnected);
    client->URL = server.url("/2");
    ASSERT_NO_THROW(client->Get());
    // The same ReceiveStream collects both bodies one after the other, since the stream is never
    // reset between the two Gets.
    EXPECT_EQ(body.Bytes(), "onetwo");
    EXPECT_EQ(server.ConnectionCount(), 1);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(RequestLines(server.Requests()[1])[0], "GET /2 HTTP/1.0");
}

// A 1.1 response without a Connection line keeps the socket open for the second Get; the second
// response says close, and the socket then closes.
TEST(KeepAliveTest, Version11KeepsTheConnectionUnlessTold) {
    ScriptedHttpServer server;
    server.AddConnection()
        .ReadRequest()
        .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")
        .ReadRequest()
        .Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nd");
    auto client = test::MakeWindowClient();
    client->SetRequestVer("1.1");
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/a");
    ASSERT_NO_THROW(client->Get());
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(body.Bytes(), "abcd");
    EXPECT_EQ(server.ConnectionCount(), 1);
    // The close need not happen inside Get, so events are pumped until the socket reports
    // wsClosed.
    EXPECT_TRUE(test::PumpUntil([&] { return client->CtrlSocket()->State() == wsClosed; }));
}

} // namespace
} // namespace clipvane
