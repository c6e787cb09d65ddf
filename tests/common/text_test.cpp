#include "common/text.h"

#include <gtest/gtest.h>

namespace clipvane {
namespace {

TEST(TextTest, CaseFoldingTouchesOnlyAsciiLetters) {
    // "é" in UTF-8 is C3 A9; neither byte may change.
    EXPECT_EQ(UpperAscii("abc\xC3\xA9z1"), "ABC\xC3\xA9Z1");
    EXPECT_EQ(LowerAscii("ABC\xC3\x89Z"), "abc\xC3\x89z");
    EXPECT_TRUE(EqualsNoCase("WaTcH", "watch"));
    EXPECT_FALSE(EqualsNoCase("\xC3\xA9", "\xC3\x89"));
}

TEST(TextTest, FindNoCaseReportsFirstOccurrence) {
    EXPECT_EQ(FindNoCase("xx.COM yy.com", ".com"), 2u);
    EXPECT_EQ(FindNoCase("xx.COM yy.com", ".com", 3), 9u);
    EXPECT_EQ(FindNoCase("abc", "abcd"), std::string::npos);
    EXPECT_EQ(FindNoCase("abc", "x", 10), std::string::npos);
    EXPECT_TRUE(StartsWithNoCase("HTTP://v", "http://"));
    EXPECT_FALSE(StartsWithNoCase("htt", "http"));
}

TEST(TextTest, TrimDropsBlanksAndControlsOnly) {
    EXPECT_EQ(TrimControl(std::string("\t\r\n \x01 a b \x1f\0", 13)), "a b");
    EXPECT_EQ(TrimControl("   "), "");
    EXPECT_EQ(TrimControl("\xC2\xA0x"), "\xC2\xA0x");
}

} // namespace
} // namespace clipvane
