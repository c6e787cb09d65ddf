/*
 * Table tests for IsVideoUrl and NormalizeVideoUrl. The IsVideoUrl rows show the site rules, all
 * matched as case-insensitive substrings anywhere in the text. The primary domain counts only when
 * "watch" also appears, the second domain likewise, and the third domain counts on its own. A
 * control byte anywhere refuses the text. The NormalizeVideoUrl rows follow numbered steps: other
 * sites and non-addresses pass through, watch?v= addresses stay, list addresses shrink to one id
 * chosen by index, watch pages without watch?v= are rewritten, and other primary-site pages stay.
 */
#include "common/video_url.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace clipvane {
namespace {

struct UrlCase {
    const char* name;
    std::string input;
    bool expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const UrlCase& row, std::ostream* os) { *os << row.name; }

class IsVideoUrlTest : public ::testing::TestWithParam<UrlCase> {};

// The input is streamed on failure so the address appears beside the row name.
TEST_P(IsVideoUrlTest, Decides) { EXPECT_EQ(IsVideoUrl(GetParam().input), GetParam().expected) << GetParam().input; }

// A primary-domain match decides on its own even when a later domain also appears
// (PrimaryWinsOverThird), and the second domain likewise beats the third. "watch" may sit
// anywhere, even inside a user name or before the domain.
INSTANTIATE_TEST_SUITE_P(
    Table, IsVideoUrlTest,
    ::testing::Values(UrlCase{"PrimaryWatch", "http://www.youtube.com/watch?v=abc", true},
                      UrlCase{"PrimaryUpperCase", "HTTP://WWW.YOUTUBE.COM/WATCH?V=ABC", true},
                      UrlCase{"PrimaryMixedWatch", "www.YouTube.com/WaTcH?v=1", true},
                      UrlCase{"PrimaryUserPage", "http://www.youtube.com/user/someone", false},
                      UrlCase{"PrimaryChannel", "https://youtube.com/channel/UC123", false},
                      UrlCase{"PrimaryEmbedded", "http://www.youtube.com/v/abc&hl=en", false},
                      UrlCase{"PrimaryWinsOverThird", "http://www.youtube.com/user/x?ref=video.google.com", false},
                      UrlCase{"PrimaryWatchInUserName", "http://www.youtube.com/user/nightwatchman", true},
                      UrlCase{"PrimaryWatchBeforeDomain", "watch youtube.com", true},
                      UrlCase{"SecondWatch", "http://www.metacafe.com/watch/123/title/", true},
                      UrlCase{"SecondUpper", "HTTP://WWW.METACAFE.COM/WATCH/1/", true},
                      UrlCase{"SecondNoWatch", "http://www.metacafe.com/channels/x/", false},
                      UrlCase{"SecondNoWatchButThird", "http://www.metacafe.com/?v=video.google.com", false},
                      UrlCase{"ThirdAnyPath", "http://video.google.com/videoplay?docid=-123", true},
                      UrlCase{"ThirdBare", "video.google.com", true}, UrlCase{"ThirdUpper", "VIDEO.GOOGLE.COM/x", true},
                      UrlCase{"DomainInsideWords", "notyoutube.community/watch", true},
                      UrlCase{"DomainInQueryValue", "http://example.org/?u=youtube.com&watch=1", true},
                      UrlCase{"DomainInPathSegment", "http://example.org/youtube.com/", false},
                      UrlCase{"SecondInsideWordWithWatch", "xmetacafe.comx/watch", true},
                      UrlCase{"ThirdInsideWord", "http://myvideo.google.company/", true},
                      UrlCase{"PlainWatchOnly", "http://example.com/watch?v=1", false}, UrlCase{"Empty", "", false},
                      UrlCase{"LocalPath", "/home/me/Videos/clip.flv", false},
                      UrlCase{"LocalPathWithWatch", "/home/me/watch/clip.flv", false},
                      UrlCase{"SplitDomain", "youtube .com/watch", false},
                      UrlCase{"NonAscii", "http://www.youtube.com/watch?v=\xC3\xA9", true},
                      UrlCase{"LineBreakInside", "http://www.youtube.com/watch?v=a\r\nX-Evil: 1", false},
                      UrlCase{"TabInside", "http://www.youtube.com/watch?v=a\tb", false},
                      UrlCase{"NulInside", std::string("http://www.youtube.com/watch?v=a\0b", 34), false},
                      UrlCase{"DeleteInside", "http://video.google.com/\x7F", false},
                      UrlCase{"EscapeInside", "http://www.metacafe.com/watch/\x1B[31m", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct NormCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const NormCase& row, std::ostream* os) { *os << row.name; }

class NormalizeVideoUrlTest : public ::testing::TestWithParam<NormCase> {};

// The input is streamed on failure so it shows beside the row name.
TEST_P(NormalizeVideoUrlTest, Rewrites) {
    EXPECT_EQ(NormalizeVideoUrl(GetParam().input), GetParam().expected) << GetParam().input;
}

// The canonical watch address that list rows reduce to. An empty or missing id list leaves just
// this prefix (ListNoIds).
const std::string kPrefix = "http://www.youtube.com/watch?v=";
// Three ids A, B and C joined by the encoded comma %2C. index picks one, counting from 0.
const std::string kList = "http://www.youtube.com/watch_videos?video_ids=A%2CB%2CC";

// With an index, a value past the end gives the last id (7 gives C). Zero, negative, non-numeric,
// empty or overflowing values give the first id, and +1 is read as 1. The id list then ends at the
// next '&' and splits at %2C in either case. Without an index, the ids are cut only at the first
// upper-case %2C, so A&feature=x and A%2cB stay whole. In step 4, #!v= becomes ?v=. Otherwise,
// text from the first "v=", even one inside another name (nv=1), is put right after "watch?", and
// the letter case is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeVideoUrlTest,
    ::testing::Values(
        // Step 1: other sites and local paths.
        NormCase{"SecondSite", "http://www.metacafe.com/watch/1/x/", "http://www.metacafe.com/watch/1/x/"},
        NormCase{"ThirdSite", "http://video.google.com/videoplay?docid=1", "http://video.google.com/videoplay?docid=1"},
        NormCase{"LocalPath", "/home/me/clip.flv", "/home/me/clip.flv"}, NormCase{"Empty", "", ""},
        // Step 2: already a watch page.
        NormCase{"Canonical", "http://www.youtube.com/watch?v=abc", "http://www.youtube.com/watch?v=abc"},
        NormCase{"CanonicalUpper", "HTTP://WWW.YOUTUBE.COM/WATCH?V=abc", "HTTP://WWW.YOUTUBE.COM/WATCH?V=abc"},
        NormCase{"WatchVAnywhere", "https://m.youtube.com/x/watch?v=1&y", "https://m.youtube.com/x/watch?v=1&y"},
        // Step 3: list addresses.
        NormCase{"ListNoIndex", kList, kPrefix + "A"}, NormCase{"ListIndex1", kList + "&index=1&", kPrefix + "B"},
        NormCase{"ListIndex2", kList + "&index=2&", kPrefix + "C"},
        NormCase{"ListIndexBeyond", kList + "&index=7&", kPrefix + "C"},
        NormCase{"ListIndex0", kList + "&index=0&", kPrefix + "A"},
        NormCase{"ListIndexNegative", kList + "&index=-3", kPrefix + "A"},
        NormCase{"ListIndexNotNumber", kList + "&index=two&", kPrefix + "A"},
        NormCase{"ListIndexEmpty", kList + "&index=&x=1", kPrefix + "A"},
        NormCase{"ListIndexHuge", kList + "&index=99999999999999999999", kPrefix + "A"},
        NormCase{"ListIndexPlus", kList + "&index=+1", kPrefix + "B"},
        NormCase{"ListIndexAtEnd", kList + "&index=1", kPrefix + "B"},
        NormCase{"ListIndexLowerSeparator", "http://www.youtube.com/watch_videos?video_ids=A%2cB%2cC&index=2&f=1",
                 kPrefix + "C"},
        NormCase{"ListIndexLastCutAtAmp", "http://youtube.com/watch_videos?video_ids=A%2CB&x=y&index=5", kPrefix + "B"},
        NormCase{"ListIndexBeforeIds", "http://www.youtube.com/watch_videos?index=1&video_ids=A%2CB", kPrefix + "B"},
        NormCase{"ListNoIndexCutAtSeparator", kList + "&feature=x", kPrefix + "A"},
        NormCase{"ListLowerCaseSeparator", "http://www.youtube.com/watch_videos?video_ids=A%2cB", kPrefix + "A%2cB"},
        NormCase{"ListSingleIdKeepsParameters", "http://www.youtube.com/watch_videos?video_ids=A&feature=x",
                 kPrefix + "A&feature=x"},
        NormCase{"ListNoIds", "http://www.youtube.com/watch_videos?type=0", kPrefix},
        NormCase{"ListUpperCase", "HTTP://WWW.YOUTUBE.COM/WATCH_VIDEOS?VIDEO_IDS=Ab%2CCd", kPrefix + "Ab"},
        // Step 4: watch pages without "watch?v=".
        NormCase{"Fragment", "http://www.youtube.com/watch#!v=ID&feature=x",
                 "http://www.youtube.com/watch?v=ID&feature=x"},
        NormCase{"FragmentHostAsEntered", "HTTPS://YouTube.com/watch#!v=ID", "HTTPS://YouTube.com/watch?v=ID"},
        NormCase{"FeatureFirst", "http://www.youtube.com/watch?feature=y&v=ID", "http://www.youtube.com/watch?v=ID"},
        NormCase{"FirstVInsideName", "http://www.youtube.com/watch?nv=1&v=ID", "http://www.youtube.com/watch?v=1&v=ID"},
        NormCase{"UpperV", "http://www.youtube.com/watch?feature=y&V=Id", "http://www.youtube.com/watch?V=Id"},
        NormCase{"WatchNoV", "http://www.youtube.com/watch?feature=y", "http://www.youtube.com/watch?feature=y"},
        NormCase{"LocalPathLikeAddress", "/tmp/youtube.com/watch/nv=3.flv", "/tmp/youtube.com/watch?v=3.flv"},
        // Step 5: primary site, but neither list nor watch page.
        NormCase{"UserPage", "http://www.youtube.com/user/x?v=1", "http://www.youtube.com/user/x?v=1"},
        NormCase{"EmbeddedPlayer", "http://www.youtube.com/v/ID", "http://www.youtube.com/v/ID"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
