// The receiving side of the client driven with exact bytes: each response is
// fed whole, byte by byte, and split in two at every offset, and all three
// must give the same results and the same events.
#include "net/http/http_cli.h"

#include "http_cli_test_access.h"
#include "http_test_support.h"
#include "support/scripted_http_server.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace clipvane {
namespace {

using test::EventRecorder;

// One response and its expected results; defaults describe a plain 200 OK at 1.0 for GET, so each
// row sets only what differs.
struct ResponseCase {
    const char* name;
    std::string response;
    const char* requestVer = "1.0";
    THttpRequest kind = httpGET;
    // Expected results.
    int status = 200;
    std::string reason = "OK";
    // -1 stands for "no length announced".
    std::int64_t contentLength = -1;
    std::string body;
    std::vector<std::string> header; // ReceivedHeader
    // Only events recorded before the simulated close are compared, so events caused by the close
    // do not count.
    std::vector<std::string> events; // before the connection closes
    // True when the client reaches httpReady from the bytes alone, without the connection closing.
    bool readyBeforeClose = false;   // the response ended the request by itself
    std::string contentType = "";
    std::string transferEncoding = "";
    bool passesBodyReceived = true; // State went through httpBodyReceived
};

void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

// What RunCase reads back from one run, laid out so Check can compare it field by field with a
// ResponseCase.
struct Outcome {
    int status = 0;
    std::string reason;
    std::int64_t contentLength = 0;
    std::string body;
    std::int64_t receivedCount = 0;
    std::vector<std::string> header;
    std::vector<std::string> events;
    std::vector<std::string> states;
    bool readyBeforeClose = false;
    bool readyAfterClose = false;
    bool docDataInconsistent = false;
    std::string contentType, transferEncoding;
};

// Five rounds of event processing, so events queued by the client are delivered before state is
// read.
void Pump() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A fresh client for each run, put into receiving state without a socket; cuts must be ascending
// offsets inside the response. For a 10-byte response and cuts {3}, it feeds 3 bytes, then the
// remaining 7; with no cuts, one feed of everything.
Outcome RunCase(const ResponseCase& c, const std::vector<std::size_t>& cuts) {
    THttpCli client;
    client.SetRequestVer(c.requestVer);
    MemoryStream stream;
    client.ReceiveStream = &stream;
    EventRecorder rec(client);
    THttpCliTestAccess::BeginResponse(client, c.kind);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        THttpCliTestAccess::Feed(client, c.response.data() + from, cut - from);
        from = cut;
    }
    THttpCliTestAccess::Feed(client, c.response.data() + from, c.response.size() - from);
    Pump();
    Outcome o;
    // State and events are captured before any close, so readyBeforeClose and events reflect the
    // bytes alone.
    o.readyBeforeClose = client.State() == httpReady;
    o.events = rec.events;
    // When the bytes did not end the request, a close with error 0 is simulated, as a server
    // ending a response would do.
    if (!o.readyBeforeClose) {
        THttpCliTestAccess::SessionClosed(client, 0);
        Pump();
    }
    o.readyAfterClose = client.State() == httpReady;
    o.status = client.StatusCode();
    o.reason = client.ReasonPhrase();
    o.contentLength = client.ContentLength();
    o.body = stream.Bytes();
    o.receivedCount = client.ReceivedCount();
    o.header = client.ReceivedHeader();
    o.states = rec.states;
    o.docDataInconsistent = rec.docDataInconsistent;
    o.contentType = client.ContentType();
    o.transferEncoding = client.TransferEncoding();
    return o;
}

// Every delivery must give the same results; SCOPED_TRACE names the delivery in any failure
// message, and receivedCount must always equal the body size.
void Check(const ResponseCase& c, const Outcome& o, const std::string& how) {
    SCOPED_TRACE(how);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.reason, c.reason);
    EXPECT_EQ(o.contentLength, c.contentLength);
    EXPECT_EQ(o.body, c.body);
    EXPECT_EQ(o.receivedCount, static_cast<std::int64_t>(c.body.size()));
    EXPECT_EQ(o.header, c.header);
    EXPECT_EQ(o.events, c.events);
    EXPECT_EQ(o.readyBeforeClose, c.readyBeforeClose);
    // Whether or not the bytes ended the request, the client must reach httpReady once the close
    // has been handled.
    EXPECT_TRUE(o.readyAfterClose);
    EXPECT_FALSE(o.docDataInconsistent);
    EXPECT_EQ(o.contentType, c.contentType);
    EXPECT_EQ(o.transferEncoding, c.transferEncoding);
    // passesBodyReceived is checked by looking for the state's name anywhere in the recorded
    // sequence.
    const bool passed = std::find(o.states.begin(), o.states.end(), "httpBodyReceived") != o.states.end();
    EXPECT_EQ(passed, c.passesBodyReceived);
}

