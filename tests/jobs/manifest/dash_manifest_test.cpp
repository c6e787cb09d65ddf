#include "jobs/manifest/dash_manifest.h"

#include "jobs/manifest/manifest_describe.h"

#include <gtest/gtest.h>

#include <string>

namespace clipvane {
namespace {

using test::DescribeDash;

constexpr const char* kBase = "https://cdn.example/dash/show.mpd?sig=abc";

struct DashCase {
    const char* name;
    std::string text;
    std::string expected; // DescribeDash of the result
};

class DashManifestTest : public ::testing::TestWithParam<DashCase> {};

TEST_P(DashManifestTest, Reads) {
    const DashCase& c = GetParam();
    EXPECT_EQ(DescribeDash(ParseDashManifest(c.text, kBase)), c.expected);
}

std::string mpd(const std::string& attributes, const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" " + attributes + ">" +
           body + "</MPD>";
}

// clang-format off
const DashCase kCases[] = {
    {.name = "TemplateWithDurationNumberWidthAndIdentifiers",
     .text = mpd("mediaPresentationDuration=\"PT10S\"",
                 "<Period id=\"p0\"><AdaptationSet contentType=\"video\" codecs=\"avc1.64001f\">"
                 "<SegmentTemplate timescale=\"1000\" duration=\"4000\" startNumber=\"3\""
                 " initialization=\"$RepresentationID$/init-$Bandwidth$.mp4\" media=\"$RepresentationID$/s$Number%05d$$$.m4s\"/>"
                 "<Representation id=\"v720\" bandwidth=\"2500000\" width=\"1280\" height=\"720\"/>"
                 "</AdaptationSet></Period>"),
     .expected = "period p0 0 10\nvideo\nrep v720 2500000 1280x720 [avc1.64001f]\n"
                 "init https://cdn.example/dash/v720/init-2500000.mp4\n"
                 "3 https://cdn.example/dash/v720/s00003$.m4s 4\n"
                 "4 https://cdn.example/dash/v720/s00004$.m4s 4\n"
                 "5 https://cdn.example/dash/v720/s00005$.m4s 2\n"},
    {.name = "TimelineWithRepeatsTimeAndRepeatToThePeriodEnd",
     .text = mpd("mediaPresentationDuration=\"PT0H0M9S\"",
                 "<Period><AdaptationSet mimeType=\"audio/mp4\" lang=\"en\"><Role schemeIdUri=\"urn:mpeg:dash:role:2011\" value=\"main\"/>"
                 "<SegmentTemplate timescale=\"10\" media=\"a/$Time$.m4s\" initialization=\"a/init.mp4\">"
                 "<SegmentTimeline><S t=\"100\" d=\"20\" r=\"1\"/><S d=\"10\"/><S d=\"15\" r=\"-1\"/></SegmentTimeline>"
                 "</SegmentTemplate><Representation id=\"a1\" bandwidth=\"128000\" codecs=\"mp4a.40.2\"/>"
                 "</AdaptationSet></Period>"),
     // The period ends at tick 90, before the last entry starts: it keeps its one segment.
     .expected = "period  0 9\naudio en\nrep a1 128000 0x0 [mp4a.40.2] main\n"
                 "init https://cdn.example/dash/a/init.mp4\n"
                 "1 https://cdn.example/dash/a/100.m4s 2\n"
                 "2 https://cdn.example/dash/a/120.m4s 2\n"
                 "3 https://cdn.example/dash/a/140.m4s 1\n"
                 "4 https://cdn.example/dash/a/150.m4s 1.5\n"},
    {.name = "RepeatToTheEndOfThePeriodFromOffset",
     .text = mpd("",
                 "<Period duration=\"PT6S\"><AdaptationSet contentType=\"video\">"
                 "<SegmentTemplate timescale=\"1\" presentationTimeOffset=\"100\" media=\"$Time$.m4s\">"
                 "<SegmentTimeline><S t=\"100\" d=\"2\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "period  0 6\nvideo\nrep v 1 0x0 []\n"
                 "1 https://cdn.example/dash/100.m4s 2\n"
                 "2 https://cdn.example/dash/102.m4s 2\n"
                 "3 https://cdn.example/dash/104.m4s 2\n"},
    {.name = "RepeatUpToTheNextEntrysTime",
     .text = mpd("mediaPresentationDuration=\"PT100S\"",
                 "<Period><AdaptationSet contentType=\"video\"><SegmentTemplate media=\"$Number$-$Time$\">"
                 "<SegmentTimeline><S t=\"0\" d=\"3\" r=\"-1\"/><S t=\"7\" d=\"1\"/></SegmentTimeline></SegmentTemplate>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "period  0 100\nvideo\nrep v 1 0x0 []\n"
                 "1 https://cdn.example/dash/1-0 3\n"
                 "2 https://cdn.example/dash/2-3 3\n"
                 "3 https://cdn.example/dash/3-6 3\n"
                 "4 https://cdn.example/dash/4-7 1\n"},
    {.name = "SegmentListWithRangesAndInitialization",
     .text = mpd("mediaPresentationDuration=\"PT4S\"",
                 "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"9\" width=\"640\" height=\"360\">"
                 "<BaseURL>media/all.mp4</BaseURL><SegmentList timescale=\"2\" duration=\"4\">"
                 "<Initialization sourceURL=\"init.mp4\" range=\"0-99\"/>"
                 "<SegmentURL media=\"one.m4s\"/><SegmentURL mediaRange=\"100-199\"/><SegmentURL media=\"/x/three.m4s?q=1\" mediaRange=\"5-5\"/>"
                 "</SegmentList></Representation></AdaptationSet></Period>"),
     .expected = "period  0 4\nvideo\nrep v 9 640x360 []\n"
                 "init https://cdn.example/dash/media/init.mp4 0+100\n"
                 "1 https://cdn.example/dash/media/one.m4s 2\n"
                 "2 https://cdn.example/dash/media/all.mp4 2 100+100\n"
                 "3 https://cdn.example/x/three.m4s?q=1 2 5+1\n"},
    {.name = "SingleFileBySegmentBase",
     .text = mpd("mediaPresentationDuration=\"PT30S\"",
                 "<Period><AdaptationSet contentType=\"audio\"><Representation id=\"a\" bandwidth=\"64000\">"
                 "<BaseURL>audio-64k.mp4</BaseURL><SegmentBase indexRange=\"800-1000\"/></Representation>"
                 "<Representation id=\"b\" bandwidth=\"96000\"><BaseURL>audio-96k.mp4</BaseURL></Representation>"
                 "</AdaptationSet></Period>"),
     .expected = "period  0 30\naudio\nrep a 64000 0x0 []\n1 https://cdn.example/dash/audio-64k.mp4 30\n"
                 "rep b 96000 0x0 []\n1 https://cdn.example/dash/audio-96k.mp4 30\n"},
    {.name = "BaseUrlAtEveryLevel",
     .text = mpd("mediaPresentationDuration=\"PT2S\"",
                 "<BaseURL>https://cdn2.example/root/</BaseURL><Period><BaseURL>p1/</BaseURL>"
                 "<AdaptationSet contentType=\"video\"><BaseURL>../as/</BaseURL><SegmentTemplate duration=\"2\" media=\"$Number$.m4s\"/>"
                 "<Representation id=\"v\" bandwidth=\"1\"><BaseURL>r/</BaseURL></Representation></AdaptationSet></Period>"),
     .expected = "period  0 2\nvideo\nrep v 1 0x0 []\n1 https://cdn2.example/root/as/r/1.m4s 2\n"},
    {.name = "TemplateAttributesInheritedAndOverridden",
     .text = mpd("mediaPresentationDuration=\"PT4S\"",
                 "<Period><SegmentTemplate duration=\"2\" media=\"p-$Number$\"/><AdaptationSet contentType=\"video\">"
                 "<SegmentTemplate media=\"as-$RepresentationID$-$Number$\"/>"
                 "<Representation id=\"a\" bandwidth=\"1\"/>"
                 "<Representation id=\"b\" bandwidth=\"2\"><SegmentTemplate startNumber=\"0\"/></Representation>"
                 "</AdaptationSet></Period>"),
     .expected = "period  0 4\nvideo\nrep a 1 0x0 []\n1 https://cdn.example/dash/as-a-1 2\n2 https://cdn.example/dash/as-a-2 2\n"
                 "rep b 2 0x0 []\n0 https://cdn.example/dash/as-b-0 2\n1 https://cdn.example/dash/as-b-1 2\n"},
    {.name = "PeriodsInOrderWithLengthsFromStartsAndTotal",
     .text = mpd("mediaPresentationDuration=\"PT5S\"",
                 "<Period id=\"a\"><AdaptationSet contentType=\"video\"><SegmentTemplate duration=\"1\" media=\"a$Number$\"/>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"
                 "<Period id=\"b\" start=\"PT3S\"><AdaptationSet contentType=\"video\"><SegmentTemplate duration=\"1\" media=\"b$Number$\"/>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "period a 0 3\nvideo\nrep v 1 0x0 []\n1 https://cdn.example/dash/a1 1\n2 https://cdn.example/dash/a2 1\n"
                 "3 https://cdn.example/dash/a3 1\n"
                 "period b 3 2\nvideo\nrep v 1 0x0 []\n1 https://cdn.example/dash/b1 1\n2 https://cdn.example/dash/b2 1\n"},
    {.name = "ContentFromRepresentationMimeTypeAndTextLeftOut",
     .text = mpd("mediaPresentationDuration=\"PT1S\"",
                 "<Period><AdaptationSet><Representation id=\"v\" mimeType=\"video/webm\" bandwidth=\"5\"><BaseURL>v.webm</BaseURL></Representation>"
                 "<Representation id=\"t\" mimeType=\"text/vtt\" bandwidth=\"5\"><BaseURL>t.vtt</BaseURL></Representation></AdaptationSet>"
                 "<AdaptationSet contentType=\"text\" mimeType=\"application/ttml+xml\"><Representation id=\"s\" bandwidth=\"1\"/></AdaptationSet>"
                 "</Period>"),
     .expected = "period  0 1\nvideo\nrep v 5 0x0 []\n1 https://cdn.example/dash/v.webm 1\n"},
    {.name = "ProtectedAdaptationSet",
     .text = mpd("mediaPresentationDuration=\"PT1S\"",
                 "<Period><AdaptationSet contentType=\"video\"><ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\" value=\"cenc\"/>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "failure protected\n"},
    {.name = "ProtectedRepresentation",
     .text = mpd("mediaPresentationDuration=\"PT1S\"",
                 "<Period><AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\">"
                 "<ContentProtection schemeIdUri=\"urn:uuid:9a04f079-9840-4286-ab92-e65be0885f95\"/></Representation></AdaptationSet></Period>"),
     .expected = "failure protected\n"},
    {.name = "Dynamic", .text = "<MPD type=\"dynamic\" availabilityStartTime=\"2020-01-01T00:00:00Z\"><Period/></MPD>",
     .expected = "failure live\n"},
};

const DashCase kBadCases[] = {
    {.name = "NotXml", .text = "#EXTM3U\n", .expected = "failure malformed\n"},
    {.name = "OtherRoot", .text = "<html><body/></html>", .expected = "failure malformed\n"},
    {.name = "CutOff", .text = "<MPD mediaPresentationDuration=\"PT1S\"><Period><AdaptationSet contentType=\"video\">",
     .expected = "failure malformed\n"},
    {.name = "NoPeriods", .text = mpd("", ""), .expected = "failure malformed\n"},
    {.name = "UnknownTemplateIdentifier",
     .text = mpd("mediaPresentationDuration=\"PT1S\"", "<Period><AdaptationSet contentType=\"video\"><SegmentTemplate duration=\"1\" media=\"$Foo$\"/>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "failure malformed\n"},
    {.name = "TemplateDollarNeverClosed",
     .text = mpd("mediaPresentationDuration=\"PT1S\"", "<Period><AdaptationSet contentType=\"video\"><SegmentTemplate duration=\"1\" media=\"x$Number\"/>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "failure malformed\n"},
    {.name = "TemplateWidthWithoutZero",
     .text = mpd("mediaPresentationDuration=\"PT1S\"", "<Period><AdaptationSet contentType=\"video\"><SegmentTemplate duration=\"1\" media=\"$Number%5d$\"/>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "failure malformed\n"},
    {.name = "TemplateWidthEnormous",
     .text = mpd("mediaPresentationDuration=\"PT1S\"", "<Period><AdaptationSet contentType=\"video\"><SegmentTemplate duration=\"1\" media=\"$Number%0999999999d$\"/>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "failure malformed\n"},
    {.name = "NegativeBandwidth",
     .text = mpd("mediaPresentationDuration=\"PT1S\"", "<Period><AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"-1\"/></AdaptationSet></Period>"),
     .expected = "failure malformed\n"},
    {.name = "ABillionSegmentsByDuration",
     .text = mpd("mediaPresentationDuration=\"P6D\"", "<Period><AdaptationSet contentType=\"video\"><SegmentTemplate timescale=\"1000\" duration=\"1\" media=\"$Number$\"/>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "failure too-large\n"},
    {.name = "ABillionRepeats",
     .text = mpd("mediaPresentationDuration=\"PT1S\"", "<Period><AdaptationSet contentType=\"video\"><SegmentTemplate media=\"$Time$\">"
                 "<SegmentTimeline><S t=\"0\" d=\"1\" r=\"1000000000\"/></SegmentTimeline></SegmentTemplate>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "failure too-large\n"},
    {.name = "RepeatToAnEnormousEnd",
     .text = mpd("mediaPresentationDuration=\"P6D\"", "<Period><AdaptationSet contentType=\"video\"><SegmentTemplate timescale=\"1125899906842624\" media=\"$Time$\">"
                 "<SegmentTimeline><S t=\"0\" d=\"1\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "failure too-large\n"},
    {.name = "ZeroDurationEntry",
     .text = mpd("mediaPresentationDuration=\"PT1S\"", "<Period><AdaptationSet contentType=\"video\"><SegmentTemplate media=\"$Time$\">"
                 "<SegmentTimeline><S t=\"0\" d=\"0\" r=\"5\"/></SegmentTimeline></SegmentTemplate>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "failure malformed\n"},
    {.name = "EnormousPresentationDuration", .text = mpd("mediaPresentationDuration=\"P99999999Y\"", "<Period/>"),
     .expected = "failure malformed\n"},
    {.name = "NegativeDuration", .text = mpd("mediaPresentationDuration=\"-PT5S\"", "<Period/>"), .expected = "failure malformed\n"},
    {.name = "TemplateWithoutAnyLength",
     .text = mpd("", "<Period><AdaptationSet contentType=\"video\"><SegmentTemplate duration=\"2\" media=\"$Number$\"/>"
                 "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"),
     .expected = "failure malformed\n"},
    {.name = "BaseUrlOfAnotherScheme",
     .text = mpd("mediaPresentationDuration=\"PT1S\"", "<BaseURL>file:///etc/</BaseURL><Period/>"), .expected = "failure malformed\n"},
    {.name = "MediaRangeGarbage",
     .text = mpd("mediaPresentationDuration=\"PT1S\"", "<Period><AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\">"
                 "<SegmentList><SegmentURL media=\"a\" mediaRange=\"9-3\"/></SegmentList></Representation></AdaptationSet></Period>"),
     .expected = "failure malformed\n"},
    {.name = "EntityExpansion",
     .text = "<?xml version=\"1.0\"?><!DOCTYPE MPD [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
             "<MPD mediaPresentationDuration=\"PT1S\"><BaseURL>&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;</BaseURL><Period/></MPD>",
     .expected = "failure malformed\n"},
};
// clang-format on

const auto kName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Forms, DashManifestTest, ::testing::ValuesIn(kCases), kName);
INSTANTIATE_TEST_SUITE_P(Bad, DashManifestTest, ::testing::ValuesIn(kBadCases), kName);

TEST(DashManifestFailureTest, TheTextsSayWhy) {
    EXPECT_EQ(ParseDashManifest("<MPD type=\"dynamic\"/>", kBase).failureText, "live DASH is not supported");
    EXPECT_EQ(ParseDashManifest(mpd("", "<Period><AdaptationSet contentType=\"audio\"><ContentProtection/>"
                                        "</AdaptationSet></Period>"),
                                kBase)
                  .failureText,
              "the stream is protected (DRM)");
}

TEST(DashManifestLimitsTest, AllRepresentationsTogetherStayUnderTheLimit) {
    // Each representation alone is allowed; together they would hold
    // millions of parts.
    std::string body =
        "<Period><AdaptationSet contentType=\"video\"><SegmentTemplate duration=\"1\" media=\"$Number$\"/>";
    for (int i = 0; i < 20; ++i)
        body += "<Representation id=\"r" + std::to_string(i) + "\" bandwidth=\"1\"/>";
    body += "</AdaptationSet></Period>";
    const DashManifest result = ParseDashManifest(mpd("mediaPresentationDuration=\"PT150000S\"", body), kBase);
    EXPECT_EQ(result.failure, ManifestFailure::TooLarge);
}

} // namespace
} // namespace clipvane
