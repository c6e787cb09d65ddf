/*
 * Drives ParseWatchPage with saved fixture pages and short inline pages, then checks the outcome
 * it returns and what it leaves in WatchPageWork: the file name, the download address and the job
 * mode. The address passed in chooses which site's rules run, and a plain file path shows that no
 * rules run at all. Parameterized tables cover the fixtures, the age check and the cutting of text
 * between markers. ScriptedMessageBoxes collects any message box, and a counting lambda stands in
 * for the stop callback. Several tests call ParseWatchPage more than once on one WatchPageWork,
 * because its strings carry over from one poll to the next.
 */
#include "jobs/watch_page_parser.h"

#include "common/site_constants.h"
#include "support/scripted_message_boxes.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <sstream>
#include <string>

namespace clipvane {
namespace {

// The three addresses pick the primary, second and third site branches. kPrefix is what
// second-site download addresses must start with, so rows can build their expected address as
// kPrefix plus a file name.
const std::string kPrimary = "http://www.youtube.com/watch?v=abc";
const std::string kSecond = "http://www.metacafe.com/watch/123/skateboard_trick/";
const std::string kThird = "http://video.google.com/videoplay?docid=-42";
const std::string kPrefix = SecondSiteStreamPrefix;

// Reads a fixture from the pages folder in binary mode, so the parser sees the bytes exactly as
// stored. EXPECT_TRUE rather than ASSERT lets a missing file still yield an empty page, and the
// failure names that file.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(CLIPVANE_FIXTURES_DIR) + "/pages/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// One fixture row: the address and quality go in, while the outcome, file name and download
// address are what the parser must produce. name labels the row in test output.
struct PageCase {
    const char* name;
    std::string address;
    std::string fixture;
    VideoQuality quality;
    PageOutcome outcome;
    std::string fileName;
    std::string downloadUrl;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const PageCase& row, std::ostream* os) { *os << row.name; }

class ParseFixtureTest : public ::testing::TestWithParam<PageCase> {};

// The job mode starts at DownloadAndConvert so that any change to it shows up. No fixture in this
// table is age restricted, so every row also expects no stop call and no message box.
TEST_P(ParseFixtureTest, GivesOutcomeNameAndAddress) {
    const PageCase& c = GetParam();
    test::ScriptedMessageBoxes boxes;
    WatchPageWork work;
    work.quality = c.quality;
    work.FJobMode = JobMode::DownloadAndConvert;
    int stops = 0;
    const PageOutcome outcome = ParseWatchPage(c.address, readFixture(c.fixture), work, [&] { ++stops; });
    // Comparing outcome names rather than enum values makes a failure print readable names.
    EXPECT_EQ(PageOutcomeName(outcome), std::string(PageOutcomeName(c.outcome)));
    EXPECT_EQ(work.eFileName, c.fileName);
    EXPECT_EQ(work.eDownloadUrl, c.downloadUrl);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(work.FJobMode, JobMode::DownloadAndConvert) << "only third-site pages change the job mode";
}

// The expected title and stream addresses found in the primary fixtures. The map addresses keep
// their ip and id fields, so a wrong entry is easy to spot.
const std::string kMapTitle = "Tom & Jerry Part 12.flv";
const std::string kMap18 = "http://v18.lscache.example.com/videoplayback?ip=0.0.0.0&itag=18&id=abc";
const std::string kMap22 = "http://v22.lscache.example.com/videoplayback?ip=0.0.0.0&itag=22&id=abc";
const std::string kHd37 = "http://v37.example.com/videoplayback?itag=37&id=hd";
const std::string kHd22 = "http://v22.example.com/videoplayback?itag=22&id=hd";
// In the table below, Normal quality takes the image source, HQ takes tag 18 and HD720p takes tag
// 22. HD1080p and BestAvailable take 37 where the page has it and otherwise fall back to 22. HQ or
// BestAvailable on a page without tag 18 keeps polling, and so does Normal on a page with no image
// source. A page with no video gives up. The last two rows show that a second-site address or an
// unknown address reads nothing from a primary page.
const std::string kHd18 = "http://v18.example.com/videoplayback?itag=18&id=hd";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ParseFixtureTest,
    ::testing::Values(
        PageCase{.name = "NormalImageSource", .address = kPrimary, .fixture = "primary_stream_map.html", .quality = VideoQuality::Normal,
                 .outcome = PageOutcome::Found, .fileName = kMapTitle,
                 .downloadUrl = "http://i.example.com/videoplayback?ip=0.0.0.0&id=abc"},
        PageCase{.name = "HqTakesTag18", .address = kPrimary, .fixture = "primary_stream_map.html", .quality = VideoQuality::HQ,
                 .outcome = PageOutcome::Found, .fileName = kMapTitle, .downloadUrl = kMap18},
        PageCase{.name = "Hd720Takes22", .address = kPrimary, .fixture = "primary_stream_map.html", .quality = VideoQuality::HD720p,
                 .outcome = PageOutcome::Found, .fileName = kMapTitle, .downloadUrl = kMap22},
        PageCase{.name = "Hd1080FallsBackTo22", .address = kPrimary, .fixture = "primary_stream_map.html", .quality = VideoQuality::HD1080p,
                 .outcome = PageOutcome::Found, .fileName = kMapTitle, .downloadUrl = kMap22},
        PageCase{.name = "BestFallsBackTo22", .address = kPrimary, .fixture = "primary_stream_map.html", .quality = VideoQuality::BestAvailable,
                 .outcome = PageOutcome::Found, .fileName = kMapTitle, .downloadUrl = kMap22},
        PageCase{.name = "Hd1080Takes37", .address = kPrimary, .fixture = "primary_hd1080.html", .quality = VideoQuality::HD1080p,
                 .outcome = PageOutcome::Found, .fileName = "Big Buck Bunny.flv", .downloadUrl = kHd37},
        PageCase{.name = "BestTakes37", .address = kPrimary, .fixture = "primary_hd1080.html", .quality = VideoQuality::BestAvailable,
                 .outcome = PageOutcome::Found, .fileName = "Big Buck Bunny.flv", .downloadUrl = kHd37},
        PageCase{.name = "Hd720On1080Page", .address = kPrimary, .fixture = "primary_hd1080.html", .quality = VideoQuality::HD720p,
                 .outcome = PageOutcome::Found, .fileName = "Big Buck Bunny.flv", .downloadUrl = kHd22},
        PageCase{.name = "LastEntryCutAtQuote", .address = kPrimary, .fixture = "primary_hd1080.html", .quality = VideoQuality::HQ,
                 .outcome = PageOutcome::Found, .fileName = "Big Buck Bunny.flv", .downloadUrl = kHd18},
        PageCase{.name = "NormalWithoutImageSource", .address = kPrimary, .fixture = "primary_hd1080.html",
                 .quality = VideoQuality::Normal, .outcome = PageOutcome::KeepPolling, .fileName = "Big Buck Bunny.flv",
                 .downloadUrl = ""},
        PageCase{.name = "Tag22WithoutEntry", .address = kPrimary, .fixture = "primary_tag22_without_entry.html",
                 .quality = VideoQuality::HD720p, .outcome = PageOutcome::KeepPolling, .fileName = "Listed only.flv", .downloadUrl = ""},
        PageCase{.name = "Tag18EntryOfThatPage", .address = kPrimary, .fixture = "primary_tag22_without_entry.html",
                 .quality = VideoQuality::HQ, .outcome = PageOutcome::Found, .fileName = "Listed only.flv",
                 .downloadUrl = "http://v18.example.com/videoplayback?itag=18&id=only"},
        PageCase{.name = "NoTag18Hq", .address = kPrimary, .fixture = "primary_without_tag18.html", .quality = VideoQuality::HQ,
                 .outcome = PageOutcome::KeepPolling, .fileName = "No normal stream.flv", .downloadUrl = ""},
        PageCase{.name = "NoTag18Best", .address = kPrimary, .fixture = "primary_without_tag18.html", .quality = VideoQuality::BestAvailable,
                 .outcome = PageOutcome::KeepPolling, .fileName = "No normal stream.flv", .downloadUrl = ""},
        PageCase{.name = "ImageSourceFirstPingOnly", .address = kPrimary, .fixture = "primary_image_source.html",
                 .quality = VideoQuality::Normal, .outcome = PageOutcome::Found, .fileName = "Song & Dance @ 2010.flv",
                 .downloadUrl = "http://v1.example.com/videoplayback?ip=1.2.3.4&sparams=generate_204&id=xyz"},
        PageCase{.name = "MetaTitleUnterminated", .address = kPrimary,
                 .fixture = "primary_meta_title_unterminated.html", .quality = VideoQuality::Normal, .outcome = PageOutcome::KeepPolling,
                 .fileName = "Cut off title.flv", .downloadUrl = ""},
        PageCase{.name = "PlainTitleAndPlainMap", .address = kPrimary, .fixture = "primary_plain_title.html",
                 .quality = VideoQuality::HQ, .outcome = PageOutcome::Found, .fileName = "Plain HD title.flv",
                 .downloadUrl = "http://v18.example.com/videoplayback?itag=18&id=plain"},
        PageCase{.name = "NotAvailableGivesUp", .address = kPrimary, .fixture = "primary_not_available.html",
                 .quality = VideoQuality::Normal, .outcome = PageOutcome::GiveUp, .fileName = "", .downloadUrl = ""},
        PageCase{.name = "SecondSiteTitledPage", .address = kSecond, .fixture = "second_site.html", .quality = VideoQuality::Normal,
                 .outcome = PageOutcome::Found, .fileName = "Skateboard Trick.flv",
                 .downloadUrl = kPrefix + "Trick.flv"},
        PageCase{.name = "SecondSiteUntitledPage", .address = kSecond, .fixture = "second_site_untitled.html",
                 .quality = VideoQuality::HD1080p, .outcome = PageOutcome::Found, .fileName = "Cat.flv",
                 .downloadUrl = kPrefix + "Cat.flv"},
        PageCase{.name = "SecondSiteAddressIgnoresPrimaryMarkers", .address = kSecond,
                 .fixture = "primary_stream_map.html", .quality = VideoQuality::HQ, .outcome = PageOutcome::KeepPolling,
                 .fileName = "", .downloadUrl = ""},
        PageCase{.name = "UnknownSiteReadsNothing", .address = "/home/me/clip.flv",
                 .fixture = "primary_stream_map.html", .quality = VideoQuality::HQ, .outcome = PageOutcome::KeepPolling,
                 .fileName = "", .downloadUrl = ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ParseWatchPageTest, ThirdSiteTakesTitleLinkAndDropsConversion) {
    // Third-site pages are the only ones that change the job mode: here DownloadAndConvert drops
    // to Download, and the title and download link are both read from the page.
    WatchPageWork work;
    work.FJobMode = JobMode::DownloadAndConvert;
    EXPECT_EQ(ParseWatchPage(kThird, readFixture("third_site.html"), work, {}), PageOutcome::Found);
    EXPECT_EQ(work.eFileName, "Ocean Waves.mp4");
    EXPECT_EQ(work.eDownloadUrl, "http://vp.video.google.com/videodownload?version=0&secureurl=abc&sigh=def");
    EXPECT_EQ(work.FJobMode, JobMode::Download);
}

// With no title on the page, the name becomes "GoogleVideo" followed by a number of one to three
// digits, no higher than 255. The poll keeps going because the download address is still empty,
// yet the job mode has already dropped to Download.
TEST(ParseWatchPageTest, ThirdSiteWithoutTitleGetsNumberedNameAndKeepsIt) {
    WatchPageWork work;
    work.FJobMode = JobMode::DownloadAndConvert;
    const std::string page = readFixture("third_site_untitled.html");
    EXPECT_EQ(ParseWatchPage(kThird, page, work, {}), PageOutcome::KeepPolling);
    EXPECT_EQ(work.FJobMode, JobMode::Download);
    const std::string prefix = "GoogleVideo";
    ASSERT_EQ(work.eFileName.compare(0, prefix.size(), prefix), 0) << work.eFileName;
    const std::string number = work.eFileName.substr(prefix.size());
    ASSERT_FALSE(number.empty());
    ASSERT_LE(number.size(), 3u);
    ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << work.eFileName;
    EXPECT_LE(std::stoi(number), 255);
    EXPECT_TRUE(work.eDownloadUrl.empty());
    // The first drawn name is kept so that the second call on the same page can show it is not
    // drawn again.
    const std::string first = work.eFileName;
    ParseWatchPage(kThird, page, work, {});
    EXPECT_EQ(work.eFileName, first) << "a name once drawn stays for the entry";
}

// One age-check row: the page text and whether the parser must treat it as age restricted.
struct AgeCase {
    const char* name;
    std::string page;
    bool restricted;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const AgeCase& row, std::ostream* os) { *os << row.name; }

class AgeRestrictionTest : public ::testing::TestWithParam<AgeCase> {};

// A restricted page must return StopBatch, show exactly one information box with an OK button and
// the age message, call the stop callback once, and leave the download address empty. Any other
// page must do none of these things.
TEST_P(AgeRestrictionTest, ShowsMessageOnceAndStops) {
    test::ScriptedMessageBoxes boxes;
    WatchPageWork work;
    int stops = 0;
    // The callback checks the box count at the moment it runs, which proves that the box was shown
    // before the stop.
    const PageOutcome outcome = ParseWatchPage(kPrimary, GetParam().page, work, [&] {
        // The box comes before the stop, as the user sees it.
        EXPECT_EQ(boxes.shown.size(), 1u);
        ++stops;
    });
    if (!GetParam().restricted) {
        EXPECT_NE(outcome, PageOutcome::StopBatch);
        EXPECT_EQ(stops, 0);
        EXPECT_TRUE(boxes.shown.empty());
        return;
    }
    EXPECT_EQ(outcome, PageOutcome::StopBatch);
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, AgeRestrictionMessage());
    EXPECT_EQ(boxes.shown[0].caption, "Clipvane");
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::Ok);
    EXPECT_TRUE(work.eDownloadUrl.empty());
}

// These rows show the rule. "Confirm Birth Date" alone is enough. A "verify_age" link in any case
// counts only when "18" also appears somewhere on the page, before or after it. A link without 18,
// an 18 without a link, or only part of the phrase does not count.
INSTANTIATE_TEST_SUITE_P(Table, AgeRestrictionTest,
                         ::testing::Values(AgeCase{"Fixture", readFixture("primary_age_restricted.html"), true},
                                           AgeCase{"ConfirmBirthDate", "<b>Confirm Birth Date</b>", true},
                                           AgeCase{"VerifyAgeWith18", "<a href=\"/verify_age?next=1\">x</a> 18", true},
                                           AgeCase{"VerifyAgeWith18Before", "18 <a href=\"/VERIFY_AGE\">", true},
                                           AgeCase{"VerifyAgeWithout18", "<a href=\"/verify_age?next=1\">x</a>", false},
                                           AgeCase{"Plain18", "<title>YouTube - Top 18</title>", false},
                                           AgeCase{"PartialPhrase", "please verify you are 17 or older", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseWatchPageTest, AgeMessageReadsWordForWord) {
    // The message is pinned character for character, including its quote characters and CRLF line
    // breaks, because the age test expects the box text to equal it exactly.
    EXPECT_EQ(AgeRestrictionMessage(),
              "This video may contain content that is inappropriate for some users, as flagged by YouTube\"s user "
              "commnunity. To view this video, please verify you are 18 or older by logging in or signing up."
              "\r\n\r\nPlease log in your account on Internet Explorer firstly. You need to check the option "
              "\"Stay signed in\". It\"s better to change the YouTube show languages to English. Then download the "
              "video again.");
}

// The same phrase sent with a second-site address is not checked: no box, no stop, and the outcome
// is KeepPolling.
TEST(ParseWatchPageTest, AgeRestrictionOnOtherSitesIsNotChecked) {
    test::ScriptedMessageBoxes boxes;
    WatchPageWork work;
    int stops = 0;
    EXPECT_EQ(ParseWatchPage(kSecond, "confirm birth date", work, [&] { ++stops; }), PageOutcome::KeepPolling);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(boxes.shown.empty());
}

// Shows how fields persist on one WatchPageWork across polls. The first title form writes the name
// on each poll, while the later forms run only when the name does not yet end in ".flv". Once a
// download address is known, no later poll searches for another.
TEST(ParseWatchPageTest, WorkingStringsCarryOverBetweenPolls) {
    WatchPageWork work;
    work.quality = VideoQuality::HQ;
    // First poll: title only, the stream map is not there yet.
    EXPECT_EQ(ParseWatchPage(kPrimary, "<title>YouTube - Early</title>", work, {}), PageOutcome::KeepPolling);
    EXPECT_EQ(work.eFileName, "Early.flv");
    // A ".flv" name keeps the later title forms from running...
    EXPECT_EQ(ParseWatchPage(kPrimary, "<meta name=\"title\" content=\"Meta\"><title>Third</title>", work, {}),
              PageOutcome::KeepPolling);
    EXPECT_EQ(work.eFileName, "Early.flv");
    // ...but the first form overwrites on every poll.
    const std::string page = "<title>YouTube - Late</title> itag=18 18|http:\\/\\/a\\/b,";
    EXPECT_EQ(ParseWatchPage(kPrimary, page, work, {}), PageOutcome::Found);
    EXPECT_EQ(work.eFileName, "Late.flv");
    EXPECT_EQ(work.eDownloadUrl, "http://a/b");
    // A known stream address is never searched again.
    EXPECT_EQ(ParseWatchPage(kPrimary, "itag=18 18|http://other,", work, {}), PageOutcome::Found);
    EXPECT_EQ(work.eDownloadUrl, "http://a/b");
}

// One marker-cutting row on a primary address: the quality and page go in, and the outcome,
// download address and file name come out.
struct CutCase {
    const char* name;
    VideoQuality quality;
    std::string page;
    PageOutcome outcome;
    std::string downloadUrl;
    std::string fileName;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const CutCase& row, std::ostream* os) { *os << row.name; }

class MarkerCutTest : public ::testing::TestWithParam<CutCase> {};

// Every row starts from a fresh WatchPageWork, so the name and address come from this page alone.
TEST_P(MarkerCutTest, CutsBetweenMarkers) {
    WatchPageWork work;
    work.quality = GetParam().quality;
    EXPECT_EQ(PageOutcomeName(ParseWatchPage(kPrimary, GetParam().page, work, {})),
              std::string(PageOutcomeName(GetParam().outcome)));
    EXPECT_EQ(work.eDownloadUrl, GetParam().downloadUrl);
    EXPECT_EQ(work.eFileName, GetParam().fileName);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, MarkerCutTest,
    ::testing::Values(
        CutCase{.name = "ImageSourceWithoutClosingQuote", .quality = VideoQuality::Normal, .page = "img.src = \"http://a/b",
                .outcome = PageOutcome::KeepPolling, .downloadUrl = "", .fileName = ""},
        CutCase{.name = "ImageSourceAtEndOfPage", .quality = VideoQuality::Normal, .page = "img.src = ",
                .outcome = PageOutcome::KeepPolling, .downloadUrl = "", .fileName = ""},
        CutCase{.name = "ImageSourceEmpty", .quality = VideoQuality::Normal, .page = "img.src = \"\"", .outcome = PageOutcome::KeepPolling,
                .downloadUrl = "", .fileName = ""},
        CutCase{.name = "BackslashRunsBeforeSlash", .quality = VideoQuality::Normal, .page = "img.src = \"a\\\\\\/b\\c\\\\/d\\\"",
                .outcome = PageOutcome::Found, .downloadUrl = "a/b\\c/d\\", .fileName = ""},
        CutCase{.name = "EscapedAmpersandsDecoded", .quality = VideoQuality::Normal, .page = "img.src = \"x\\u0026amp;\\u0026\\u0026y\"",
                .outcome = PageOutcome::Found, .downloadUrl = "x&amp;&&y", .fileName = ""},
        CutCase{.name = "MapEntryWithoutEnd", .quality = VideoQuality::HQ, .page = "itag=18 18|http://a/b",
                .outcome = PageOutcome::KeepPolling, .downloadUrl = "", .fileName = ""},
        CutCase{.name = "MapEntryCutAtComma", .quality = VideoQuality::HQ, .page = "itag=18 \"18|http://a/b,c\"",
                .outcome = PageOutcome::Found, .downloadUrl = "http://a/b", .fileName = ""},
        CutCase{.name = "MapTagInOtherEntry", .quality = VideoQuality::HD720p, .page = "itag=18 itag=22 18|http://a/1,22|http://b/2\"",
                .outcome = PageOutcome::Found, .downloadUrl = "http://b/2", .fileName = ""},
        CutCase{.name = "TitleFirstFormEmpty", .quality = VideoQuality::Normal, .page = "<title>YouTube - </title>",
                .outcome = PageOutcome::KeepPolling, .downloadUrl = "", .fileName = ".flv"},
        CutCase{.name = "TitleFirstFormMarkerAtStart", .quality = VideoQuality::Normal, .page = "<title>YouTube - /title>",
                .outcome = PageOutcome::KeepPolling, .downloadUrl = "", .fileName = ".flv"},
        CutCase{.name = "TitleFirstFormUnclosedFallsThrough", .quality = VideoQuality::Normal,
                .page = "<title>YouTube - Open <meta name=\"title\" content=\"Meta\">",
                .outcome = PageOutcome::KeepPolling, .downloadUrl = "", .fileName = "Meta.flv"},
        CutCase{.name = "TitleSecondFormEmptyRest", .quality = VideoQuality::Normal, .page = "<meta name=\"title\" content=\"",
                .outcome = PageOutcome::KeepPolling, .downloadUrl = "", .fileName = ""},
        CutCase{.name = "TitleThirdFormUnclosed", .quality = VideoQuality::Normal, .page = "<title>never closed",
                .outcome = PageOutcome::KeepPolling, .downloadUrl = "", .fileName = ""},
        CutCase{.name = "TitleKeepsNumericReferences", .quality = VideoQuality::Normal, .page = "<title>YouTube - A &#39;B&#39;</title>",
                .outcome = PageOutcome::KeepPolling, .downloadUrl = "", .fileName = "A &#39;B&#39;.flv"},
        CutCase{.name = "TitleUtf8", .quality = VideoQuality::Normal, .page = "<title>YouTube - Caf\xC3\xA9 \xE2\x99\xAA</title>",
                .outcome = PageOutcome::KeepPolling, .downloadUrl = "", .fileName = "Caf\xC3\xA9 \xE2\x99\xAA.flv"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ParseWatchPageTest, SecondSiteNeedsEncodedSpaceBeforeFlv) {
    // On second-site pages the stream is the text from the last "%2520" before the first ".flv"
    // (matched in either case) up to and including that ".flv". For example,
    // "%2520A%2520B.flv%2520C.flv" gives "B.flv". An encoded space that appears only after the
    // ".flv" finds nothing.
    struct Row {
        std::string page;
        std::string url;
    };
    const Row rows[] = {
        {"no stream here", ""},
        {"Name.flv then %2520later", ""},
        {"%2520A%2520B.flv%2520C.flv", kPrefix + "B.flv"},
        {"x%2520Only.FLV", kPrefix + "Only.FLV"},
        {"%2520%2520.flv", kPrefix + ".flv"},
    };
    for (const Row& row : rows) {
        WatchPageWork work;
        // A stale name is set first so that each row can show the parser clears it on every poll,
        // then leaves it empty or sets it to the stream's file name.
        work.eFileName = "stale.flv";
        const PageOutcome outcome = ParseWatchPage(kSecond, row.page, work, {});
        EXPECT_EQ(work.eDownloadUrl, row.url) << row.page;
        EXPECT_EQ(outcome, row.url.empty() ? PageOutcome::KeepPolling : PageOutcome::Found) << row.page;
        const std::string name = row.url.empty() ? "" : row.url.substr(kPrefix.size());
        EXPECT_EQ(work.eFileName, name) << "the name is cleared on every poll: " << row.page;
    }
}

TEST(ParseWatchPageTest, HugeHostilePageStaysLinear) {
    // A page of nothing but backslashes inside the image source and
    // escaped ampersands: must finish quickly and keep polling or find.
    std::string page = "img.src = \"" + std::string(2'000'000, '\\') + "\"";
    WatchPageWork work;
    EXPECT_EQ(ParseWatchPage(kPrimary, page, work, {}), PageOutcome::Found);
    EXPECT_EQ(work.eDownloadUrl, std::string(2'000'000, '\\'));
    std::string amps = "img.src = \"";
    for (int i = 0; i < 300'000; ++i)
        amps += "\\u0026";
    amps += "\"";
    WatchPageWork second;
    EXPECT_EQ(ParseWatchPage(kPrimary, amps, second, {}), PageOutcome::Found);
    EXPECT_EQ(second.eDownloadUrl, std::string(300'000, '&'));
}

} // namespace
} // namespace clipvane
