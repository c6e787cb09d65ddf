/*
 * Tests how clipboard or pasted text becomes a list of new video addresses. ExtractNewUrls splits
 * the text on line feeds and drops one carriage return before each. It skips empty lines,
 * non-video lines and lines holding control or hidden characters, and it leaves out entries
 * already in a FoldedEntrySet, which compares strings after ASCII-only case folding.
 * ReadClipboardText trims the whole text, refuses everything when the text starts with the
 * stream-cache prefix, and also accepts direct media addresses. ReadPastedText adds one rule on
 * top: the whole text may be a single page address. The scale tests check that the results stay
 * exact for very large inputs.
 */
#include "common/site_constants.h"
#include "common/url_intake.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace clipvane {
namespace {

using Lines = std::vector<std::string>;

const std::string kA = "http://www.youtube.com/watch?v=aaaaaaaaaaa";
// Equal to kA after ASCII folding, so the rows treat it as a repeat of kA.
const std::string kAUpper = "HTTP://WWW.YOUTUBE.COM/WATCH?V=AAAAAAAAAAA";
const std::string kB = "http://www.youtube.com/watch?v=bbbbbbbbbbb";
// An address on the third video site, used where a second kind of valid line is needed.
const std::string kC = "http://video.google.com/videoplay?docid=123";

// One row: the text, the entries already listed, and the addresses ExtractNewUrls must return, in
// text order and keeping the first spelling seen.
struct ExtractCase {
    const char* name;
    std::string text;
    Lines listed;
    Lines expected;
};

// gtest prints a failing parameter row through this operator, so reports show the row's name
// instead of long address bytes.
std::ostream& operator<<(std::ostream& os, const ExtractCase& c) { return os << c.name; }

class ExtractNewUrlsTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractNewUrlsTest, TakesNewVideoLinesInTextOrder) {
    const ExtractCase& c = GetParam();
    // The listed entries go into a FoldedEntrySet, so a text line counts as known if it matches a
    // listed entry after ASCII folding. Blanks and bytes above 0x7F must still match exactly.
    EXPECT_EQ(ExtractNewUrls(c.text, FoldedEntrySet(c.listed)), c.expected);
}

