#include "net/http/response_fields.h"

#include "net/http/chunk_decoder.h"

#include <gtest/gtest.h>

namespace clipvane {
namespace {

TEST(LineSplitTest, FindsTheLineAndDropsOneCarriageReturn) {
    const std::string crlf = "HTTP/1.0 200 OK\r\nrest";
    const auto lf = FindLineFeed(crlf.data(), crlf.size());
    ASSERT_EQ(lf, 16u);
    EXPECT_EQ(LineBefore(crlf.data(), lf), "HTTP/1.0 200 OK");

    const std::string lfOnly = "A: b\nx";
    EXPECT_EQ(LineBefore(lfOnly.data(), FindLineFeed(lfOnly.data(), lfOnly.size())), "A: b");

    const std::string twoCr = "A\r\r\n";
    EXPECT_EQ(LineBefore(twoCr.data(), FindLineFeed(twoCr.data(), twoCr.size())), "A\r");

    const std::string none = "no line end";
    EXPECT_EQ(FindLineFeed(none.data(), none.size()), std::string::npos);
}

struct StatusCase {
    const char* name;
    const char* line;
    bool isHttp;
    const char* version;
    int status; // -1: not a number
    const char* reason;
};

class StatusLineTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLineTest, Parses) {
    const auto& c = GetParam();
    const StatusLine s = ParseStatusLine(c.line);
    EXPECT_EQ(s.isHttp, c.isHttp);
    if (!c.isHttp)
        return;
    EXPECT_EQ(s.version, c.version);
    if (c.status < 0)
        EXPECT_FALSE(s.status.has_value());
    else
        EXPECT_EQ(s.status.value_or(-2), c.status);
    EXPECT_EQ(s.reason, c.reason);
}

const StatusCase kStatusCases[] = {
    {"Ok10", "HTTP/1.0 200 OK", true, "1.0", 200, "OK"},
    {"Ok11", "HTTP/1.1 302 Found", true, "1.1", 302, "Found"},
    {"ReasonWithBlanks", "HTTP/1.1 404 Not Found Here", true, "1.1", 404, "Not Found Here"},
    {"NoReason", "HTTP/1.1 204", true, "1.1", 204, ""},
    {"ExtraBlanksBeforeCode", "HTTP/1.0   500 Boom", true, "1.0", 500, "Boom"},
    {"CodeNotANumber", "HTTP/1.1 2x0 Odd", true, "1.1", -1, "Odd"},
    {"NoCodeAtAll", "HTTP/1.1 ", true, "1.1", -1, ""},
    {"Http2NotRecognised", "HTTP/2 200 OK", false, "", 0, ""},
    {"LowerCaseNotRecognised", "http/1.1 200 OK", false, "", 0, ""},
    {"Html", "<HTML>", false, "", 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Lines, StatusLineTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderFieldTest, NameIsLowerCasedAndValueSkipsLeadingBlanks) {
    const struct {
        std::string line, name, value;
    } cases[] = {
        {"Content-Length: 42", "content-length", "42"},
        {"Location:/x", "location", "/x"},
        {"X:    padded", "x", "padded"},
        {"X:   ", "x", " "}, // the line's last character is never skipped
        {"X:", "x", ""},
        {"Content-Length : 5", "content-length ", "5"}, // blank before the colon stays in the name
        {"A: b: c", "a", "b: c"},
        {"Tab:\tvalue", "tab", "\tvalue"},
    };
    for (const auto& c : cases) {
        auto f = ParseHeaderField(c.line);
        ASSERT_TRUE(f.has_value()) << c.line;
        EXPECT_EQ(f->name, c.name) << c.line;
        EXPECT_EQ(f->value, c.value) << c.line;
    }
    EXPECT_FALSE(ParseHeaderField("no colon here").has_value());
}

TEST(ContentLengthTest, ReadsTrimmedNumbersOrGivesMinusOne) {
    const struct {
        std::string value;
        std::int64_t expected;
    } cases[] = {
        {"42", 42},       {"  42  ", 42},     {"0", 0},
        {"5368709120", 5368709120LL},          {"", -1},
        {"abc", -1},      {"12abc", -1},      {"-5", -1},
        {"99999999999999999999999", -1},      {"+7", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseContentLength(c.value), c.expected) << "'" << c.value << "'";
}

TEST(ContentRangeTest, SplitsBeginAndEnd) {
    auto r = ParseContentRange("bytes 100-199/1000");
    EXPECT_EQ(r.begin, "100");
    EXPECT_EQ(r.end, "199");
    r = ParseContentRange("bytes 5-/*");
    EXPECT_EQ(r.begin, "5");
    EXPECT_EQ(r.end, "");
    r = ParseContentRange("bytes");
    EXPECT_EQ(r.begin, "");
    EXPECT_EQ(r.end, "");
}

TEST(NoBodyRuleTest, MatchesTheStatusList) {
    for (int status : {100, 101, 199, 204, 301, 302, 304, 401, 407})
        EXPECT_TRUE(ExpectsNoBody(-1, false, "", status)) << status;
    for (int status : {200, 303, 307, 400, 404, 500})
        EXPECT_FALSE(ExpectsNoBody(-1, false, "", status)) << status;
    EXPECT_TRUE(ExpectsNoBody(0, false, "", 200));
    EXPECT_TRUE(ExpectsNoBody(100, true, "", 200)); // HEAD
    EXPECT_FALSE(ExpectsNoBody(-1, false, "chunked", 302));
    EXPECT_FALSE(ExpectsNoBody(10, false, "", 302));
}

TEST(ConnectionDirectiveTest, CloseKeepAliveOrNothing) {
    EXPECT_EQ(ConnectionDirective(" Close "), 1);
    EXPECT_EQ(ConnectionDirective("keep-alive"), 0);
    EXPECT_EQ(ConnectionDirective("Keep-Alive"), 0);
    EXPECT_EQ(ConnectionDirective("upgrade"), -1);
}

// ---------------------------------------------------------------- chunk decoder

struct ChunkCase {
    const char* name;
    std::string input;
    std::string data;   // decoded bytes
    bool done;
    std::size_t used;   // bytes consumed of the whole input (fed at once)
};

struct DecodeResult {
    std::string data;
    bool done = false;
    bool failed = false;
    std::size_t used = 0;
};

DecodeResult Decode(const std::string& input, const std::vector<std::size_t>& cuts) {
    DecodeResult r;
    ChunkDecoder d;
    std::size_t from = 0;
    auto feed = [&](std::size_t to) {
        if (d.Done() || d.Failed())
            return;
        r.used += d.Feed(input.data() + from, to - from,
                         [&](const char* p, std::size_t n) {
                             EXPECT_GT(n, 0u);
                             r.data.append(p, n);
                         });
        from = to;
    };
    for (std::size_t cut : cuts)
        feed(cut);
    feed(input.size());
    r.done = d.Done();
    r.failed = d.Failed();
    return r;
}

class ChunkDecoderTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkDecoderTest, AllAtOnceByteByByteAndSplitAtEveryOffset) {
    const auto& c = GetParam();
    const DecodeResult whole = Decode(c.input, {});
    EXPECT_EQ(whole.data, c.data);
    EXPECT_EQ(whole.done, c.done);
    EXPECT_EQ(whole.used, c.used);

    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.input.size(); ++i)
        every.push_back(i);
    const DecodeResult bytes = Decode(c.input, every);
    EXPECT_EQ(bytes.data, c.data);
    EXPECT_EQ(bytes.done, c.done);
    EXPECT_EQ(bytes.used, c.used);

    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
        const DecodeResult split = Decode(c.input, {cut});
        EXPECT_EQ(split.data, c.data) << "split at " << cut;
        EXPECT_EQ(split.done, c.done) << "split at " << cut;
        EXPECT_EQ(split.used, c.used) << "split at " << cut;
    }
}