class ResponseParsingTest : public ::testing::TestWithParam<ResponseCase> {};

// For an N-byte response this makes 1 + 1 + (N - 1) runs: whole, every byte fed separately, then
// each single split point.
TEST_P(ResponseParsingTest, WholeByteByByteAndSplitAtEveryOffset) {
    const ResponseCase& c = GetParam();
    Check(c, RunCase(c, {}), "whole");
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.response.size(); ++i)
        every.push_back(i);
    Check(c, RunCase(c, every), "byte by byte");
    for (std::size_t cut = 1; cut < c.response.size(); ++cut)
        Check(c, RunCase(c, {cut}), "split at " + std::to_string(cut));
}

std::vector<ResponseCase> Cases() {
    std::vector<ResponseCase> v;
    {
        ResponseCase c;
        // ContentType comes back lowercased as "text/plain", while ReceivedHeader keeps the line
        // exactly as it arrived.
        c.name = "LengthAndType";
        c.response = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Type: Text/Plain\r\n\r\nhello";
        c.contentLength = 5;
        c.body = "hello";
        c.contentType = "text/plain";
        c.header = {"HTTP/1.0 200 OK", "Content-Length: 5", "Content-Type: Text/Plain"};
        c.events = {"HeaderBegin",
                    "HeaderData:HTTP/1.0 200 OK",
                    "HeaderData:Content-Length: 5",
                    "HeaderData:Content-Type: Text/Plain",
                    "HeaderEnd",
                    "DocBegin",
                    "DocData",
                    "DocEnd"};
        c.readyBeforeClose = true; // the complete body ends the request
        v.push_back(c);
    }
    {
        ResponseCase c;
        // Without a length, the CR LF inside the body is plain data, and no DocEnd comes before
        // the close, so the request ends only when the connection does.
        c.name = "NoLengthReadUntilClose";
        c.response = "HTTP/1.0 200 OK\r\n\r\nabc\r\ndef";
        c.body = "abc\r\ndef";
        c.header = {"HTTP/1.0 200 OK"};
        c.events = {"HeaderBegin", "HeaderData:HTTP/1.0 200 OK", "HeaderEnd", "DocBegin", "DocData"};
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    // The name comes from the first three characters, the reason from the text after "204 " or
    // "304 " (substr(4)); neither response produces DocBegin.
    for (const char* st : {"204 No Content", "304 Not Modified"}) {
        ResponseCase c;
        c.name = std::string(st).substr(0, 3) == "204" ? "NoContentHasNoBody" : "NotModifiedHasNoBody";
        c.response = std::string("HTTP/1.0 ") + st + "\r\nServer: x\r\n\r\n";
        c.status = std::stoi(st);
        c.reason = std::string(st).substr(4);
        c.header = {std::string("HTTP/1.0 ") + st, "Server: x"};
        c.events = {"HeaderBegin", "HeaderData:HTTP/1.0 " + std::string(st), "HeaderData:Server: x", "HeaderEnd"};
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    {
        ResponseCase c;
        c.name = "LengthWithBlanks";
        // Blanks around the number are ignored when reading the length, yet the stored header line
        // keeps them.
        c.response = "HTTP/1.0 200 OK\r\nContent-Length:   7  \r\n\r\n1234567";
        c.contentLength = 7;
        c.body = "1234567";
        c.header = {"HTTP/1.0 200 OK", "Content-Length:   7  "};
        c.events = {"HeaderBegin",
                    "HeaderData:HTTP/1.0 200 OK",
                    "HeaderData:Content-Length:   7  ",
                    "HeaderEnd",
                    "DocBegin",
                    "DocData",
                    "DocEnd"};
        c.readyBeforeClose = true; // the complete body ends the request
        v.push_back(c);
    }
    {
        ResponseCase c;
        // A length that is not a number turns the result into 404 with this reason; events stop at
        // the bad line, with no HeaderEnd, and "xyz" never reaches the body.
        c.name = "LengthNotANumberFails";
        c.response = "HTTP/1.0 200 OK\r\nContent-Length: many\r\n\r\nxyz";
        c.status = 404;
        c.reason = "Invalid Content-Length in response";
        c.header = {"HTTP/1.0 200 OK", "Content-Length: many"};
        c.events = {"HeaderBegin", "HeaderData:HTTP/1.0 200 OK", "HeaderData:Content-Length: many"};
        c.readyBeforeClose = true;
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    {
        ResponseCase c;
        // The value is reported lowercased, the chunk extension ";ext=1" is ignored, and chunks of
        // 4 and 5 bytes join to the 9-byte "Wikipedia"; contentLength stays -1.
        c.name = "ChunkedInCapitals";
        c.response = "HTTP/1.0 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n"
                     "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n";
        c.body = "Wikipedia";
        c.transferEncoding = "chunked";
        c.header = {"HTTP/1.0 200 OK", "Transfer-Encoding: CHUNKED"};
        c.events = {"HeaderBegin",
                    "HeaderData:HTTP/1.0 200 OK",
                    "HeaderData:Transfer-Encoding: CHUNKED",
                    "HeaderEnd",
                    "DocBegin",
                    "DocData",
                    "DocEnd"};
        c.readyBeforeClose = true; // the complete body ends the request
        v.push_back(c);
    }
    {
        ResponseCase c;
        // The trailing blank stays in the reported TransferEncoding, yet the body is still decoded
        // as chunked.
        c.name = "ChunkedWithTrailingBlankIsChunked";
        c.response = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked \r\n\r\n3\r\nabc\r\n0\r\n\r\n";
        c.body = "abc";
        c.transferEncoding = "chunked ";
        c.header = {"HTTP/1.0 200 OK", "Transfer-Encoding: chunked "};
        c.events = {"HeaderBegin",
                    "HeaderData:HTTP/1.0 200 OK",
                    "HeaderData:Transfer-Encoding: chunked ",
                    "HeaderEnd",
                    "DocBegin",
                    "DocData",
                    "DocEnd"};
        c.readyBeforeClose = true;
        v.push_back(c);
    }
    {
        ResponseCase c;
        // A blank before the colon makes the line invalid: it gets no HeaderData event, and the
        // body bytes are ignored.
        c.name = "BlankBeforeColonIsInvalid";
        c.response = "HTTP/1.0 200 OK\r\nContent-Length : 3\r\n\r\nabcdef";
        c.status = 404;
        c.reason = THttpCli::kTextInvalidResponse;
        c.header = {"HTTP/1.0 200 OK", "Content-Length : 3"};
        c.events = {"HeaderBegin", "HeaderData:HTTP/1.0 200 OK"};
        c.readyBeforeClose = true;
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    // Even at 1.1 with a length of 5, no body is read; the length is still reported, and the
    // request ends with the header.
    for (const char* st : {"204 No Content", "304 Not Modified"}) {
        // Whatever length it announces, such a response ends with its header.
        ResponseCase c;
        c.name = std::string(st).substr(0, 3) == "204" ? "NoContentWithALength" : "NotModifiedWithALength";
        c.requestVer = "1.1";
        c.response = std::string("HTTP/1.1 ") + st + "\r\nContent-Length: 5\r\n\r\n";
        c.status = std::stoi(st);
        c.reason = std::string(st).substr(4);
        c.contentLength = 5;
        c.header = {std::string("HTTP/1.1 ") + st, "Content-Length: 5"};
        c.events = {"HeaderBegin", "HeaderData:HTTP/1.1 " + std::string(st), "HeaderData:Content-Length: 5",
                    "HeaderEnd"};
        c.readyBeforeClose = true;
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    {
        ResponseCase c;
        // A status below 100 is rejected right at the status line, so only HeaderBegin is
        // recorded, though the line itself is kept in ReceivedHeader.
        c.name = "StatusBelowOneHundred";
        c.response = "HTTP/1.1 099 OK\r\nContent-Length: 2\r\n\r\nok";
        c.status = 404;
        c.reason = THttpCli::kTextInvalidResponse;
        c.header = {"HTTP/1.1 099 OK"};
        c.events = {"HeaderBegin"};
        c.readyBeforeClose = true;
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    {
        ResponseCase c;
        // The interim response's lines appear as HeaderData events but not in ReceivedHeader, and
        // one HeaderBegin/HeaderEnd pair covers both responses.
        c.name = "InterimContinueIsDropped";
        c.requestVer = "1.1";
        c.response = "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        c.contentLength = 2;
        c.body = "ok";
        c.header = {"HTTP/1.1 200 OK", "Content-Length: 2"};
        c.events = {"HeaderBegin",
                    "HeaderData:HTTP/1.1 100 Continue",
                    "HeaderData:X-A: 1",
                    "HeaderData:HTTP/1.1 200 OK",
                    "HeaderData:Content-Length: 2",
                    "HeaderEnd",
                    "DocBegin",
                    "DocData",
                    "DocEnd"};
        c.readyBeforeClose = true; // 1.1 keeps the connection: the body ends the request
        v.push_back(c);
    }
    {
        ResponseCase c;
        // Bare LF line ends give the same lines and events as CR LF.
        c.name = "LineFeedOnlyLines";
        c.response = "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc";
        c.contentLength = 3;
        c.body = "abc";
        c.header = {"HTTP/1.0 200 OK", "Content-Length: 3"};
        c.events = {"HeaderBegin",
                    "HeaderData:HTTP/1.0 200 OK",
                    "HeaderData:Content-Length: 3",
                    "HeaderEnd",
                    "DocBegin",
                    "DocData",
                    "DocEnd"};
        c.readyBeforeClose = true; // the complete body ends the request
        v.push_back(c);
    }
    {
        ResponseCase c;
        // The Keep-Alive line changes neither the events nor when the request ends, compared with
        // LengthAndType.
        c.name = "KeepAliveOn10EndsWithoutClose";
        c.response = "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nhi";
        c.contentLength = 2;
        c.body = "hi";
        c.header = {"HTTP/1.0 200 OK", "Connection: Keep-Alive", "Content-Length: 2"};
        c.events = {"HeaderBegin",
                    "HeaderData:HTTP/1.0 200 OK",
                    "HeaderData:Connection: Keep-Alive",
                    "HeaderData:Content-Length: 2",
                    "HeaderEnd",
                    "DocBegin",
                    "DocData",
                    "DocEnd"};
        c.readyBeforeClose = true;
        v.push_back(c);
    }
    {
        ResponseCase c;
        // The Cookie event, carrying the text after "Set-Cookie: ", comes before that line's
        // HeaderData. With a length of 0 there is no DocBegin, and the request still waits for the
        // close.
        c.name = "CookieComesBeforeItsHeaderData";
        c.response = "HTTP/1.0 200 OK\r\nSet-Cookie: a=b; path=/\r\nContent-Length: 0\r\n\r\n";
        c.contentLength = 0;
        c.header = {"HTTP/1.0 200 OK", "Set-Cookie: a=b; path=/", "Content-Length: 0"};
        c.events = {"HeaderBegin",
                    "HeaderData:HTTP/1.0 200 OK",
                    "Cookie:a=b; path=/",
                    "HeaderData:Set-Cookie: a=b; path=/",
                    "HeaderData:Content-Length: 0",
                    "HeaderEnd"};
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    {
        ResponseCase c;
        // Input with no status line gives status 0, an empty reason and an empty header; all bytes
        // become the body, and the content type is reported as text/html.
        c.name = "HeaderlessHtmlPage";
        c.response = "<html><body>\r\nhello</body></html>";
        c.status = 0;
        c.reason = "";
        c.body = "<html><body>\r\nhello</body></html>";
        c.contentType = "text/html";
        c.events = {"HeaderBegin", "HeaderEnd", "DocBegin", "DocData"};
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    {
        ResponseCase c;
        // An error status from the server is kept, and its page is delivered like any other body.
        c.name = "ErrorStatusKeepsItsPage";
        c.response = "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\nnope";
        c.status = 404;
        c.reason = "Not Found";
        c.contentLength = 4;
        c.body = "nope";
        c.header = {"HTTP/1.0 404 Not Found", "Content-Length: 4"};
        c.events = {"HeaderBegin",
                    "HeaderData:HTTP/1.0 404 Not Found",
                    "HeaderData:Content-Length: 4",
                    "HeaderEnd",
                    "DocBegin",
                    "DocData",
                    "DocEnd"};
        c.readyBeforeClose = true; // the complete body ends the request
        v.push_back(c);
    }
    {
        ResponseCase c;
        // A first line that is not HTTP leaves status 0 and reason empty; the recorder sees
        // DataPush2 before that line's HeaderData, and no body follows.
        c.name = "NotHttpFirstLine";
        c.response = "ICY 200 OK\r\n\r\n";
        c.status = 0;
        c.reason = "";
        c.header = {"ICY 200 OK"};
        c.events = {"HeaderBegin", "DataPush2", "HeaderData:ICY 200 OK", "HeaderEnd"};
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    {
        ResponseCase c;
        // For HEAD the announced 100 bytes are reported as the length but never read, and no
        // DocBegin follows.
        c.name = "HeadHasNoBody";
        c.kind = httpHEAD;
        c.response = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
        c.contentLength = 100;
        c.header = {"HTTP/1.0 200 OK", "Content-Length: 100"};
        c.events = {"HeaderBegin", "HeaderData:HTTP/1.0 200 OK", "HeaderData:Content-Length: 100", "HeaderEnd"};
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    // Failures of the response itself.
    {
        ResponseCase c;
        // A close inside the header gives 404 with the closed-in-header reason; the unfinished
        // "Content-Le" is not stored.
        c.name = "ClosedInsideTheHeader";
        c.response = "HTTP/1.0 200 OK\r\nContent-Le";
        c.status = 404;
        c.reason = THttpCli::kTextClosedInHeader;
        c.header = {"HTTP/1.0 200 OK"};
        c.events = {"HeaderBegin", "HeaderData:HTTP/1.0 200 OK"};
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    {
        ResponseCase c;
        c.name = "ClosedBeforeTheLength";
        // The 4 bytes that arrived are kept in the body and counted, though 10 were announced.
        c.response = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcd";
        c.status = 404;
        c.reason = THttpCli::kTextClosedInBody;
        c.contentLength = 10;
        c.body = "abcd";
        c.header = {"HTTP/1.0 200 OK", "Content-Length: 10"};
        c.events = {
            "HeaderBegin", "HeaderData:HTTP/1.0 200 OK", "HeaderData:Content-Length: 10", "HeaderEnd", "DocBegin",
            "DocData"};
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    {
        ResponseCase c;
        c.name = "ClosedInsideAChunk";
        // A chunk of 8 is announced, 3 bytes arrive before the close, and those 3 are kept.
        c.response = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nabc";
        c.status = 404;
        c.reason = THttpCli::kTextClosedInBody;
        c.body = "abc";
        c.transferEncoding = "chunked";
        c.header = {"HTTP/1.0 200 OK", "Transfer-Encoding: chunked"};
        c.events = {"HeaderBegin",
                    "HeaderData:HTTP/1.0 200 OK",
                    "HeaderData:Transfer-Encoding: chunked",
                    "HeaderEnd",
                    "DocBegin",
                    "DocData"};
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    {
        ResponseCase c;
        // A status with a non-digit is rejected like the 099 row: only HeaderBegin is recorded.
        c.name = "StatusNotANumber";
        c.response = "HTTP/1.0 2x0 Odd\r\nContent-Length: 2\r\n\r\nok";
        c.status = 404;
        c.reason = THttpCli::kTextInvalidResponse;
        c.header = {"HTTP/1.0 2x0 Odd"};
        c.events = {"HeaderBegin"};
        c.readyBeforeClose = true;
        c.passesBodyReceived = false;
        v.push_back(c);
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Responses, ResponseParsingTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// At most 20 blocks of 64 KiB follow the start, so the test passes only if the line limit triggers
// within about 1.3 MB; the loop stops feeding once the client is ready.
TEST(ResponseLimitsTest, AnEndlessHeaderLineEndsTheRequest) {
    THttpCli client;
    MemoryStream stream;
    client.ReceiveStream = &stream;
    THttpCliTestAccess::BeginResponse(client, httpGET);
    const std::string start = "HTTP/1.0 200 OK\r\nX-Big: ";
    THttpCliTestAccess::Feed(client, start.data(), start.size());
    const std::string block(64 * 1024, 'a');
    for (int i = 0; i < 20 && client.State() != httpReady; ++i)
        THttpCliTestAccess::Feed(client, block.data(), block.size());
    EXPECT_EQ(client.State(), httpReady);
    EXPECT_EQ(client.StatusCode(), 404);
    EXPECT_EQ(client.ReasonPhrase(), "Response header too large");
}

// Each line is about 120 bytes, so one feed of 1000 lines is around 120 KB, and up to 20 feeds
// must trigger the header limit.
TEST(ResponseLimitsTest, ManyHeaderLinesEndTheRequest) {
    THttpCli client;
    THttpCliTestAccess::BeginResponse(client, httpGET);
    const std::string start = "HTTP/1.0 200 OK\r\n";
    THttpCliTestAccess::Feed(client, start.data(), start.size());
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "X-Line-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
    for (int i = 0; i < 20 && client.State() != httpReady; ++i)
        THttpCliTestAccess::Feed(client, lines.data(), lines.size());
    EXPECT_EQ(client.State(), httpReady);
    EXPECT_EQ(client.ReasonPhrase(), "Response header too large");
}

// Both handlers throw on every call, yet all three header lines reach OnHeaderData and all six
// body bytes reach the stream.
TEST(ResponseHandlersTest, AHandlerErrorDoesNotCostTheBody) {
    THttpCli client;
    MemoryStream stream;
    client.ReceiveStream = &stream;
    int headerCalls = 0;
    client.OnHeaderData = [&](THttpCli*) {
        ++headerCalls;
        throw std::runtime_error("bad progress value");
    };
    client.OnDocData = [](THttpCli*, const char*, int) { throw std::runtime_error("display failed"); };
    THttpCliTestAccess::BeginResponse(client, httpGET);
    const std::string r = "HTTP/1.0 200 OK\r\nX-Note: x\r\nContent-Length: 6\r\n\r\nabcdef";
    THttpCliTestAccess::Feed(client, r.data(), r.size());
    EXPECT_EQ(headerCalls, 3);
    EXPECT_EQ(stream.Bytes(), "abcdef");
    EXPECT_EQ(client.ReceivedCount(), 6);
    // No events are pumped here, so the client is expected to stop at httpBodyReceived.
    EXPECT_EQ(client.State(), httpBodyReceived);
}

} // namespace
} // namespace clipvane

// The same parser over a real connection: the server writes the response
// whole, byte by byte, or in two pieces cut at every offset, with pauses so
// the client reads the pieces separately.
namespace clipvane {
namespace {

// A response given to a real server, with the body and header the client must end up with.
struct WireCase {
    const char* name;
    const char* requestVer;
    std::string response;
    std::string body;
    std::vector<std::string> header;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class WireDeliveryTest : public ::testing::TestWithParam<WireCase> {};

// A new server and client for each delivery; whatever the pieces, there must be exactly one DocEnd
// and the same body and header.
TEST_P(WireDeliveryTest, TheSameResultHoweverTheBytesArrive) {
    const WireCase& c = GetParam();
    auto check = [&](const std::function<void(test::ConnectionScript&)>& send, const std::string& how) {
        SCOPED_TRACE(how);
        test::ScriptedHttpServer server;
        send(server.AddConnection().ReadRequest());
        auto client = test::MakeWindowClient();
        client->SetRequestVer(c.requestVer);
        MemoryStream body;
        client->ReceiveStream = &body;
        EventRecorder rec(*client);
        client->URL = server.url("/wire");
        ASSERT_NO_THROW(client->Get());
        EXPECT_EQ(client->StatusCode(), 200);
        EXPECT_EQ(body.Bytes(), c.body);
        EXPECT_EQ(client->ReceivedCount(), static_cast<std::int64_t>(c.body.size()));
        EXPECT_EQ(client->ReceivedHeader(), c.header);
        EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "DocEnd"), 1);
        EXPECT_FALSE(rec.docDataInconsistent);
    };
    check([&](test::ConnectionScript& s) { s.Send(c.response); }, "whole");
    // The last argument of SendByteByByte and SendSplit is the pause between pieces, so the client
    // reads each piece separately.
    check([&](test::ConnectionScript& s) { s.SendByteByByte(c.response, 1); }, "byte by byte");
    // One run for each single split point between 1 and size - 1.
    for (std::size_t cut = 1; cut < c.response.size(); ++cut)
        check([&](test::ConnectionScript& s) { s.SendSplit(c.response, {cut}, 2); }, "split at " + std::to_string(cut));
}

// clang-format off
const WireCase kWireCases[] = {
    {.name = "ChunkedWithExtension", .requestVer = "1.0",
     .response = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n",
     .body = "Wikipedia", .header = {"HTTP/1.0 200 OK", "Transfer-Encoding: chunked"}},
    {.name = "InterimContinueAndBareLineFeeds", .requestVer = "1.1",
     .response = "HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nContent-Length: 4\n\nbody", .body = "body",
     .header = {"HTTP/1.1 200 OK", "Content-Length: 4"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Wire, WireDeliveryTest, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