// clang-format off
const ExtractCase kExtractCases[] = {
    {.name = "LineFeeds", .text = kA + "\n" + kB + "\n" + kC, .listed = {}, .expected = {kA, kB, kC}},
    {.name = "CarriageReturnLineFeeds", .text = kA + "\r\n" + kB + "\r\n", .listed = {}, .expected = {kA, kB}},
    {.name = "OnlyOneCarriageReturnDroppedTheOtherRefuses", .text = kA + "\r\r\n" + kB, .listed = {}, .expected = {kB}},
    {.name = "LoneLineTakenWhole", .text = kA, .listed = {}, .expected = {kA}},
    {.name = "LastLineTakenWithoutChangeSoItsReturnRefusesIt", .text = kB + "\n" + kA + "\r", .listed = {},
     .expected = {kB}},
    {.name = "CarriageReturnAloneDoesNotEndALine", .text = kA + "\r" + kB, .listed = {}, .expected = {}},
    {.name = "EmptyLinesSkipped", .text = "\n\n" + kA + "\n\r\n\n" + kB + "\n\n", .listed = {}, .expected = {kA, kB}},
    {.name = "EmptyText", .text = "", .listed = {}, .expected = {}},
    {.name = "OnlyLineFeeds", .text = "\n\r\n\n", .listed = {}, .expected = {}},
    {.name = "NonVideoLinesDropped", .text = "hello\n" + kA + "\nhttp://www.youtube.com/user/x\nC:\\v\\a.flv",
     .listed = {}, .expected = {kA}},
    {.name = "RepeatInTextDifferentCaseKeepsFirstSpelling", .text = kA + "\nnot a video\n" + kAUpper, .listed = {},
     .expected = {kA}},
    {.name = "RepeatAgainstListDifferentCase", .text = kA + "\n" + kB, .listed = {kAUpper}, .expected = {kB}},
    {.name = "EverythingAlreadyListed", .text = kA + "\n" + kB, .listed = {kB, kA}, .expected = {}},
    {.name = "ListedEntriesNeedNotBeAddresses", .text = kA, .listed = {"C:\\videos\\clip.flv"}, .expected = {kA}},
    {.name = "OnlyAsciiLettersFold",
     .text = "http://www.youtube.com/watch?v=\xC3\xA9\n"
             "http://www.youtube.com/watch?v=\xC3\x89\n"
             "HTTP://WWW.YOUTUBE.COM/WATCH?V=\xC3\xA9",
     .listed = {}, .expected = {"http://www.youtube.com/watch?v=\xC3\xA9", "http://www.youtube.com/watch?v=\xC3\x89"}},
    {.name = "BlanksInsideLinesKept", .text = "  " + kA + " \n" + kA + "\n\t" + kB, .listed = {},
     .expected = {"  " + kA + " ", kA}},
    {.name = "BlankSpellingDiffersFromListed", .text = " " + kA, .listed = {kA}, .expected = {" " + kA}},
    {.name = "ControlCharactersRefuseTheLine",
     .text = std::string("http://youtube.com/watch\0x", 26) + "\n" + kA + "\x1B[2J\n" + kB + "\x7F\n" + kC,
     .listed = {}, .expected = {kC}},
    // Characters that look like nothing or like a blank: every such line is refused.
    {.name = "HiddenCharactersRefused",
     .text = kA + "\xC2\x85\n" +                                   // C1 control NEL
             "http://cdn.example.com/a\xE2\x80\xA8.mp4\n" +       // line separator
             "http://cdn.example.com/b\xE2\x80\xA9.mp4\n" +       // paragraph separator
             "http://cdn.example.com/c\xE2\x80\x8B.mp4\n" +       // zero-width space
             "http://cdn.example.com/d\xE2\x80\x8D.mp4\n" +       // zero-width joiner
             "http://cdn.example.com/e\xE2\x81\xA0.mp4\n" +       // word joiner
             "\xEF\xBB\xBF" + kB + "\n" +                           // byte order mark
             "http://cdn.example.com/f\xC2\xA0g.mp4\n" +           // no-break space
             "http://www.youtube.com/watch?v=\xE2\x80\xAFx\n" +   // narrow no-break space
             "http://cdn.example.com/ok-\xC3\xA9\xE2\x80\x90.mp4", // é and a hyphen: visible
     .listed = {}, .expected = {"http://cdn.example.com/ok-\xC3\xA9\xE2\x80\x90.mp4"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Lines, ExtractNewUrlsTest, ::testing::ValuesIn(kExtractCases),
                         [](const auto& info) { return std::string(info.param.name); });

// streamCache is true when the text was refused as a whole because it began with the stream-cache
// prefix. expected is then empty, even if later lines are video addresses.
struct ClipboardCase {
    const char* name;
    std::string text;
    Lines listed;
    bool streamCache;
    Lines expected;
};

// Prints only the row name in failure reports.
std::ostream& operator<<(std::ostream& os, const ClipboardCase& c) { return os << c.name; }

class ReadClipboardTextTest : public ::testing::TestWithParam<ClipboardCase> {};

TEST_P(ReadClipboardTextTest, AppliesPrefixAndDomainFilters) {
    const ClipboardCase& c = GetParam();
    // The whole text is trimmed before it is split. Only the outer blanks and controls go, so " "
    // + kB keeps its leading space in TextTrimmedAsAWhole.
    const ClipboardIntake got = ReadClipboardText(c.text, FoldedEntrySet(c.listed));
    EXPECT_EQ(got.streamCache, c.streamCache);
    EXPECT_EQ(got.urls, c.expected);
}

// Built from StreamCacheHost so the rows follow that constant. The prefix check ignores letter
// case and applies only at the start of the trimmed text. Later in the text, such a line is just
// an ordinary line.
const std::string kCache = std::string(StreamCacheHost) + "2.c.youtube.com/videoplayback?id=1";

// clang-format off
const ClipboardCase kClipboardCases[] = {
    {.name = "TextTrimmedAsAWhole", .text = " \r\n\t" + kA + "\r\n " + kB + " \r\n", .listed = {}, .streamCache = false,
     .expected = {kA, " " + kB}},
    {.name = "StreamCachePrefixRefusesEverything", .text = kCache + "\n" + kA + "\n" + kB, .listed = {},
     .streamCache = true, .expected = {}},
    {.name = "StreamCachePrefixAnyLetterCase", .text = "\n  " + std::string("HTTP://V1.LSCACHE") + "\n" + kA,
     .listed = {}, .streamCache = true, .expected = {}},
    {.name = "StreamCacheLaterInTextIsJustALine", .text = kA + "\n" + kCache, .listed = {}, .streamCache = false,
     .expected = {kA}},
    {.name = "NoDotComTakesNothing", .text = "http://www.example.org/watch?v=1\nhello", .listed = {},
     .streamCache = false, .expected = {}},
    {.name = "DirectMediaAddressesWithoutDotCom",
     .text = "https://cdn.example.org/a.mp4\nhello\nhttp://media.test/b.WEBM?x=1\n/home/me/c.mp4", .listed = {},
     .streamCache = false, .expected = {"https://cdn.example.org/a.mp4", "http://media.test/b.WEBM?x=1"}},
    {.name = "DotComInAnyCase", .text = "HTTP://WWW.YOUTUBE.COM/WATCH?V=X", .listed = {}, .streamCache = false,
     .expected = {"HTTP://WWW.YOUTUBE.COM/WATCH?V=X"}},
    {.name = "OnlyListedAddresses", .text = kA, .listed = {kA}, .streamCache = false, .expected = {}},
    {.name = "BlankText", .text = " \r\n\t ", .listed = {}, .streamCache = false, .expected = {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Texts, ReadClipboardTextTest, ::testing::ValuesIn(kClipboardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Paste: the watcher's rules, and one page address on its own.
class ReadPastedTextTest : public ::testing::TestWithParam<ClipboardCase> {};

// Runs the same rows as the watcher and adds one more rule. When the trimmed text is a single http
// or https address with a host and no blank, it is taken as a page address, unless it is already
// listed. Several page addresses in one paste fall back to the watcher's rules.
TEST_P(ReadPastedTextTest, TakesOnePageAddressBesideTheWatchersRules) {
    const ClipboardCase& c = GetParam();
    const ClipboardIntake got = ReadPastedText(c.text, FoldedEntrySet(c.listed));
    EXPECT_EQ(got.streamCache, c.streamCache);
    EXPECT_EQ(got.urls, c.expected);
    // The watcher never takes a page address.
    if (!c.expected.empty() && IsPageAddress(c.expected.front())) {
        // Shows the address came from the paste-only rule, because the watcher returns nothing for
        // the same text.
        EXPECT_TRUE(ReadClipboardText(c.text, FoldedEntrySet(c.listed)).urls.empty());
    }
}

// A page on no known video site, with path, query and fragment. The rows below take it only when
// it is the whole trimmed text.
const std::string kPage = "https://news.example.org/2026/story?id=7#video";

// clang-format off
const ClipboardCase kPastedCases[] = {
    {.name = "OnePageAddress", .text = kPage, .listed = {}, .streamCache = false, .expected = {kPage}},
    {.name = "OnePageAddressTrimmed", .text = "\r\n  " + kPage + " \n", .listed = {}, .streamCache = false,
     .expected = {kPage}},
    {.name = "PlainHttpAndAnyCase", .text = "HTTP://Blog.Example/Post", .listed = {}, .streamCache = false,
     .expected = {"HTTP://Blog.Example/Post"}},
    {.name = "AlreadyListed", .text = kPage, .listed = {kPage}, .streamCache = false, .expected = {}},
    {.name = "SeveralPageAddressesKeepTheOldRules", .text = kPage + "\nhttp://other.example/page", .listed = {},
     .streamCache = false, .expected = {}},
    {.name = "SeveralWithAWatchPageTakeOnlyIt", .text = kPage + "\n" + kA, .listed = {}, .streamCache = false,
     .expected = {kA}},
    {.name = "SiteAddressesKeepTheirRules", .text = "http://www.youtube.com/user/someone", .listed = {},
     .streamCache = false, .expected = {}},
    {.name = "BlankInsideIsNoAddress", .text = "http://news.example/a story", .listed = {}, .streamCache = false,
     .expected = {}},
    {.name = "OtherSchemes", .text = "ftp://files.example/video", .listed = {}, .streamCache = false, .expected = {}},
    {.name = "NoHost", .text = "http:///path", .listed = {}, .streamCache = false, .expected = {}},
    {.name = "StreamCacheStillRefused", .text = kCache, .listed = {}, .streamCache = true, .expected = {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Texts, ReadPastedTextTest, ::testing::ValuesIn(kPastedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Insert returns false when an entry equal after ASCII folding is already present. A leading blank
// or a difference above 0x7F makes a distinct entry.
TEST(FoldedEntrySetTest, InsertRefusesEntriesEqualAfterAsciiFolding) {
    FoldedEntrySet set;
    EXPECT_TRUE(set.Insert(kA));
    // Differs from kA only in ASCII letter case, so it is refused.
    EXPECT_FALSE(set.Insert(kAUpper));
    EXPECT_TRUE(set.Insert(" " + kA));
    EXPECT_TRUE(set.Insert("\xC3\xA9"));
    // Differs from the previous entry only in a byte above 0x7F, which folding leaves alone, so
    // both entries are kept.
    EXPECT_TRUE(set.Insert("\xC3\x89"));
    // Four of the five inserts succeeded.
    EXPECT_EQ(set.size(), 4u);
    EXPECT_TRUE(set.Contains("hTtP://WwW.yOuTuBe.CoM/wAtCh?V=aAaAaAaAaAa"));
    // A prefix of a stored entry does not match, because lookups compare whole strings.
    EXPECT_FALSE(set.Contains(kA.substr(0, kA.size() - 1)));
    EXPECT_FALSE(set.Contains(""));
}

// Large and hostile clipboards: the result must be exact, whatever the size.
TEST(ExtractNewUrlsScaleTest, HundredThousandLinesAgainstTenThousandEntries) {
    // Ids 0 to 9999 are listed with a lower-case scheme.
    Lines listed;
    for (int i = 0; i < 10000; ++i)
        listed.push_back("http://www.youtube.com/watch?v=" + std::to_string(i));
    // The text cycles through ids 0 to 19999 five times, with an upper-case scheme and CRLF
    // endings. Only ids 10000 to 19999 are new. Each is taken once, at its first appearance, with
    // its spelling kept, giving 10000 results from 10000 to 19999.
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "HTTP://www.youtube.com/watch?v=" + std::to_string(i % 20000) + "\r\n";
    const Lines got = ExtractNewUrls(text, FoldedEntrySet(listed));
    ASSERT_EQ(got.size(), 10000u);
    EXPECT_EQ(got.front(), "HTTP://www.youtube.com/watch?v=10000");
    EXPECT_EQ(got.back(), "HTTP://www.youtube.com/watch?v=19999");
}

TEST(ExtractNewUrlsScaleTest, BinaryAndHugeLines) {
    // 131 is odd, so each run of 256 bytes holds every byte value once, line feeds and NULs
    // included. The lines that form must still yield nothing.
    std::string binary(10 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 131u) & 0xFF);
    EXPECT_TRUE(ExtractNewUrls(binary, {}).empty());

    // A valid address followed by a mebibyte of 'x' is still one acceptable line and must come
    // back whole. Its second copy is a repeat and is dropped.
    const std::string megaLine = kA + std::string(1024 * 1024, 'x');
    const Lines got = ExtractNewUrls(megaLine + "\n" + megaLine + "\n" + kB, {});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], megaLine);
    EXPECT_EQ(got[1], kB);

    // Ten mebibytes of carriage returns contain no line feed. The whole-text trim removes them
    // all, so nothing is returned.
    const std::string noLineFeeds(10 * 1024 * 1024, '\r');
    EXPECT_TRUE(ReadClipboardText(noLineFeeds, {}).urls.empty());
}

} // namespace
} // namespace clipvane
