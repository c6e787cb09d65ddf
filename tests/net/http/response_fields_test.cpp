/*
 * Tests the small helpers that read an HTTP response piece by piece: finding a line end, reading
 * the status line, splitting a header field, reading Content-Length and Content-Range values,
 * deciding whether a response has a body, and reading the Connection directive. Each test feeds
 * fixed strings and compares the result with the expected value written beside it. Many of the
 * inputs are malformed, and the expected answer for them is -1, nullopt, a false flag or an empty
 * status.
 */
#include "net/http/response_fields.h"

#include <gtest/gtest.h>

#include <optional>

namespace clipvane {
namespace {

// FindLineFeed gives the index of the '\n' itself. In "HTTP/1.0 200 OK\r\n" the text takes indexes
// 0 to 14, '\r' is at 15 and '\n' at 16, and LineBefore then cuts the '\r'.
TEST(LineSplitTest, FindsTheLineAndDropsOneCarriageReturn) {
    const std::string crlf = "HTTP/1.0 200 OK\r\nrest";
    const auto lf = FindLineFeed(crlf.data(), crlf.size());
    ASSERT_EQ(lf, 16u);
    EXPECT_EQ(LineBefore(crlf.data(), lf), "HTTP/1.0 200 OK");

    const std::string lfOnly = "A: b\nx";
    EXPECT_EQ(LineBefore(lfOnly.data(), FindLineFeed(lfOnly.data(), lfOnly.size())), "A: b");

    // Only one carriage return before the line feed is dropped, so the second-to-last '\r' stays
    // in the line.
    const std::string twoCr = "A\r\r\n";
    EXPECT_EQ(LineBefore(twoCr.data(), FindLineFeed(twoCr.data(), twoCr.size())), "A\r");

    // With no line feed the result is npos, which a caller must check before passing it to
    // LineBefore.
    const std::string none = "no line end";
    EXPECT_EQ(FindLineFeed(none.data(), none.size()), std::string::npos);
}

// When isHttp is false the test returns right after that check, so the other fields of such a case
// are never compared.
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
    // A negative expected status means the code must be absent. Otherwise value_or(-2) turns an
    // absent code into a failed comparison instead of a bad_optional_access throw.
    if (c.status < 0)
        EXPECT_FALSE(s.status.has_value());
    else
        EXPECT_EQ(s.status.value_or(-2), c.status);
    EXPECT_EQ(s.reason, c.reason);
}

// Any line starting with "HTTP/1.0" or "HTTP/1.1" counts as HTTP. The status is read only when
// exactly three digits follow one or more blanks after the version; otherwise the status and
// reason are both empty. "HTTP/2" and lower case are not recognised.
const StatusCase kStatusCases[] = {
    {"Ok10", "HTTP/1.0 200 OK", true, "1.0", 200, "OK"},
    {"Ok11", "HTTP/1.1 302 Found", true, "1.1", 302, "Found"},
    {"ReasonWithBlanks", "HTTP/1.1 404 Not Found Here", true, "1.1", 404, "Not Found Here"},
    {"NoReason", "HTTP/1.1 204", true, "1.1", 204, ""},
    {"ExtraBlanksBeforeCode", "HTTP/1.0   500 Boom", true, "1.0", 500, "Boom"},
    {"CodeNotANumber", "HTTP/1.1 2x0 Odd", true, "1.1", -1, ""},
    {"FourDigits", "HTTP/1.1 2000 OK", true, "1.1", -1, ""},
    {"TwoDigits", "HTTP/1.1 20 OK", true, "1.1", -1, ""},
    {"JunkBeforeTheCode", "HTTP/1.1 x200 OK", true, "1.1", -1, ""},
    {"NoBlankBeforeTheCode", "HTTP/1.1200 OK", true, "1.1", -1, ""},
    {"NoCodeAtAll", "HTTP/1.1 ", true, "1.1", -1, ""},
    {"Http2NotRecognised", "HTTP/2 200 OK", false, "", 0, ""},
    {"LowerCaseNotRecognised", "http/1.1 200 OK", false, "", 0, ""},
    {"Html", "<HTML>", false, "", 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Lines, StatusLineTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The name is everything before the first colon, lower-cased. Only spaces after the colon are
// skipped: a tab stays in the value, and later colons belong to the value.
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

// Blanks around the number are trimmed and a leading plus is accepted. A minus sign, trailing
// junk, empty text or a value too big for int64 all give -1. 5368709120 checks that values above
// 32 bits survive.
TEST(ContentLengthTest, ReadsTrimmedNumbersOrGivesMinusOne) {
    const struct {
        std::string value;
        std::int64_t expected;
    } cases[] = {
        {.value = "42", .expected = 42},
        {.value = "  42  ", .expected = 42},
        {.value = "0", .expected = 0},
        {.value = "5368709120", .expected = 5368709120LL},
        {.value = "", .expected = -1},
        {.value = "abc", .expected = -1},
        {.value = "12abc", .expected = -1},
        {.value = "-5", .expected = -1},
        {.value = "99999999999999999999999", .expected = -1},
        {.value = "+7", .expected = 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseContentLength(c.value), c.expected) << "'" << c.value << "'";
}

TEST(ContentRangeTest, ReadsBytesRangesOrNothing) {
    const struct {
        std::string value;
        std::optional<ContentRange> expected;
    } cases[] = {
        {"bytes 100-199/1000", ContentRange{.satisfied = true, .first = 100, .last = 199, .complete = 1000}},
        {"bytes 0-0/1", ContentRange{.satisfied = true, .first = 0, .last = 0, .complete = 1}},
        {"bytes 5-9/*", ContentRange{.satisfied = true, .first = 5, .last = 9, .complete = -1}},
        {"Bytes 5-9/10 ", ContentRange{.satisfied = true, .first = 5, .last = 9, .complete = 10}},
        {"bytes */1000", ContentRange{.complete = 1000}},
        {"bytes 5-/*", std::nullopt},
        {"bytes 9-5/10", std::nullopt},  // last before first
        {"bytes 5-10/10", std::nullopt}, // last not below the complete length
        {"bytes */*", std::nullopt},
        {"bytes", std::nullopt},
        {"items 1-2/3", std::nullopt},
        {"bytes -1-2/3", std::nullopt},
        {"bytes 1-2/3x", std::nullopt},
        {"bytes 1-99999999999999999999/*", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseContentRange(c.value), c.expected) << c.value;
}

// With no length (-1) and no transfer coding, the statuses 1xx, 204, 301, 302, 304, 401 and 407
// expect no body, while 303 and 307 do. A length of 0 or a HEAD request means no body even for
// 200. A chunked coding or a positive length lets a 302 carry one.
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

// The value is trimmed and compared without regard to case. Any other token, such as upgrade,
// leaves the connection state Unchanged.
TEST(ConnectionDirectiveTest, CloseKeepAliveOrNothing) {
    EXPECT_EQ(ParseConnectionDirective(" Close "), ConnectionDirective::Close);
    EXPECT_EQ(ParseConnectionDirective("keep-alive"), ConnectionDirective::KeepAlive);
    EXPECT_EQ(ParseConnectionDirective("Keep-Alive"), ConnectionDirective::KeepAlive);
    EXPECT_EQ(ParseConnectionDirective("upgrade"), ConnectionDirective::Unchanged);
}

} // namespace
} // namespace clipvane
