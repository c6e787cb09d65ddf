/*
 * Checks the ASCII text helpers: case folding, case-insensitive search and comparison, trimming of
 * blanks and control bytes, trimming of a chosen byte set, and hex digit decoding. Every case
 * shows that bytes outside the ASCII letters or the named sets pass through unchanged. The
 * TrimOnly cases run as a named table, and each row also checks that the result is a view lying
 * inside the input string.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace clipvane {
namespace {

TEST(TextTest, CaseFoldingTouchesOnlyAsciiLetters) {
    // "é" in UTF-8 is C3 A9; neither byte may change.
    EXPECT_EQ(UpperAscii("abc\xC3\xA9z1"), "ABC\xC3\xA9Z1");
    EXPECT_EQ(LowerAscii("ABC\xC3\x89Z"), "abc\xC3\x89z");
    EXPECT_TRUE(EqualsNoCase("WaTcH", "watch"));
    // The two strings differ only in their second byte, A9 against 89, and folding never touches
    // bytes above 0x7F, so they stay unequal.
    EXPECT_FALSE(EqualsNoCase("\xC3\xA9", "\xC3\x89"));
}

TEST(TextTest, FindNoCaseReportsFirstOccurrence) {
    EXPECT_EQ(FindNoCase("xx.COM yy.com", ".com"), 2u);
    // Starting at 3 skips the match at 2, and the next one is reported as 9, counted from the
    // start of the text rather than from the start offset.
    EXPECT_EQ(FindNoCase("xx.COM yy.com", ".com", 3), 9u);
    // A needle longer than the text yields npos rather than a partial match.
    EXPECT_EQ(FindNoCase("abc", "abcd"), std::string::npos);
    // A start offset past the end gives npos instead of failing.
    EXPECT_EQ(FindNoCase("abc", "x", 10), std::string::npos);
    EXPECT_TRUE(StartsWithNoCase("HTTP://v", "http://"));
    EXPECT_FALSE(StartsWithNoCase("htt", "http"));
}

TEST(TextTest, TrimDropsBlanksAndControlsOnly) {
    // The length 13 takes the written NUL and also the literal's terminator, so the text ends in
    // two NULs. Tab, CR, LF, space, 0x01, 0x1F and NUL are all cut from the ends, while the inner
    // blanks stay.
    EXPECT_EQ(TrimControl(std::string("\t\r\n \x01 a b \x1f\0", 13)), "a b");
    EXPECT_EQ(TrimControl("   "), "");
    // Bytes above 0x7F do not count as blanks or controls here, so the leading C2 A0 pair is kept.
    EXPECT_EQ(TrimControl("\xC2\xA0x"), "\xC2\xA0x");
}

struct TrimOnlyCase {
    const char* name;
    std::string text;
    std::string bytes;
    std::string expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const TrimOnlyCase& row, std::ostream* os) { *os << row.name; }

class TrimOnlyTest : public ::testing::TestWithParam<TrimOnlyCase> {};

TEST_P(TrimOnlyTest, DropsTheGivenBytesAtEitherEnd) {
    const TrimOnlyCase& c = GetParam();
    const std::string_view trimmed = TrimOnly(c.text, c.bytes);
    EXPECT_EQ(trimmed, c.expected);
    // A view into the text, not a copy.
    EXPECT_GE(trimmed.data(), c.text.data());
    EXPECT_LE(trimmed.data() + trimmed.size(), c.text.data() + c.text.size());
}

// The last argument names each generated test after the row's name field, so every row needs a
// distinct name that is a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Table, TrimOnlyTest,
    ::testing::Values(TrimOnlyCase{"SpaceAndTab", "\t a b \t", std::string(kSpaceAndTab), "a b"},
                      TrimOnlyCase{"OtherControlsStay", "\n a\r", std::string(kSpaceAndTab), "\n a\r"},
                      TrimOnlyCase{"SpaceOnlyKeepsTab", " \ta\t ", " ", "\ta\t"},
                      TrimOnlyCase{"NothingLeft", " \t \t", std::string(kSpaceAndTab), ""},
                      TrimOnlyCase{"Empty", "", std::string(kSpaceAndTab), ""},
                      TrimOnlyCase{"NoBytesTrimsNothing", " a ", "", " a "},
                      TrimOnlyCase{"NulIsAByteLikeAnyOther", std::string("\0a\0", 3), std::string("\0", 1), "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextTest, HexDigitValueTakesEitherLetterCase) {
    const std::string digits = "0123456789abcdef";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(HexDigitValue(digits[i]), static_cast<int>(i)) << digits[i];
        // toupper leaves digits unchanged, so digits are checked twice and only the six letters
        // are truly tested in upper case.
        EXPECT_EQ(HexDigitValue(static_cast<char>(std::toupper(digits[i]))), static_cast<int>(i)) << digits[i];
    }
    // The rejected characters sit next to the accepted ranges: '/' and ':' around 0-9, and '@' and
    // '`' just before A and a. NUL and 0xFF are rejected too.
    for (char c : {'g', 'G', 'x', ' ', '/', ':', '@', '`', '\0', '\xff'})
        EXPECT_EQ(HexDigitValue(c), -1) << int(c);
}

} // namespace
} // namespace clipvane
