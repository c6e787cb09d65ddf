/*
 * Checks BuildRequestLines against a table of cases and compares the exact list of lines, so both
 * the text and the order of every line are checked. Each case starts from the same plain values
 * and changes only the fields it is about. The cases expect these results: the Host line names the
 * port only when it differs from defaultPort; a HEAD request drops Accept-Encoding; Content-Type
 * and Content-Length appear only on a POST; non-ASCII bytes in the target are percent-encoded
 * while existing escapes such as %20 stay as they are.
 */
#include "net/http/request_lines.h"

#include <gtest/gtest.h>

namespace clipvane {
namespace {

struct RequestLinesCase {
    const char* name;
    RequestLineValues values;
    std::vector<std::string> lines;
};

// gtest calls PrintTo to show a parameter, so a failing case is reported by its name rather than
// as raw struct bytes.
void PrintTo(const RequestLinesCase& c, std::ostream* os) { *os << c.name; }

class RequestLinesTest : public ::testing::TestWithParam<RequestLinesCase> {};

TEST_P(RequestLinesTest, BuildsTheLinesInTheirOrder) {
    EXPECT_EQ(BuildRequestLines(GetParam().values), GetParam().lines);
}

// Base values for every case: port equals defaultPort, so the Host line has no port. Method and
// version keep their defaults, which the Minimal case shows produce GET and HTTP/1.0.
RequestLineValues Plain() {
    RequestLineValues v;
    v.target = "/v.flv";
    v.host = "example.com";
    v.port = "80";
    v.defaultPort = "80";
    return v;
}

// Takes a captureless lambda, which converts to a plain function pointer, and applies it on top of
// Plain(), so each table entry states only the fields it changes.
RequestLineValues With(void (*change)(RequestLineValues&)) {
    RequestLineValues v = Plain();
    change(v);
    return v;
}

// clang-format off
const RequestLinesCase kRequestLinesCases[] = {
    {.name = "Minimal", .values = Plain(), .lines = {"GET /v.flv HTTP/1.0", "Host: example.com"}},
    {.name = "OtherPortIsNamed",
     .values = With([](RequestLineValues& v) { v.port = "8080"; }),
     .lines = {"GET /v.flv HTTP/1.0", "Host: example.com:8080"}},
    {.name = "HttpsOwnPortUnsaid",
     .values = With([](RequestLineValues& v) { v.port = "443"; v.defaultPort = "443"; }),
     .lines = {"GET /v.flv HTTP/1.0", "Host: example.com"}},
    {.name = "EveryLineInOrder",
     .values = With([](RequestLineValues& v) {
         // Every optional field is set at once so the expected list fixes the full order; a
         // rangeBegin with no rangeEnd gives the open-ended form bytes=100-.
         v.version = "1.1"; v.sender = "me@x"; v.accept = "*/*"; v.referer = "http://r/"; v.connection = "close";
         v.acceptLanguage = "en"; v.acceptEncoding = "gzip"; v.agent = "A/1"; v.noCache = true;
         v.proxyConnection = "Keep-Alive"; v.modifiedSince = "Mon, 01 Jan 2024 00:00:00 GMT";
         v.authorization = {"Authorization: Basic eDp5"}; v.cookie = "a=b"; v.rangeBegin = "100";
     }),
     .lines = {"GET /v.flv HTTP/1.1", "From: me@x", "Accept: */*", "Referer: http://r/", "Connection: close",
               "Accept-Language: en", "Accept-Encoding: gzip", "User-Agent: A/1", "Host: example.com",
               "Pragma: no-cache", "Proxy-Connection: Keep-Alive", "If-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT",
               "Authorization: Basic eDp5", "Cookie: a=b", "Range: bytes=100-"}},
    {.name = "HeadAsksForNoCoding",
     .values = With([](RequestLineValues& v) { v.method = "HEAD"; v.acceptEncoding = "gzip"; }),
     .lines = {"HEAD /v.flv HTTP/1.0", "Host: example.com"}},
    {.name = "PostCarriesTypeAndLength",
     .values = With([](RequestLineValues& v) {
         // The length is printed in decimal after Host. GetNeverCarriesABodyLength sets the same
         // two fields on a GET and expects neither line.
         v.method = "POST"; v.contentType = "application/x-www-form-urlencoded"; v.contentLength = 12;
     }),
     .lines = {"POST /v.flv HTTP/1.0", "Content-Type: application/x-www-form-urlencoded", "Host: example.com",
               "Content-Length: 12"}},
    {.name = "GetNeverCarriesABodyLength",
     .values = With([](RequestLineValues& v) { v.contentType = "text/plain"; v.contentLength = 12; }),
     .lines = {"GET /v.flv HTTP/1.0", "Host: example.com"}},
    {.name = "RangeEndOnly",
     .values = With([](RequestLineValues& v) { v.rangeEnd = "499"; }),
     .lines = {"GET /v.flv HTTP/1.0", "Host: example.com", "Range: bytes=-499"}},
    {.name = "NonAsciiTargetIsPercentEncoded",
     .values = With([](RequestLineValues& v) { v.target = "/caf\xC3\xA9/\xE2\x82\xAC.mp4?q=\xC3\xBC%20x"; }),
     .lines = {"GET /caf%C3%A9/%E2%82%AC.mp4?q=%C3%BC%20x HTTP/1.0", "Host: example.com"}},
    {.name = "AbsoluteTargetToAProxy",
     .values = With([](RequestLineValues& v) { v.target = "http://example.com/\xD0\xBF.flv"; }),
     .lines = {"GET http://example.com/%D0%BF.flv HTTP/1.0", "Host: example.com"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Values, RequestLinesTest, ::testing::ValuesIn(kRequestLinesCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
