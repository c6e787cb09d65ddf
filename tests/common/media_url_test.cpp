/*
 * Checks which addresses count as a direct media file or as an HLS or DASH manifest, and that both
 * join the watch-page rule in deciding what becomes a job. Each row gives the last path segment
 * expected, and an empty segment means the text must be rejected. That one field drives both the
 * yes/no check and the segment check. LaunchAddress is checked to hand media and manifest
 * addresses back unchanged, while a watch-page address goes through NormalizeVideoUrl.
 */
#include "common/media_url.h"

#include "common/video_url.h"

#include <gtest/gtest.h>
#include <string>

namespace clipvane {
namespace {

struct MediaCase {
    const char* name;
    std::string text;
    const char* segment; // the last path segment, empty when the text is no direct media address
};

class DirectMediaUrlTest : public ::testing::TestWithParam<MediaCase> {};

TEST_P(DirectMediaUrlTest, RecognisesMediaFilesOnAnyServer) {
    const MediaCase& c = GetParam();
    // Deriving the verdict from whether the expected segment is empty keeps the two expectations
    // of a row from contradicting each other.
    EXPECT_EQ(IsDirectMediaUrl(c.text), *c.segment != '\0');
    EXPECT_EQ(DirectMediaSegment(c.text), c.segment);
    // The job list takes what either rule takes.
    EXPECT_EQ(IsJobAddress(c.text), IsVideoUrl(c.text) || *c.segment != '\0');
}

// The segment comes from the path alone, ignoring query and fragment, and must end in a listed
// extension in any letter case. It is kept exactly as written, percent escapes included, and the
// host does not matter. Blanks, control characters, a missing host, a trailing '/' or the ftp and
// file schemes all reject the address.
const MediaCase kMediaCases[] = {
    {"HttpsMp4", "https://cdn.example.org/videos/clip.mp4", "clip.mp4"},
    {"HttpWithPort", "http://127.0.0.1:8080/a/b/song.mp3", "song.mp3"},
    {"EveryExtension", "https://h/x.m4v", "x.m4v"},
    {"Webm", "https://h/x.webm", "x.webm"},
    {"Mkv", "https://h/x.mkv", "x.mkv"},
    {"Mov", "https://h/x.mov", "x.mov"},
    {"Avi", "https://h/x.avi", "x.avi"},
    {"Flv", "https://h/x.flv", "x.flv"},
    {"Wmv", "https://h/x.wmv", "x.wmv"},
    {"Mpg", "https://h/x.mpg", "x.mpg"},
    {"Mpeg", "https://h/x.mpeg", "x.mpeg"},
    {"ThreeGp", "https://h/x.3gp", "x.3gp"},
    {"M4a", "https://h/x.m4a", "x.m4a"},
    {"Aac", "https://h/x.aac", "x.aac"},
    {"Ogg", "https://h/x.ogg", "x.ogg"},
    {"Oga", "https://h/x.oga", "x.oga"},
    {"Opus", "https://h/x.opus", "x.opus"},
    {"Wav", "https://h/x.wav", "x.wav"},
    {"Flac", "https://h/x.flac", "x.flac"},
    {"QueryAfterThePath", "https://h/x.mp4?token=abc&exp=1", "x.mp4"},
    {"FragmentAfterThePath", "https://h/x.webm#t=10", "x.webm"},
    {"QueryThatLooksLikeMedia", "https://h/watch?file=x.mp4", ""},
    {"FragmentThatLooksLikeMedia", "https://h/page#x.mp4", ""},
    {"UpperCaseEverywhere", "HTTPS://CDN.EXAMPLE.ORG/CLIP.MP4", "CLIP.MP4"},
    {"MixedCaseExtension", "http://h/Clip.WebM", "Clip.WebM"},
    {"PercentEncodedNameKeptAsWritten", "https://h/my%20clip.mp4", "my%20clip.mp4"},
    {"OnAWatchSiteToo", "https://www.youtube.com/files/x.mp4", "x.mp4"},
    {"CredentialsAndPort", "https://u:p@h:8443/x.mp4", "x.mp4"},
    {"Ipv6Literal", "http://[::1]:8080/x.mp4", "x.mp4"},
    {"NotAMediaExtension", "https://h/page.html", ""},
    {"ExtensionInsideTheName", "https://h/x.mp4.html", ""},
    {"ExtensionWithoutDot", "https://h/mp4", ""},
    {"Folder", "https://h/x.mp4/", ""},
    {"NoPath", "https://example.mp4", ""},
    {"NoHost", "https:///x.mp4", ""},
    {"PortWithoutHost", "http://:80/x.mp4", ""},
    {"OtherScheme", "ftp://h/x.mp4", ""},
    {"NoScheme", "www.example.org/x.mp4", ""},
    {"LocalPath", "/home/me/Videos/x.mp4", ""},
    {"FileAddress", "file:///home/me/x.mp4", ""},
    {"LeadingBlank", " https://h/x.mp4", ""},
    {"TrailingBlank", "https://h/x.mp4 ", ""},
    {"BlankInside", "https://h/my clip.mp4", ""},
    {"ControlCharacter", "https://h/x\t.mp4", ""},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Addresses, DirectMediaUrlTest, ::testing::ValuesIn(kMediaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Same shape as MediaCase, for manifest addresses.
struct ManifestAddressCase {
    const char* name;
    std::string text;
    const char* segment; // empty when the text is no manifest address
};

class ManifestUrlTest : public ::testing::TestWithParam<ManifestAddressCase> {};

TEST_P(ManifestUrlTest, TakesHlsAndDashAddressesLikeMediaFiles) {
    const ManifestAddressCase& c = GetParam();
    EXPECT_EQ(IsManifestUrl(c.text), *c.segment != '\0');
    EXPECT_EQ(ManifestSegment(c.text), c.segment);
    // On these rows a manifest never passes as a direct media file, so the two recognisers stay
    // apart.
    EXPECT_FALSE(IsDirectMediaUrl(c.text)) << "a manifest is no media file to save as it is";
    EXPECT_EQ(IsJobAddress(c.text), IsVideoUrl(c.text) || *c.segment != '\0');
    if (*c.segment != '\0') {
        // An accepted manifest is launched exactly as given, so its query tokens survive.
        EXPECT_EQ(LaunchAddress(c.text), c.text);
    }
}

// clang-format off
const ManifestAddressCase kManifestCases[] = {
    {"Hls", "https://cdn.example/live/master.m3u8", "master.m3u8"},
    {"Dash", "http://127.0.0.1:8080/dash/show.mpd", "show.mpd"},
    {"AnyLetterCase", "HTTPS://CDN.EXAMPLE/A/INDEX.M3U8", "INDEX.M3U8"},
    {"MixedCaseMpd", "https://h/x.MpD", "x.MpD"},
    {"QueryKept", "https://h/v/index.m3u8?token=abc&exp=9", "index.m3u8"},
    {"FragmentAfter", "https://h/v/show.mpd#t=3", "show.mpd"},
    {"OnAWatchSiteToo", "http://www.youtube.com/watch/stream.m3u8?v=7", "stream.m3u8"},
    {"ExtensionInQueryOnly", "https://h/play?src=index.m3u8", ""},
    {"ExtensionInFragmentOnly", "https://h/page#index.mpd", ""},
    {"OtherExtension", "https://h/index.m3u", ""},
    {"ExtensionInsideTheName", "https://h/index.m3u8.html", ""},
    {"Folder", "https://h/index.m3u8/", ""},
    {"NoHost", "https:///index.m3u8", ""},
    {"OtherScheme", "ftp://h/index.m3u8", ""},
    {"LocalPath", "/home/me/index.m3u8", ""},
    {"BlankInside", "https://h/my list.m3u8", ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Addresses, ManifestUrlTest, ::testing::ValuesIn(kManifestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// This address lies on a watch site and normalising would change it. LaunchAddress keeps it anyway
// because its path ends in a media file, while the address without one still goes through
// normalisation.
TEST(LaunchAddressTest, DirectMediaAddressesAreNeverRewrittenAsWatchPages) {
    // This one would be rewritten by the primary site's rules.
    const std::string media = "http://www.youtube.com/watch/x.mp4?v=7";
    // Guards the premise: if normalising stopped changing this address, the next check would prove
    // nothing.
    EXPECT_NE(NormalizeVideoUrl(media), media);
    EXPECT_EQ(LaunchAddress(media), media);
    EXPECT_EQ(LaunchAddress("http://www.youtube.com/watch#!v=ID"),
              NormalizeVideoUrl("http://www.youtube.com/watch#!v=ID"));
}

} // namespace
} // namespace clipvane
