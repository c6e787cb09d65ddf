// The response parser on its own: each input is fed whole, byte by byte and
// split in two at every offset, and all three must give the same events.
#include "net/http/response_parser.h"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

namespace clipvane {
namespace {

// Most cases give only name, input and events. eof, head and eofResult keep their defaults unless
// the case is about the end of input or a HEAD response.
struct ParserCase {
    const char* name;
    std::string input;
    std::vector<std::string> events; // see Describe; consecutive Body events merged
    bool eof = true;                 // end the input after the last byte
    bool head = false;               // the response to a HEAD request
    std::string eofResult = "";      // "header cut", "body cut" or ""
};

// Lets gtest name a failing parameter by its case name instead of dumping the input bytes.
void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }

// These short names appear in the "HeaderEnd:" strings. "?" is returned only for a value outside
// the four named ones, because the switch has no default branch.
std::string FramingName(BodyFraming f) {
    switch (f) {
    case BodyFraming::None: return "none";
    case BodyFraming::Length: return "length";
    case BodyFraming::Chunked: return "chunked";
    case BodyFraming::UntilClose: return "until-close";
    }
    return "?";
}

// The defaulted equality lets a whole run, events and end-of-input result together, be compared
// with another run in one EXPECT_EQ.
struct ParseResult {
    std::vector<std::string> events;
    std::string eofResult;
    bool operator==(const ParseResult&) const = default;
};

// Turns each event into one string so that runs can be compared however the input was split. The
// framing for HeaderEnd is read from the parser at the moment that event is drained.
void Describe(const ResponseParser& p, const ResponseEvent& ev, std::vector<std::string>& out) {
    switch (ev.kind) {
    case ResponseEvent::HeaderLine: {
        // Only the line that opens a response's header sets beginsHeader. The final status line
        // after an Interim is shown without "Begin+", as the interim cases expect.
        std::string e = (ev.beginsHeader ? "Begin+" : "") + std::string("Line:") + ev.line;
        if (ev.status && ev.status->isHttp)
            e += ev.status->status ? " [" + std::to_string(*ev.status->status) + "]" : " [?]";
        if (ev.field)
            e += " {" + ev.field->name + "=" + ev.field->value + "}";
        if (!ev.error.empty())
            e += " !" + ev.error;
        out.push_back(e);
        break;
    }
    // The line keeps its line end bytes. HeaderlessHtmlPage expects "<html><body>\r\n" here and
    // the rest as body.
    case ResponseEvent::Headerless: out.push_back("Headerless:" + ev.line); break;
    case ResponseEvent::InterimEnd: out.push_back("Interim"); break;
    case ResponseEvent::HeaderEnd: out.push_back("HeaderEnd:" + FramingName(p.framing())); break;
    // Body events are merged into the previous Body string because a split input delivers the same
    // bytes in more pieces. A zero-size body event counts as a failure.
    case ResponseEvent::Body: {
        EXPECT_GT(ev.size, 0u);
        const std::string bytes(ev.data, ev.size);
        if (!out.empty() && out.back().rfind("Body:", 0) == 0)
            out.back() += bytes;
        else
            out.push_back("Body:" + bytes);
        break;
    }
    case ResponseEvent::BodyEnd: out.push_back("BodyEnd"); break;
    // Only whether surplus was seen is recorded, not its bytes. Trailer lines after the last chunk
    // land here too, as ChunkTrailerEndsAtItsFirstLine shows.
    case ResponseEvent::Surplus:
        EXPECT_GT(ev.size, 0u);
        if (out.empty() || out.back() != "Surplus")
            out.push_back("Surplus"); // however the bytes were split
        break;
    case ResponseEvent::Error: out.push_back("Error:" + ev.error); break;
    // NeedMore is never recorded. The drain loop in Parse stops on it instead.
    case ResponseEvent::NeedMore: break;
    }
}

// Puts the input in pieces ending at each offset in cuts, which must ascend, and then at the end,
// draining all events after each Put. After the first Error event, or any event carrying an error
// text, later bytes are still Put but no longer read. If eof is set and nothing failed, PutEof
// reports whether the input ended inside the header or inside the body.
ParseResult Parse(const ParserCase& c, const std::vector<std::size_t>& cuts) {
    ParseResult r;
    ResponseParser p;
    // Start comes before any Put. The limits test below shows that bytes put without it are
    // reported as Surplus.
    p.Start(c.head);
    bool failed = false;
    auto drain = [&] {
        while (!failed) {
            const ResponseEvent ev = p.Next();
            if (ev.kind == ResponseEvent::NeedMore)
                return;
            Describe(p, ev, r.events);
            // A HeaderLine can carry an error without being an Error event, as in
            // BlankBeforeColonIsInvalid. That also ends the run, so nothing after the bad line is
            // described.
            failed = ev.kind == ResponseEvent::Error || !ev.error.empty();
        }
    };
    std::size_t from = 0;
    // from holds where the previous piece ended, so each Put hands over only the new bytes, and
    // the last call sends whatever follows the final cut.
    auto feed = [&](std::size_t to) {
        p.Put(c.input.data() + from, to - from);
        from = to;
        drain();
    };
    for (std::size_t cut : cuts)
        feed(cut);
    feed(c.input.size());
    if (c.eof && !failed) {
        const auto eoi = p.PutEof();
        // headerCut is checked first. Input that ends cleanly gives an empty string, and so does
        // input that ends before any byte, as ClosedBeforeAnyByte expects.
        r.eofResult = eoi.headerCut ? "header cut" : eoi.bodyCut ? "body cut" : "";
    }
    return r;
}

class ResponseParserTest : public ::testing::TestWithParam<ParserCase> {};

// The whole input must give the table's events and end-of-input result. Then the byte-by-byte run
// and each of the n-1 two-piece splits of an n-byte input must equal that whole run. This catches
// state that is lost or doubled when a line, a chunk size or a body straddles two Puts.
TEST_P(ResponseParserTest, WholeByteByByteAndSplitAtEveryOffset) {
    const ParserCase& c = GetParam();
    const ParseResult whole = Parse(c, {});
    EXPECT_EQ(whole.events, c.events);
    EXPECT_EQ(whole.eofResult, c.eofResult);
    std::vector<std::size_t> every;
    // every holds the offsets 1 to n-1, so each Put carries one byte, and the final feed sends the
    // last byte.
    for (std::size_t i = 1; i < c.input.size(); ++i)
        every.push_back(i);
    EXPECT_EQ(Parse(c, every), whole) << "byte by byte";
    for (std::size_t cut = 1; cut < c.input.size(); ++cut)
        EXPECT_EQ(Parse(c, {cut}), whole) << "split at " << cut;
}

// The first event of most cases: an HTTP/1.0 200 status line opening the header.
const std::string kOk10 = "Begin+Line:HTTP/1.0 200 OK [200]";

// clang-format off
const ParserCase kParserCases[] = {
    {.name = "LengthAndType", .input = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Type: Text/Plain\r\n\r\nhello",
     .events = {kOk10, "Line:Content-Length: 5 {content-length=5}",
                "Line:Content-Type: Text/Plain {content-type=Text/Plain}", "HeaderEnd:length", "Body:hello",
                "BodyEnd"}},
    {.name = "NoLengthReadUntilClose", .input = "HTTP/1.0 200 OK\r\n\r\nabc\r\ndef",
     .events = {kOk10, "HeaderEnd:until-close", "Body:abc\r\ndef"}},
    {.name = "NoContentHasNoBody", .input = "HTTP/1.0 204 No Content\r\nServer: x\r\n\r\n",
     .events = {"Begin+Line:HTTP/1.0 204 No Content [204]", "Line:Server: x {server=x}", "HeaderEnd:none"}},
    {.name = "NotModifiedHasNoBody", .input = "HTTP/1.0 304 Not Modified\r\n\r\n",
     .events = {"Begin+Line:HTTP/1.0 304 Not Modified [304]", "HeaderEnd:none"}},
    {.name = "RedirectWithoutLengthHasNoBody", .input = "HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n",
     .events = {"Begin+Line:HTTP/1.0 302 Found [302]", "Line:Location: /b {location=/b}", "HeaderEnd:none"}},
    {.name = "LengthWithBlanks", .input = "HTTP/1.0 200 OK\r\nContent-Length:   7  \r\n\r\n1234567",
     .events = {kOk10, "Line:Content-Length:   7   {content-length=7  }", "HeaderEnd:length", "Body:1234567",
                "BodyEnd"}},
    {.name = "LengthNotANumberFails", .input = "HTTP/1.0 200 OK\r\nContent-Length: many\r\n\r\nxyz",
     .events = {kOk10, "Line:Content-Length: many {content-length=many}", "Error:Invalid Content-Length in response"}},
    {.name = "ChunkedInCapitals",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: CHUNKED {transfer-encoding=CHUNKED}", "HeaderEnd:chunked",
                "Body:Wikipedia", "BodyEnd"}},
    {.name = "ChunkedWithTrailingBlankIsChunked",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked \r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked  {transfer-encoding=chunked }", "HeaderEnd:chunked",
                "Body:abc", "BodyEnd"}},
    {.name = "ChunkedWinsOverLength",
     .input = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Content-Length: 2 {content-length=2}",
                "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked", "Body:abc",
                "BodyEnd"}},
    {.name = "BlankBeforeColonIsInvalid", .input = "HTTP/1.0 200 OK\r\nContent-Length : 3\r\n\r\nabcdef",
     .events = {kOk10, "Line:Content-Length : 3 !Invalid HTTP response"}},
    {.name = "TabBeforeColonIsInvalid", .input = "HTTP/1.0 200 OK\r\nX-A\t: 3\r\n\r\n",
     .events = {kOk10, "Line:X-A\t: 3 !Invalid HTTP response"}},
    {.name = "NoContentIgnoresItsLength", .input = "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello",
     .events = {"Begin+Line:HTTP/1.1 204 No Content [204]", "Line:Content-Length: 5 {content-length=5}", "HeaderEnd:none",
                "Surplus"}},
    {.name = "NotModifiedIgnoresItsLength", .input = "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n",
     .events = {"Begin+Line:HTTP/1.1 304 Not Modified [304]", "Line:Content-Length: 10 {content-length=10}",
                "HeaderEnd:none"}},
    {.name = "NotModifiedIgnoresChunks",
     .input = "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n",
     .events = {"Begin+Line:HTTP/1.1 304 Not Modified [304]",
                "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:none"}},
    {.name = "StatusBelowOneHundred", .input = "HTTP/1.1 099 OK\r\nContent-Length: 2\r\n\r\nok",
     .events = {"Begin+Line:HTTP/1.1 099 OK [99] !Invalid HTTP response"}},
    {.name = "StatusZero", .input = "HTTP/1.0 000 None\r\n\r\n",
     .events = {"Begin+Line:HTTP/1.0 000 None [0] !Invalid HTTP response"}},
    {.name = "LineWithoutColonIsOnlyALine", .input = "HTTP/1.0 200 OK\r\njunk line\r\nContent-Length: 1\r\n\r\nz",
     .events = {kOk10, "Line:junk line", "Line:Content-Length: 1 {content-length=1}", "HeaderEnd:length", "Body:z",
                "BodyEnd"}},
    {.name = "InterimContinueIsDropped",
     .input = "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     .events = {"Begin+Line:HTTP/1.1 100 Continue [100]", "Line:X-A: 1 {x-a=1}", "Interim",
                "Line:HTTP/1.1 200 OK [200]", "Line:Content-Length: 2 {content-length=2}", "HeaderEnd:length",
                "Body:ok", "BodyEnd"}},
    {.name = "EveryInterimStatusIsSkipped",
     .input = "HTTP/1.0 102 Processing\r\n\r\nHTTP/1.0 103 Hints\r\nLink: </a>\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
     .events = {"Begin+Line:HTTP/1.0 102 Processing [102]", "Interim", "Line:HTTP/1.0 103 Hints [103]",
                "Line:Link: </a> {link=</a>}", "Interim", "Line:HTTP/1.0 200 OK [200]",
                "Line:Content-Length: 2 {content-length=2}", "HeaderEnd:length", "Body:ok", "BodyEnd"}},
    {.name = "LineFeedOnlyLines", .input = "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc",
     .events = {kOk10, "Line:Content-Length: 3 {content-length=3}", "HeaderEnd:length", "Body:abc", "BodyEnd"}},
    {.name = "HeadHasNoBody", .input = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n",
     .events = {kOk10, "Line:Content-Length: 100 {content-length=100}", "HeaderEnd:none"}, .eof = true, .head = true},
    {.name = "HeaderlessHtmlPage", .input = "<html><body>\r\nhello</body></html>",
     .events = {"Headerless:<html><body>\r\n", "Body:hello</body></html>"}},
    {.name = "NotHttpFirstLine", .input = "ICY 200 OK\r\n\r\n", .events = {"Begin+Line:ICY 200 OK", "HeaderEnd:none"}},
    {.name = "StatusNotANumber", .input = "HTTP/1.0 2x0 Odd\r\nContent-Length: 2\r\n\r\nok",
     .events = {"Begin+Line:HTTP/1.0 2x0 Odd [?] !Invalid HTTP response"}},
    {.name = "BytesAfterTheResponseAreSurplus", .input = "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nzextra\r\nmore\n",
     .events = {kOk10, "Line:Content-Length: 1 {content-length=1}", "HeaderEnd:length", "Body:z", "BodyEnd",
                "Surplus"}},
    // Cut short by the end of input.
    {.name = "ClosedInsideTheHeader", .input = "HTTP/1.0 200 OK\r\nContent-Le", .events = {kOk10}, .eof = true,
     .head = false, .eofResult = "header cut"},
    {.name = "ClosedBeforeTheLength", .input = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcd",
     .events = {kOk10, "Line:Content-Length: 10 {content-length=10}", "HeaderEnd:length", "Body:abcd"}, .eof = true,
     .head = false, .eofResult = "body cut"},
    {.name = "ClosedInsideAChunk", .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nabc",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Body:abc"},
     .eof = true, .head = false, .eofResult = "body cut"},
    {.name = "ClosedBeforeAnyByte", .input = "", .events = {}, .eof = true, .head = false, .eofResult = ""},
    // Chunked bodies.
    {.name = "ChunksUpperAndLowerHex",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
              "A\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Body:0123456789abcdefghij", "BodyEnd"}},
    {.name = "ChunksWithLineFeedOnly", .input = "HTTP/1.0 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Body:abc", "BodyEnd"}},
    {.name = "ChunkTrailerEndsAtItsFirstLine",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nX-Trailer: 1\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Body:hi", "BodyEnd", "Surplus"}},
    {.name = "ChunkSizeWithLeadingZeros",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000000004\r\nabcd\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Body:abcd", "BodyEnd"}},
    {.name = "ChunkDataWithLineEnds",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n\r\n\r\n\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Body:\r\n\r\n", "BodyEnd"}},
    {.name = "LargestChunkSize", .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\nabc",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Body:abc"},
     .eof = true, .head = false, .eofResult = "body cut"},
    // Framing that cannot be trusted.
    {.name = "ChunkSizeNegative",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Error:Invalid chunk size in response"}},
    {.name = "ChunkSizeEmpty", .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nhello\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Error:Invalid chunk size in response"}},
    {.name = "ChunkSizeWithJunk",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5x\r\nhello\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Error:Invalid chunk size in response"}},
    {.name = "ChunkSizeWithBlanksAndExtension",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 ;a=b\r\nhello\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Body:hello", "BodyEnd"}},
    {.name = "ChunkLongerThanItsSize",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Body:hello", "Error:Invalid chunk end in response"}},
    {.name = "ChunkEndWithoutLineFeed",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\rX0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Body:hello", "Error:Invalid chunk end in response"}},
    {.name = "OtherTransferCoding",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: gzip, chunked {transfer-encoding=gzip, chunked}",
                "Error:unsupported transfer coding \"gzip, chunked\""}},
    {.name = "TransferCodingsOverTwoLines",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Transfer-Encoding: gzip {transfer-encoding=gzip}",
                "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}",
                "Error:unsupported transfer coding \"gzip, chunked\""}},
    {.name = "ConflictingLengths", .input = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
     .events = {kOk10, "Line:Content-Length: 5 {content-length=5}", "Line:Content-Length: 6 {content-length=6}",
                "Error:Conflicting Content-Length in response"}},
    {.name = "ConflictingLengthsInOneLine", .input = "HTTP/1.0 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!",
     .events = {kOk10, "Line:Content-Length: 5, 6 {content-length=5, 6}",
                "Error:Conflicting Content-Length in response"}},
    {.name = "RepeatedEqualLengths",
     .input = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 5, 5\r\n\r\nhello",
     .events = {kOk10, "Line:Content-Length: 5 {content-length=5}", "Line:Content-Length: 5, 5 {content-length=5, 5}",
                "HeaderEnd:length", "Body:hello", "BodyEnd"}},
    {.name = "InvalidLengthBesideChunks",
     .input = "HTTP/1.0 200 OK\r\nContent-Length: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     .events = {kOk10, "Line:Content-Length: x {content-length=x}", "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}",
                "HeaderEnd:chunked", "Body:abc", "BodyEnd"}},
    {.name = "InvalidLengthOnANoContent", .input = "HTTP/1.0 204 No Content\r\nContent-Length: x\r\n\r\n",
     .events = {"Begin+Line:HTTP/1.0 204 No Content [204]", "Line:Content-Length: x {content-length=x}",
                "HeaderEnd:none"}},
    {.name = "ChunkSizeTooLargeToHold",
     .input = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n123456789\r\nabc",
     .events = {kOk10, "Line:Transfer-Encoding: chunked {transfer-encoding=chunked}", "HeaderEnd:chunked",
                "Error:Invalid chunk size in response"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Responses, ResponseParserTest, ::testing::ValuesIn(kParserCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The head the parser hands over at the end of the header, the same however
// the bytes arrive.
struct HeadCase {
    const char* name;
    std::string input; // a whole header
    // Passed as the second argument to Start. The cases expect an HTTP/1.1 response to keep the
    // connection when this is set, an HTTP/1.0 response to close it anyway, and a Keep-Alive field
    // to keep it when this is not set.
    bool http11 = false;
    // -1 means no usable length was read. ChunksOverLength shows that a length is still reported
    // beside chunked framing.
    std::int64_t contentLength = -1;
    bool chunked = false;
    // The default is true, so only the cases where the connection stays open need to set this
    // field.
    bool closeAfter = true;
    // nullopt means no Location field was seen. EmptyLocationIsThere expects an empty string
    // instead, so the two are kept apart.
    std::optional<std::string> location = std::nullopt;
    std::optional<ContentRange> contentRange = std::nullopt;
    std::string entityTag = "";
    std::string lastModified = "";
};

// Names a failing head case by its name instead of printing the whole header.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

// Feeds a whole header in pieces and keeps a copy of Head() taken when HeaderEnd arrives. Fields
// from interim responses therefore do not show up, as InterimFieldsDoNotCount expects. An Error
// ends only the current drain. The result is nullopt if HeaderEnd never came.
std::optional<ResponseHead> HeadOf(const HeadCase& c, const std::vector<std::size_t>& cuts) {
    ResponseParser p;
    // Not a HEAD request. The second argument tells the parser about the request's HTTP version.
    p.Start(false, c.http11);
    std::optional<ResponseHead> head;
    std::size_t from = 0;
    auto feed = [&](std::size_t to) {
        p.Put(c.input.data() + from, to - from);
        from = to;
        for (ResponseEvent ev = p.Next(); ev.kind != ResponseEvent::NeedMore && ev.kind != ResponseEvent::Error;
             ev = p.Next()) {
            if (ev.kind == ResponseEvent::HeaderEnd)
                head = p.Head();
        }
    };
    for (std::size_t cut : cuts)
        feed(cut);
    feed(c.input.size());
    return head;
}

class ResponseHeadTest : public ::testing::TestWithParam<HeadCase> {};

// Every way of feeding the input is tried: whole, split once at each offset, and byte by byte.
// Each must hand over the same head.
TEST_P(ResponseHeadTest, HandsOverTheFactsAtTheEndOfTheHeader) {
    const HeadCase& c = GetParam();
    std::vector<std::vector<std::size_t>> feeds = {{}};
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.input.size(); ++i) {
        every.push_back(i);
        feeds.push_back({i});
    }
    feeds.push_back(every);
    for (const auto& cuts : feeds) {
        const std::optional<ResponseHead> head = HeadOf(c, cuts);
        // ASSERT stops the test at the first feeding pattern that never reaches HeaderEnd, because
        // the field checks would otherwise dereference an empty optional.
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head->contentLength, c.contentLength);
        EXPECT_EQ(head->chunked, c.chunked);
        EXPECT_EQ(head->closeAfter, c.closeAfter);
        EXPECT_EQ(head->location, c.location);
        EXPECT_EQ(head->contentRange, c.contentRange);
        EXPECT_EQ(head->entityTag, c.entityTag);
        EXPECT_EQ(head->lastModified, c.lastModified);
    }
}

// clang-format off
const HeadCase kHeadCases[] = {
    {.name = "Length", .input = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", .contentLength = 5},
    {.name = "RepeatedEqualLengthsAreOne", .input = "HTTP/1.0 200 OK\r\nContent-Length: 5, 5\r\n\r\n",
     .contentLength = 5},
    {.name = "LengthInLowerCaseWithoutBlank", .input = "HTTP/1.0 200 OK\r\ncontent-length:7\r\n\r\n",
     .contentLength = 7},
    {.name = "ChunksOverLength",
     .input = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", .http11 = true,
     .contentLength = 3, .chunked = true, .closeAfter = false},
    {.name = "Http11KeepsTheConnection", .input = "HTTP/1.1 200 OK\r\n\r\n", .http11 = true, .closeAfter = false},
    {.name = "Http10ServerCloses", .input = "HTTP/1.0 200 OK\r\n\r\n", .http11 = true},
    {.name = "Http10RequestKeptAliveOnRequest", .input = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\n\r\n",
     .closeAfter = false},
    {.name = "ConnectionClose", .input = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", .http11 = true},
    {.name = "LastLocationCounts",
     .input = "HTTP/1.0 302 Found\r\nLocation: /a\r\nLocation: /b\r\n\r\n", .location = "/b"},
    {.name = "EmptyLocationIsThere", .input = "HTTP/1.0 302 Found\r\nLocation:\r\n\r\n", .location = ""},
    {.name = "PartialContent",
     .input = "HTTP/1.1 206 Partial\r\nContent-Range: bytes 100-199/1000\r\nContent-Length: 100\r\n\r\n",
     .contentLength = 100, .contentRange = ContentRange{.satisfied = true, .first = 100, .last = 199, .complete = 1000}},
    {.name = "RangeNotSatisfiable",
     .input = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nContent-Length: 0\r\n\r\n",
     .contentLength = 0, .contentRange = ContentRange{.complete = 1000}},
    {.name = "UnreadableRange", .input = "HTTP/1.1 206 Partial\r\nContent-Range: bytes 5-/*\r\n\r\n"},
    {.name = "Validators",
     .input = "HTTP/1.1 200 OK\r\nETag: W/\"x y\"  \r\nLast-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n\r\n",
     .entityTag = "W/\"x y\"", .lastModified = "Tue, 15 Nov 1994 12:45:26 GMT"},
    {.name = "InterimFieldsDoNotCount",
     .input = "HTTP/1.1 100 Continue\r\nETag: \"a\"\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n",
     .contentLength = 2},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Heads, ResponseHeadTest, ::testing::ValuesIn(kHeadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// After the status line, an X-Big field line that never ends is fed in 64 KiB blocks. Within 20
// blocks, 1,280 KiB in all, the parser must give up with kTextHeaderTooLarge instead of buffering
// without end while it waits for a line feed.
TEST(ResponseParserLimitsTest, AnEndlessHeaderLineFails) {
    ResponseParser p;
    p.Start(false);
    const std::string start = "HTTP/1.0 200 OK\r\nX-Big: ";
    p.Put(start.data(), start.size());
    // The status line is complete and is reported at once. The unfinished field line then asks for
    // more.
    EXPECT_EQ(p.Next().kind, ResponseEvent::HeaderLine);
    EXPECT_EQ(p.Next().kind, ResponseEvent::NeedMore);
    const std::string block(64 * 1024, 'a');
    // ev must start with kind NeedMore for the loop to run at all. The loop ends as soon as any
    // other event appears.
    ResponseEvent ev;
    for (int i = 0; i < 20 && ev.kind == ResponseEvent::NeedMore; ++i) {
        p.Put(block.data(), block.size());
        ev = p.Next();
    }
    EXPECT_EQ(ev.kind, ResponseEvent::Error);
    EXPECT_EQ(ev.error, ResponseParser::kTextHeaderTooLarge);
}

// With no Start call the parser is outside any response. Each 64 KiB block comes back as one
// Surplus event of the full block size, and Pending stays 0, so 1,280 KiB of such input never
// builds up in the buffer.
TEST(ResponseParserLimitsTest, BytesOutsideAResponseAreReportedAndNotKept) {
    ResponseParser p;
    const std::string block(64 * 1024, 'a');
    for (int i = 0; i < 20; ++i) {
        p.Put(block.data(), block.size());
        const ResponseEvent ev = p.Next();
        EXPECT_EQ(ev.kind, ResponseEvent::Surplus);
        EXPECT_EQ(ev.size, block.size());
        EXPECT_EQ(p.Pending(), 0u);
    }
}

// Prepare exposes free space inside the parser's buffer, at least kMinFreeSpace bytes, and Commit
// states how many of those bytes were written. Bytes written this way are parsed just like bytes
// given to Put.
TEST(ResponseParserBufferTest, PrepareLeavesRoomAndBodyBytesStayInPlace) {
    ResponseParser p;
    p.Start(false);
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    std::span<char> space = p.Prepare();
    // The copy below relies on this space holding the header's 19 bytes.
    ASSERT_GE(space.size(), ResponseParser::kMinFreeSpace);
    std::copy(head.begin(), head.end(), space.begin());
    p.Commit(head.size());
    EXPECT_EQ(p.Next().kind, ResponseEvent::HeaderLine);
    EXPECT_EQ(p.Next().kind, ResponseEvent::HeaderEnd);
    // A second Prepare after HeaderEnd gives the place the body bytes go. The check below expects
    // the Body event to point at that exact spot, which shows the body is not copied out.
    space = p.Prepare();
    std::fill_n(space.begin(), 10, 'x');
    p.Commit(10);
    const ResponseEvent ev = p.Next();
    ASSERT_EQ(ev.kind, ResponseEvent::Body);
    EXPECT_EQ(ev.data, space.data()); // delivered straight out of the buffer
    EXPECT_EQ(ev.size, 10u);
    // BodyCount is compared with a signed 10 and counts the body bytes delivered so far.
    EXPECT_EQ(p.BodyCount(), 10);
}

} // namespace
} // namespace clipvane
