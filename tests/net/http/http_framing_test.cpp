// What a server's framing and coding make of a download, against scripted
// servers on loopback: responses that may carry no body whatever they
// announce, status lines and fields that are no HTTP, addresses with bytes
// outside ASCII, and bodies in a coding nobody asked for.
#include "http_test_support.h"
#include "net/http/content_coding.h"
#include "net/http/http_cli.h"
#include "net/http/memory_stream.h"
#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace clipvane {
namespace {

using test::ScriptedHttpServer;

struct FramingCase {
    const char* name;
    std::string response;           // sent after the request, then the server closes
    std::string path = "/v.flv";    // the address's path on the server
    const char* requestVer = "1.0"; //
    std::string failure = "";       // the raised text; "" when Get returns
    int status = 200;               // when Get returns
    std::string body = "";          // what reaches the stream
    bool checkBody = true;          // false: a failure after part of the body was decoded
    std::string requestLine = "";   // the first request line, when it matters
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, ReadsWhatTheServerMeant) {
    const FramingCase& c = GetParam();
    ScriptedHttpServer server;
    server.AddConnection().Respond(c.response).Close();
    auto client = test::MakeWindowClient();
    client->SetRequestVer(c.requestVer);
    client->Timeout = 10;
    MemoryStream stream;
    client->ReceiveStream = &stream;
    client->URL = server.url(c.path);
    std::string failure;
    try {
        client->Get();
    } catch (const EHttpException& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, c.failure);
    if (c.failure.empty()) {
        EXPECT_EQ(client->StatusCode(), c.status);
    }
    if (c.checkBody) {
        EXPECT_EQ(stream.Bytes(), c.body);
    }
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    const auto lines = test::RequestLines(requests[0]);
    if (!c.requestLine.empty()) {
        EXPECT_EQ(lines.at(0), c.requestLine);
    }
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind("Accept-Encoding", 0), 0u) << "the client asks for no coding";
}

const std::string kClip = "FLV\x01 clip bytes that a server chose to compress " + std::string(500, 'c');

std::vector<FramingCase> Cases() {
    const std::string gz = test::Compress(kClip, "gzip");
    const std::string deflated = test::Compress(kClip, "deflate");
    // clang-format off
    return {
        // Framing: no body whatever the fields say, a status that is no
        // HTTP, white space before a colon.
        {.name = "NoContentWithALength", .response = "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello",
         .requestVer = "1.1", .status = 204, .body = ""},
        {.name = "NotModifiedWithALength", .response = "HTTP/1.0 304 Not Modified\r\nContent-Length: 10\r\n\r\n",
         .status = 304, .body = ""},
        {.name = "StatusBelowOneHundred", .response = "HTTP/1.1 099 OK\r\nContent-Length: 2\r\n\r\nok",
         .failure = "Invalid HTTP response"},
        {.name = "BlankBeforeTheColon", .response = "HTTP/1.0 200 OK\r\nContent-Length : 3\r\n\r\nabcdef",
         .failure = "Invalid HTTP response"},
        // Bytes outside ASCII in the address go out as UTF-8, percent-encoded.
        {.name = "NonAsciiAddress", .response = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
         .path = "/caf\xC3\xA9/\xE2\x82\xAC clip.mp4?q=\xC3\xBC", .body = "ok",
         .requestLine = "GET /caf%C3%A9/%E2%82%AC%20clip.mp4?q=%C3%BC HTTP/1.0"},
        // Codings nobody asked for: undone when they are gzip or deflate,
        // else the download fails before a byte is written.
        {.name = "GzipWithALength",
         .response = "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
                     "\r\n\r\n" + gz,
         .body = kClip},
        {.name = "DeflateUntilClose", .response = "HTTP/1.0 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + deflated,
         .body = kClip},
        {.name = "GzipChunked",
         .response = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     [&] { char n[16]; std::snprintf(n, sizeof n, "%zx", gz.size()); return std::string(n); }() +
                     "\r\n" + gz + "\r\n0\r\n\r\n",
         .body = kClip},
        {.name = "Brotli", .response = "HTTP/1.0 200 OK\r\nContent-Encoding: br\r\nContent-Length: 8\r\n\r\nbrotli!!",
         .failure = "Unsupported Content-Encoding \"br\""},
        {.name = "GzipCutShortUntilClose",
         .response = "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz.substr(0, gz.size() / 2),
         .failure = THttpContCodHandler::kTextTruncated, .checkBody = false},
        {.name = "NotGzipAtAll",
         .response = "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 9\r\n\r\nplain FLV",
         .failure = THttpContCodHandler::kTextCorrupt},
    };
    // clang-format on
}

INSTANTIATE_TEST_SUITE_P(Responses, FramingTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
