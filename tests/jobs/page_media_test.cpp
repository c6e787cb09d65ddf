// The readers of what an ordinary page offers (meta tags, JSON-LD) and the
// choice among its media, as tables of small documents.
#include "jobs/page_meta_reader.h"

#include "jobs/json_ld_reader.h"
#include "jobs/media_choice.h"
#include "jobs/page_offer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace clipvane {
namespace {

// ---------------------------------------------------------------------------
// Meta tags and titles.

struct MetaCase {
    // Used as the printed name and, through the generator lambda, as the gtest parameter suffix,
    // so each row needs a unique name made only of letters, digits and underscores.
    const char* name;
    std::string html;
    std::vector<std::string> addresses = {}; // the announced videos, in order
    // Read apart from documentTitle; the rows expect the first og:title and the first title
    // element to win, and choosing between the two is left to PageTitle and PageOffer::Title
    // below.
    std::string ogTitle = {};
    std::string documentTitle = {};
    // Checked only when at least one video is read; rows without a height tag expect the default
    // 0.
    int firstHeight = 0;
    // Compared with the first video's content type; empty for rows whose markup has no
    // og:video:type tag.
    std::string firstType = {};
};

// gtest finds this through argument-dependent lookup and prints a failing row by its name instead
// of dumping the struct's bytes.
void PrintTo(const MetaCase& row, std::ostream* os) { *os << row.name; }

// Parameterised over the MetaCase table below; INSTANTIATE_TEST_SUITE_P runs ReadsVideosAndTitles
// once for each row.
class MetaReaderTest : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MetaReaderTest, ReadsVideosAndTitles) {
    const MetaCase& c = GetParam();
    // ReadPageMetadata gets only the markup and no page address, so relative or odd addresses come
    // back as written; resolving them is ReadDocumentOffer's job.
    const PageMetadata meta = ReadPageMetadata(c.html);
    // The addresses are compared as one list, so an extra, missing or reordered video fails the
    // check, not just a wrong first entry.
    std::vector<std::string> addresses;
    for (const MetaVideo& v : meta.videos)
        addresses.push_back(v.address);
    EXPECT_EQ(addresses, c.addresses);
    EXPECT_EQ(meta.ogTitle, c.ogTitle);
    EXPECT_EQ(meta.documentTitle, c.documentTitle);
    // Height and type are checked for the first video only; rows that expect no videos, such as
    // NoMarkup, leave firstHeight and firstType unchecked.
    if (!meta.videos.empty()) {
        EXPECT_EQ(meta.videos.front().height, c.firstHeight);
        EXPECT_EQ(meta.videos.front().contentType, c.firstType);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, MetaReaderTest, ::testing::Values(
    MetaCase{.name = "OgVideo",
             .html = R"(<html><head><meta property="og:video" content="http://m.example/a.mp4"></head></html>)",
             .addresses = {"http://m.example/a.mp4"}},
    MetaCase{.name = "EveryVideoProperty",
             .html = "<meta property='og:video:url' content='http://m/u.mp4'>"
                     "<meta property=og:video:secure_url content=https://m/s.mp4>"
                     "<META NAME=\"twitter:player:stream\" CONTENT=\"http://m/t.mp4\"/>",
             .addresses = {"http://m/u.mp4", "https://m/s.mp4", "http://m/t.mp4"}},
    MetaCase{.name = "StructuredPropertiesBelongToTheVideoBeforeThem",
             .html = "<meta property=\"og:video\" content=\"http://m/a.mp4\">"
                     "<meta property=\"og:video:type\" content=\"video/mp4\">"
                     "<meta property=\"og:video:height\" content=\"720\">",
             .addresses = {"http://m/a.mp4"}, .firstHeight = 720, .firstType = "video/mp4"},
    MetaCase{.name = "ContentIsDecodedAndTrimmed",
             .html = "<meta property=\"og:video\" content=\" http://m/a.mp4?x=1&amp;y=2 \">"
                     "<meta property=\"og:title\" content=\"Tom &amp; Jerry &#39;s &#x263A;\">",
             .addresses = {"http://m/a.mp4?x=1&y=2"}, .ogTitle = "Tom & Jerry 's \xE2\x98\xBA"},
    MetaCase{.name = "AttributesInAnyOrder",
             .html = "<meta content=\"http://m/a.mp4\" property=\"og:video\">",
             .addresses = {"http://m/a.mp4"}},
    MetaCase{.name = "DocumentTitleCollapsed",
             .html = "<title>\n  A   long\ttitle &lt;3 </title><title>Second</title>",
             .documentTitle = "A long title <3"},
    MetaCase{.name = "FirstOgTitleCounts",
             .html = "<meta property=og:title content=One><meta property=og:title content=Two><title>Doc</title>",
             .ogTitle = "One", .documentTitle = "Doc"},
    MetaCase{.name = "CommentsAndScriptsHideTags",
             .html = "<!-- <meta property=\"og:video\" content=\"http://m/c.mp4\"> -->"
                     "<script>var s = '<meta property=\"og:video\" content=\"http://m/s.mp4\">';</script>"
                     "<meta property=\"og:video\" content=\"http://m/real.mp4\">",
             .addresses = {"http://m/real.mp4"}},
    MetaCase{.name = "TitleInsideAScriptIsNoTitle",
             .html = "<script>document.write('<title>x</title>')</script><title>Real</title>",
             .documentTitle = "Real"},
    MetaCase{.name = "OtherSchemesAreReadAsWritten",
             // The reader reports; the choice refuses them.
             .html = "<meta property=\"og:video\" content=\"file:///etc/passwd\">",
             .addresses = {"file:///etc/passwd"}},
    MetaCase{.name = "EmptyContentAndMissingContentAreNoVideo",
             .html = "<meta property=\"og:video\" content=\"\"><meta property=\"og:video\">"},
    MetaCase{.name = "UnterminatedTagAtTheEnd",
             .html = "<title>T</title><meta property=\"og:video\" content=\"http://m/a.mp4",
             .addresses = {"http://m/a.mp4"}, .documentTitle = "T"},
    MetaCase{.name = "UnterminatedComment", .html = "<title>T</title><!-- <meta property=og:video content=x>"
             , .documentTitle = "T"},
    MetaCase{.name = "BrokenReferencesStay",
             .html = "<title>a &amp b &#xZZ; &#0; &unknown; &#1114112;</title>",
             .documentTitle = "a &amp b &#xZZ; &#0; &unknown; &#1114112;"},
    MetaCase{.name = "NoMarkup", .html = "just text < and > here"}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(MetaReaderTest, JsonLdScriptsAreTakenByType) {
    // Four scripts: JSON-LD typed in two cases, one with a charset parameter and an upper-case
    // closing tag with a space, one of another type, and one unquoted whose body holds the text
    // '</scripts>'.
    const PageMetadata meta = ReadPageMetadata("<script type=\"application/ld+json\">{\"a\":1}</script>"
                                               "<script type='Application/LD+JSON; charset=utf-8'>[2]</SCRIPT >"
                                               "<script type=\"text/javascript\">{\"b\":3}</script>"
                                               "<script type=application/ld+json>{\"c\":\"</scripts>\"}</script>");
    // The expected list shows the type matched without regard to case or parameters, the
    // text/javascript body dropped, and '</scripts>' not taken as the end of a script, so the
    // fourth body is kept whole.
    EXPECT_EQ(meta.jsonLdScripts, (std::vector<std::string>{"{\"a\":1}", "[2]", "{\"c\":\"</scripts>\"}"}));
}

// ---------------------------------------------------------------------------
// JSON-LD.

struct JsonLdCase {
    const char* name;
    std::string json;
    std::vector<std::string> addresses = {}; // contentUrl of each VideoObject, in order
    // Name of the first VideoObject; empty when the object gives none.
    std::string firstName = {};
    // The rows expect the height from a number, a numeric string or a QuantitativeValue's value,
    // and 0 for a negative one or when absent.
    int firstHeight = 0;
};

// Prints a failing row by its name, as for MetaCase.
void PrintTo(const JsonLdCase& row, std::ostream* os) { *os << row.name; }

class JsonLdReaderTest : public ::testing::TestWithParam<JsonLdCase> {};

// Runs once for each JsonLdCase row.
TEST_P(JsonLdReaderTest, FindsEveryVideoObject) {
    const JsonLdCase& c = GetParam();
    // ReadJsonLd takes one script body; the NotJson, Empty and DeeperThanTheLimit rows expect an
    // empty list, not an exception.
    const std::vector<JsonLdVideo> videos = ReadJsonLd(c.json);
    std::vector<std::string> addresses;
    // A VideoObject without contentUrl still gives an entry with an empty address, as
    // VideoWithoutContentUrl expects, so the count is of objects found, not of usable links.
    for (const JsonLdVideo& v : videos)
        addresses.push_back(v.contentUrl);
    EXPECT_EQ(addresses, c.addresses);
    // Name and height are checked only for the first object; rows expecting no objects skip this.
    if (!videos.empty()) {
        EXPECT_EQ(videos.front().name, c.firstName);
        EXPECT_EQ(videos.front().height, c.firstHeight);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, JsonLdReaderTest, ::testing::Values(
    JsonLdCase{.name = "Plain",
               .json = R"({"@context":"https://schema.org","@type":"VideoObject","name":"Clip","contentUrl":"http://m/a.mp4"})",
               .addresses = {"http://m/a.mp4"}, .firstName = "Clip"},
    JsonLdCase{.name = "Graph",
               .json = R"({"@context":"https://schema.org","@graph":[{"@type":"WebPage","name":"Page"},
                          {"@type":"VideoObject","name":"In graph","contentUrl":"/v.mp4","height":720}]})",
               .addresses = {"/v.mp4"}, .firstName = "In graph", .firstHeight = 720},
    JsonLdCase{.name = "TopLevelList",
               .json = R"([{"@type":"VideoObject","contentUrl":"http://m/1.mp4","height":"480"},
                          {"@type":"VideoObject","contentUrl":"http://m/2.mp4"}])",
               .addresses = {"http://m/1.mp4", "http://m/2.mp4"}, .firstHeight = 480},
    JsonLdCase{.name = "NestedInAPage",
               .json = R"({"@type":"WebPage","video":{"@type":"VideoObject","name":"N","contentUrl":"http://m/n.mp4",
                          "height":{"@type":"QuantitativeValue","value":1080}}})",
               .addresses = {"http://m/n.mp4"}, .firstName = "N", .firstHeight = 1080},
    JsonLdCase{.name = "TypeListAndFullTypeName",
               .json = R"([{"@type":["Thing","VideoObject"],"contentUrl":"http://m/t.mp4"},
                          {"@type":"http://schema.org/VideoObject","contentUrl":"http://m/u.mp4"}])",
               .addresses = {"http://m/t.mp4", "http://m/u.mp4"}},
    JsonLdCase{.name = "ContentUrlList",
               .json = R"({"@type":"VideoObject","contentUrl":["http://m/first.mp4","http://m/second.mp4"]})",
               .addresses = {"http://m/first.mp4"}},
    JsonLdCase{.name = "OtherTypesAreNoVideo",
               .json = R"({"@type":"AudioObject","contentUrl":"http://m/a.mp3"})"},
    JsonLdCase{.name = "VideoWithoutContentUrl",
               .json = R"({"@type":"VideoObject","embedUrl":"http://m/player"})",
               .addresses = {""}},
    JsonLdCase{.name = "NonsenseHeight",
               .json = R"({"@type":"VideoObject","contentUrl":"http://m/a.mp4","height":-5})",
               .addresses = {"http://m/a.mp4"}},
    JsonLdCase{.name = "NotJson", .json = "{\"@type\":\"VideoObject\",\"contentUrl\":"},
    JsonLdCase{.name = "Empty", .json = ""},
    JsonLdCase{.name = "DeeperThanTheLimit",
               .json = std::string(40, '[') + R"({"@type":"VideoObject","contentUrl":"http://m/deep.mp4"})" +
                       std::string(40, ']')}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------
// The choice.

MediaCandidate file(std::string address, int height = 0, MediaOrigin origin = MediaOrigin::Element) {
    // Sets only address, origin and height, leaving the rest of MediaCandidate at its defaults; a
    // height of 0 leaves the choice to address hints and origin, as the HintsInTheAddress and
    // NoHeightsTakesTheMostTrustedFirst rows show.
    return {.address = std::move(address), .origin = origin, .height = height};
}

struct ChoiceCase {
    const char* name;
    // The offered list, in order. In TallestThatFits, 360, 720 and 1080 are offered for HD720p:
    // 1080 is above the quality, so 720 is the tallest that fits and b.mp4 is chosen.
    std::vector<MediaCandidate> offered;
    // The rows use HQ, HD720p and Normal as ceilings on height and BestAvailable as taking the
    // tallest; when none fits, as in NoneFitsTakesTheTallest, the tallest is taken anyway.
    VideoQuality quality;
    std::string chosen = {}; // empty: nothing may be taken
};

// Prints a failing row by its name.
void PrintTo(const ChoiceCase& row, std::ostream* os) { *os << row.name; }

// Runs ChoosesForTheQuality once for each ChoiceCase row.
class MediaChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(MediaChoiceTest, ChoosesForTheQuality) {
    const ChoiceCase& c = GetParam();
    // ChooseMedia gives an empty optional when nothing may be taken; mapping that to an empty
    // string lets one comparison cover both outcomes.
    const std::optional<MediaCandidate> chosen = ChooseMedia(c.offered, c.quality);
    EXPECT_EQ(chosen ? chosen->address : std::string(), c.chosen);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, MediaChoiceTest, ::testing::Values(
    ChoiceCase{.name = "TallestThatFits",
               .offered = {file("http://m/a.mp4", 360), file("http://m/b.mp4", 720), file("http://m/c.mp4", 1080)},
               .quality = VideoQuality::HD720p, .chosen = "http://m/b.mp4"},
    ChoiceCase{.name = "BestTakesTheTallest",
               .offered = {file("http://m/a.mp4", 360), file("http://m/c.mp4", 1080), file("http://m/b.mp4", 720)},
               .quality = VideoQuality::BestAvailable, .chosen = "http://m/c.mp4"},
    ChoiceCase{.name = "NoneFitsTakesTheTallest",
               .offered = {file("http://m/a.mp4", 720), file("http://m/b.mp4", 1080)},
               .quality = VideoQuality::Normal, .chosen = "http://m/b.mp4"},
    ChoiceCase{.name = "HintsInTheAddress",
               .offered = {file("http://m/clip_1080.mp4"), file("http://m/clip-360p.mp4"), file("http://m/x.mp4?height=720")},
               .quality = VideoQuality::HD720p, .chosen = "http://m/x.mp4?height=720"},
    ChoiceCase{.name = "HintOfWidthByHeight",
               .offered = {file("http://m/v/1280x720/a.mp4"), file("http://m/v/640x360/a.mp4")},
               .quality = VideoQuality::HQ, .chosen = "http://m/v/640x360/a.mp4"},
    ChoiceCase{.name = "HostDigitsAreNoHint",
               .offered = {file("http://cdn720.m/a.mp4"), file("http://m/b_480.mp4")},
               .quality = VideoQuality::HD720p, .chosen = "http://m/b_480.mp4"},
    ChoiceCase{.name = "ManifestBeforeFiles",
               .offered = {file("http://m/a.mp4", 720), file("http://m/master.m3u8", 0, MediaOrigin::Request)},
               .quality = VideoQuality::HD720p, .chosen = "http://m/master.m3u8"},
    ChoiceCase{.name = "ManifestByContentType",
               .offered = {file("http://m/a.mp4", 360),
                           {.address = "http://m/play?id=1", .contentType = "application/dash+xml"}},
               .quality = VideoQuality::HQ, .chosen = "http://m/play?id=1"},
    ChoiceCase{.name = "NoHeightsTakesTheMostTrustedFirst",
               .offered = {file("http://m/meta.mp4", 0, MediaOrigin::Meta), file("http://m/el.mp4"),
                           file("http://m/req.mp4", 0, MediaOrigin::Request)},
               .quality = VideoQuality::HQ, .chosen = "http://m/req.mp4"},
    ChoiceCase{.name = "LinksOnlyAsTheLastResort",
               .offered = {file("http://m/link_1080.mp4", 0, MediaOrigin::Link), file("http://m/og.mp4", 0, MediaOrigin::Meta)},
               .quality = VideoQuality::BestAvailable, .chosen = "http://m/og.mp4"},
    ChoiceCase{.name = "LinkWhenNothingElse",
               .offered = {file("http://m/link.mp4", 0, MediaOrigin::Link)},
               .quality = VideoQuality::HQ, .chosen = "http://m/link.mp4"},
    ChoiceCase{.name = "AudioOnlyWithoutVideo",
               .offered = {{.address = "http://m/bg.mp3", .audio = true}, file("http://m/v.mp4")},
               .quality = VideoQuality::HQ, .chosen = "http://m/v.mp4"},
    ChoiceCase{.name = "SameAddressTwiceKeepsItsHeight",
               .offered = {file("http://m/a.mp4", 0, MediaOrigin::Request), file("http://m/b.mp4", 480),
                           file("http://m/a.mp4", 720)},
               .quality = VideoQuality::HD720p, .chosen = "http://m/a.mp4"},
    ChoiceCase{.name = "UntrustedSchemesAreNeverTaken",
               .offered = {file("file:///etc/passwd", 1080), file("ftp://m/a.mp4", 720), file("javascript:alert(1)"),
                           file("data:video/mp4;base64,AAAA"), file("blob:http://m/1234"), file("//m/a.mp4"),
                           file("http:///nohost.mp4"), file("HTTPS://m/ok.mp4", 240)},
               .quality = VideoQuality::BestAvailable, .chosen = "HTTPS://m/ok.mp4"},
    ChoiceCase{.name = "OnlyUntrustedMeansNothing",
               .offered = {file("file:///home/user/video.mp4", 720), file("ftp://m/a.m3u8")},
               .quality = VideoQuality::HQ, .chosen = ""},
    ChoiceCase{.name = "NothingOffered", .offered = {}, .quality = VideoQuality::HQ, .chosen = ""}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct HintCase {
    const char* name;
    std::string address;
    // Expected hint, 0 when the address gives none: a year, a long number, digits followed by a
    // word, digits in the host and a bare string with no scheme all yield 0.
    int height;
};

// Prints a failing row by its name.
void PrintTo(const HintCase& row, std::ostream* os) { *os << row.name; }

// Runs ReadsTheHeight once for each HintCase row.
class AddressHintTest : public ::testing::TestWithParam<HintCase> {};

// AddressHeightHint reads the address alone; the choice table leans on it when a candidate's
// height is 0.
TEST_P(AddressHintTest, ReadsTheHeight) { EXPECT_EQ(AddressHeightHint(GetParam().address), GetParam().height); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, AddressHintTest, ::testing::Values(
    HintCase{"P", "http://m/video-720p.mp4", 720},
    HintCase{"Underscore", "http://m/clip_1080.mp4", 1080},
    HintCase{"Folder", "http://m/480/clip.mp4", 480},
    HintCase{"Query", "http://m/clip.mp4?w=640&height=360", 360},
    HintCase{"WidthByHeight", "http://m/clip_1920x1080.mp4", 1080},
    HintCase{"YearIsNoHeight", "http://m/2023/clip.mp4", 0},
    HintCase{"LongNumberIsNoHeight", "http://m/id_1234567.mp4", 0},
    HintCase{"WordAfterP", "http://m/720people.mp4", 0},
    HintCase{"Host", "http://v720.m/clip.mp4", 0},
    HintCase{"NoAddress", "720p", 0}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(MediaChoiceTest, ResolvesAgainstThePage) {
    // A relative path resolves against the page's folder, so '..' from /watch/ climbs to the site
    // root.
    EXPECT_EQ(ResolvePageAddress("http://site.example/watch/page.html", "../media/a.mp4"),
              "http://site.example/media/a.mp4");
    // A scheme-relative address takes the page's scheme.
    EXPECT_EQ(ResolvePageAddress("http://site.example/p", "//cdn.example/a.mp4"), "http://cdn.example/a.mp4");
    // An absolute address is returned unchanged.
    EXPECT_EQ(ResolvePageAddress("http://site.example/p", "https://o.example/x.mp4"), "https://o.example/x.mp4");
}

struct NameCase {
    const char* name;
    // The rows initialise by position in this order: og:title, document title, chosen address,
    // expected file name; reordering the fields would silently shift every row.
    std::string ogTitle, documentTitle, address, fileName;
    // Every row leaves this empty, so the extension comes from the address alone.
    std::string contentType = {};
};

// Prints a failing row by its name.
void PrintTo(const NameCase& row, std::ostream* os) { *os << row.name; }

// Runs TitleThroughTheFileNameRules once for each NameCase row.
class PageFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PageFileNameTest, TitleThroughTheFileNameRules) {
    const NameCase& c = GetParam();
    // Only address and content type are set, so nothing else in the candidate can affect the name.
    const MediaCandidate chosen{.address = c.address, .contentType = c.contentType};
    // PageTitle picks og:title unless it is only whitespace, else the document title;
    // PageMediaFileName then drops forbidden characters and path parts, falls back to the
    // address's decoded last segment and then get_video, and uses .mp4 for manifests and unknown
    // extensions.
    EXPECT_EQ(PageMediaFileName(PageTitle(c.ogTitle, c.documentTitle), chosen), c.fileName);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, PageFileNameTest, ::testing::Values(
    NameCase{"OgTitleFirst", "Og title", "Document", "http://m/a.webm", "Og title.webm"},
    NameCase{"DocumentTitleElse", "  ", "Document", "http://m/a.mp4", "Document.mp4"},
    NameCase{"ManifestIsMp4", "Live", "", "http://m/master.m3u8", "Live.mp4"},
    NameCase{"UnknownExtensionIsMp4", "T", "", "http://m/play?id=3", "T.mp4"},
    NameCase{"ForbiddenCharacters", "a/b:c*?<d>|e\\", "", "http://m/a.mp4", "abcde.mp4"},
    NameCase{"NoWayOut", "../../etc/passwd", "", "http://m/a.mp4", "etcpasswd.mp4"},
    NameCase{"HiddenName", "...", "", "http://m/a.mp4", "get_video.mp4"},
    NameCase{"NoTitleTakesTheMediaName", "", "", "http://m/My%20Clip.mp4", "My Clip.mp4"},
    NameCase{"NoTitleNoName", "", "", "http://m/play", "get_video.mp4"}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------
// A whole document.

TEST(PageOfferTest, MetaThenJsonLdResolvedAgainstThePage) {
    // Starts empty; ReadDocumentOffer fills it in place.
    PageOffer offer;
    // The second argument is the page's address, against which every found address is resolved.
    ReadDocumentOffer("<html><head><title>Doc</title>"
                      "<meta property=\"og:video\" content=\"/media/og.mp4\">"
                      "<script type=\"application/ld+json\">{\"@type\":\"VideoObject\",\"name\":\"Ld name\","
                      "\"contentUrl\":\"ld_720.mp4\"}</script></head></html>",
                      "http://site.example/watch/page.html", offer);
    // Two candidates, the meta tag's first and the JSON-LD one second, so meta tags are read
    // before JSON-LD.
    ASSERT_EQ(offer.candidates.size(), 2u);
    EXPECT_EQ(offer.candidates[0].address, "http://site.example/media/og.mp4");
    EXPECT_EQ(offer.candidates[0].origin, MediaOrigin::Meta);
    // 'ld_720.mp4' has no leading slash, so it lands in the page's /watch/ folder, while
    // '/media/og.mp4' starts from the site root.
    EXPECT_EQ(offer.candidates[1].address, "http://site.example/watch/ld_720.mp4");
    EXPECT_EQ(offer.candidates[1].origin, MediaOrigin::JsonLd);
    // The JSON-LD candidate records the page address as its referer.
    EXPECT_EQ(offer.candidates[1].referer, "http://site.example/watch/page.html");
    EXPECT_EQ(offer.Title(), "Ld name") << "the VideoObject's name before the document's title";
    // Traced order: the JSON-LD name 'Ld name' beats the document title, og:title 'Og' beats both,
    // and with both cleared 'Doc' is left.
    offer.ogTitle = "Og";
    EXPECT_EQ(offer.Title(), "Og");
    offer.ogTitle.clear();
    offer.jsonLdName.clear();
    EXPECT_EQ(offer.Title(), "Doc");
}

TEST(PageOfferTest, AddressesThatLeadOutOfTheWebAreNeverChosen) {
    PageOffer offer;
    // Three addresses outside http and https: two in meta tags and one as a JSON-LD contentUrl.
    ReadDocumentOffer("<meta property=\"og:video\" content=\"file:///etc/passwd\">"
                      "<meta property=\"og:video:secure_url\" content=\"javascript:alert(1)\">"
                      "<script type=\"application/ld+json\">{\"@type\":\"VideoObject\","
                      "\"contentUrl\":\"ftp://m.example/a.mp4\"}</script>",
                      "http://site.example/p", offer);
    // All three are kept as candidates; reading the document does not sort out schemes.
    EXPECT_EQ(offer.candidates.size(), 3u);
    // The refusal happens in ChooseMedia, which finds nothing it may take even for BestAvailable
    // and so returns an empty optional.
    EXPECT_FALSE(ChooseMedia(offer.candidates, VideoQuality::BestAvailable));
}

} // namespace
} // namespace clipvane