const ChunkCase kChunkCases[] = {
    {"FourFiveAndExtension", "4\r\nWiki\r\n5;name=value\r\npedia\r\n0\r\n\r\n", "Wikipedia", true, 35},
    {"UpperAndLowerHex", "A\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n\r\n", "0123456789abcdefghij", true, 35},
    {"LfOnlyLines", "3\nabc\n0\n\n", "abc", true, 9},
    {"TrailerEndsAtFirstLine", "2\r\nhi\r\n0\r\nX-Trailer: 1\r\n\r\n", "hi", true, 24},
    {"StopsAfterTheEnd", "1\r\nz\r\n0\r\n\r\nNEXT", "z", true, 11},
    {"Unfinished", "5\r\nabc", "abc", false, 6},
    {"LeadingZerosAreNotDigitsThatCount", "000000000004\r\nabcd\r\n0\r\n\r\n", "abcd", true, 25},
    {"DataWithLineEnds", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n", true, 14},
};

INSTANTIATE_TEST_SUITE_P(Bodies, ChunkDecoderTest, ::testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkDecoderLimitsTest, ASizeTooLargeToHoldFails) {
    const DecodeResult r = Decode("123456789\r\nabc", {});
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.data, "");
    const DecodeResult ok = Decode("FFFFFFFF\r\nabc", {});
    EXPECT_FALSE(ok.failed);
    EXPECT_EQ(ok.data, "abc");
}

} // namespace
} // namespace clipvane
