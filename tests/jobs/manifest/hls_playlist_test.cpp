#include "jobs/manifest/hls_playlist.h"

#include "jobs/manifest/manifest_describe.h"

#include <gtest/gtest.h>

#include <string>

namespace clipvane {
namespace {

using test::DescribeHls;

constexpr const char* kBase = "https://cdn.example/v/main.m3u8?tok=1";

struct HlsCase {
    const char* name;
    std::string text;
    std::string expected; // DescribeHls of the result
    const char* base = kBase;
};

class HlsPlaylistTest : public ::testing::TestWithParam<HlsCase> {};

HlsPlaylist feedInPieces(const HlsCase& c, std::size_t split) {
    HlsPlaylistReader reader{c.base};
    reader.Feed(std::string_view(c.text).substr(0, split));
    reader.Feed(std::string_view(c.text).substr(split));
    return reader.Finish();
}

TEST_P(HlsPlaylistTest, ReadsWholeByteByByteAndSplitAnywhere) {
    const HlsCase& c = GetParam();
    EXPECT_EQ(DescribeHls(ParseHlsPlaylist(c.text, c.base)), c.expected);

    HlsPlaylistReader bytes{c.base};
    for (char b : c.text)
        bytes.Feed(std::string_view(&b, 1));
    EXPECT_EQ(DescribeHls(bytes.Finish()), c.expected) << "byte by byte";

    for (std::size_t split = 1; split < c.text.size(); ++split)
        ASSERT_EQ(DescribeHls(feedInPieces(c, split)), c.expected) << "split at " << split;
}

// clang-format off
const HlsCase kMasterCases[] = {
    {.name = "MasterWithResolutionsCodecsAndAudioGroups",
     .text = "#EXTM3U\n"
             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",DEFAULT=YES,URI=\"audio/en.m3u8\"\n"
             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Deutsch\",URI=\"/abs/de.m3u8?x=2\"\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\",AUDIO=\"aud\"\n"
             "low/index.m3u8\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,AUDIO=\"aud\"\n"
             "https://other.example/hd.m3u8\n",
     .expected = "variant 800000 640x360 [avc1.4d401e,mp4a.40.2] audio=aud https://cdn.example/v/low/index.m3u8\n"
                 "variant 5000000 1920x1080 [] audio=aud https://other.example/hd.m3u8\n"
                 "audio aud English default https://cdn.example/v/audio/en.m3u8\n"
                 "audio aud Deutsch https://cdn.example/abs/de.m3u8?x=2\n"},
    {.name = "RenditionWithoutUriIsCarriedInTheVariant",
     .text = "#EXTM3U\r\n"
             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Main\",DEFAULT=YES\r\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\r\n"
             "v.m3u8\r\n",
     .expected = "variant 1 0x0 [] audio=a https://cdn.example/v/v.m3u8\n"
                 "audio a Main default -\n"},
    {.name = "IFramePlaylistsVideoRenditionsAndCommentsIgnored",
     .text = "#EXTM3U\n# a comment\n#EXT-X-VERSION:6\n"
             "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"iframes.m3u8\"\n"
             "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"v\",NAME=\"cam\",URI=\"cam.m3u8\"\n"
             "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"en\",URI=\"subs.m3u8\"\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=100\n\nv.m3u8\n",
     .expected = "variant 100 0x0 [] audio= https://cdn.example/v/v.m3u8\n"},
    {.name = "VariantWithoutBandwidthOrWithBrokenAttributesIsSkipped",
     .text = "#EXTM3U\n"
             "#EXT-X-STREAM-INF:RESOLUTION=640x360\nnobw.m3u8\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=10,CODECS=\"avc1\nunended.m3u8\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=-5\nneg.m3u8\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=20,RESOLUTION=99999999x1\nok.m3u8\n",
     .expected = "variant 20 0x0 [] audio= https://cdn.example/v/ok.m3u8\n"},
    {.name = "VariantUriWithControlCharacterOrOtherSchemeIsSkipped",
     .text = "#EXTM3U\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=1\nfile:///etc/passwd\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=2\nbad\x01name.m3u8\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=3\n//host.example/p.m3u8\n",
     .expected = "variant 3 0x0 [] audio= https://host.example/p.m3u8\n"},
    {.name = "MasterWithoutUsableVariant",
     .text = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n",
     .expected = "failure malformed\n"},
    {.name = "SessionKeyWithSampleAesIsProtected",
     .text = "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n",
     .expected = "failure protected\n"},
};

const HlsCase kMediaCases[] = {
    {.name = "PlainVodWithRelativeUrisAndQueries",
     .text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-VERSION:3\n"
             "#EXTINF:4.000,\nseg0.ts\n#EXTINF:3.5,title text\n../up/seg1.ts?k=v\n#EXTINF:2\n/root/seg2.ts\n"
             "#EXT-X-ENDLIST\n",
     .expected = "media seq=0 end\n"
                 "0 https://cdn.example/v/seg0.ts 4\n"
                 "1 https://cdn.example/up/seg1.ts?k=v 3.5\n"
                 "2 https://cdn.example/root/seg2.ts 2\n"},
    {.name = "MediaSequenceNumbersTheSegments",
     .text = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:41\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n",
     .expected = "media seq=41 live\n"
                 "41 https://cdn.example/v/a.ts 1\n"
                 "42 https://cdn.example/v/b.ts 1\n"},
    {.name = "ByteRangesWithAndWithoutOffset",
     .text = "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:500\nall.ts\n"
             "#EXTINF:2,\n#EXT-X-BYTERANGE:300@5000\nall.ts\n#EXT-X-ENDLIST\n",
     .expected = "media seq=0 end\n"
                 "0 https://cdn.example/v/all.ts 2 0+1000\n"
                 "1 https://cdn.example/v/all.ts 2 1000+500\n"
                 "2 https://cdn.example/v/all.ts 2 5000+300\n"},
    {.name = "ByteRangeWithoutOffsetAfterAnotherUri",
     .text = "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:10@0\na.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:10\nb.ts\n",
     .expected = "failure malformed\n"},
    {.name = "MapWithByteRangeComesBeforeItsSegments",
     .text = "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n#EXTINF:2,\n#EXT-X-BYTERANGE:100@720\nf.mp4\n"
             "#EXTINF:2,\n#EXT-X-BYTERANGE:100\nf.mp4\n#EXT-X-ENDLIST\n",
     .expected = "media seq=0 end\n"
                 "init https://cdn.example/v/init.mp4 0+720\n"
                 "0 https://cdn.example/v/f.mp4 2 720+100\n"
                 "1 https://cdn.example/v/f.mp4 2 820+100\n"},
    {.name = "DiscontinuityWithNewMap",
     .text = "#EXTM3U\n#EXT-X-MAP:URI=\"i1.mp4\"\n#EXTINF:1,\na.m4s\n#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"i2.mp4\"\n"
             "#EXTINF:1,\nb.m4s\n#EXTINF:1,\nc.m4s\n#EXT-X-ENDLIST\n",
     .expected = "media seq=0 end\n"
                 "init https://cdn.example/v/i1.mp4\n"
                 "0 https://cdn.example/v/a.m4s 1\n"
                 "init https://cdn.example/v/i2.mp4 disc\n"
                 "1 https://cdn.example/v/b.m4s 1 disc\n"
                 "2 https://cdn.example/v/c.m4s 1\n"},
    {.name = "Aes128WithSequenceIvExplicitIvAndKeyChanges",
     .text = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n"
             "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.bin\"\n#EXTINF:1,\na.ts\n"
             "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k2?id=9\",IV=0x0123456789ABCDEF0123456789abcdef\n"
             "#EXTINF:1,\nb.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"k3.bin\",IV=0X1f\n#EXTINF:1,\nc.ts\n"
             "#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\nd.ts\n#EXT-X-ENDLIST\n",
     .expected = "media seq=7 end\n"
                 "7 https://cdn.example/v/a.ts 1 aes https://cdn.example/v/k1.bin 00000000000000000000000000000007\n"
                 "8 https://cdn.example/v/b.ts 1 aes https://keys.example/k2?id=9 0123456789abcdef0123456789abcdef\n"
                 "9 https://cdn.example/v/c.ts 1 aes https://cdn.example/v/k3.bin 0000000000000000000000000000001f\n"
                 "10 https://cdn.example/v/d.ts 1\n"},
    {.name = "IdentityKeyFormatIsPlainAes",
     .text = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"identity\",IV=0x1\n#EXTINF:1,\na.ts\n",
     .expected = "media seq=0 live\n"
                 "0 https://cdn.example/v/a.ts 1 aes https://cdn.example/v/k 00000000000000000000000000000001\n"},
    {.name = "EncryptedMapTakesTheKeyWithItsIv",
     .text = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x2\n#EXT-X-MAP:URI=\"i.mp4\"\n#EXTINF:1,\na.m4s\n",
     .expected = "media seq=0 live\n"
                 "init https://cdn.example/v/i.mp4 aes https://cdn.example/v/k 00000000000000000000000000000002\n"
                 "0 https://cdn.example/v/a.m4s 1 aes https://cdn.example/v/k 00000000000000000000000000000002\n"},
    {.name = "EncryptedMapWithoutIv", .text = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-MAP:URI=\"i.mp4\"\n",
     .expected = "failure malformed\n"},
    {.name = "SampleAesIsProtected",
     .text = "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:1,\na.ts\n", .expected = "failure protected\n"},
    {.name = "SampleAesCtrIsProtected",
     .text = "#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k\"\n#EXTINF:1,\nb.ts\n",
     .expected = "failure protected\n"},
    {.name = "OtherKeyFormatIsProtected",
     .text = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\"\n",
     .expected = "failure protected\n"},
    {.name = "UnknownKeyMethod", .text = "#EXTM3U\n#EXT-X-KEY:METHOD=ROT13,URI=\"k\"\n", .expected = "failure unsupported\n"},
    {.name = "KeyWithoutUri", .text = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\n", .expected = "failure malformed\n"},
    {.name = "KeyIvTooLong", .text = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x" + std::string(33, 'a') + "\n",
     .expected = "failure malformed\n"},
    {.name = "KeyIvNotHex", .text = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xzz\n", .expected = "failure malformed\n"},
    {.name = "KeyAttributeListWithoutEnd", .text = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\n#EXTINF:1,\na.ts\n",
     .expected = "failure malformed\n"},
    {.name = "ByteOrderMarkAndBlanksAroundLines",
     .text = "\xEF\xBB\xBF#EXTM3U\n  #EXTINF:1,  \n  a.ts  \n",
     .expected = "media seq=0 live\n0 https://cdn.example/v/a.ts 1\n"},
    {.name = "LastLineWithoutLineFeed", .text = "#EXTM3U\n#EXTINF:1,\na.ts",
     .expected = "media seq=0 live\n0 https://cdn.example/v/a.ts 1\n"},
    {.name = "EmptyMediaPlaylist", .text = "#EXTM3U\n#EXT-X-ENDLIST\n", .expected = "media seq=0 end\n"},
};

const HlsCase kMalformedCases[] = {
    {.name = "NoHeader", .text = "#EXTINF:1,\na.ts\n", .expected = "failure malformed\n"},
    {.name = "Empty", .text = "", .expected = "failure malformed\n"},
    {.name = "HtmlPage", .text = "<html><body>not found</body></html>", .expected = "failure malformed\n"},
    {.name = "SegmentWithoutExtinf", .text = "#EXTM3U\na.ts\n", .expected = "failure malformed\n"},
    {.name = "NegativeDuration", .text = "#EXTM3U\n#EXTINF:-1,\na.ts\n", .expected = "failure malformed\n"},
    {.name = "EnormousDuration", .text = "#EXTM3U\n#EXTINF:1e300,\na.ts\n", .expected = "failure malformed\n"},
    {.name = "NanDuration", .text = "#EXTM3U\n#EXTINF:nan,\na.ts\n", .expected = "failure malformed\n"},
    {.name = "InfiniteDuration", .text = "#EXTM3U\n#EXTINF:inf,\na.ts\n", .expected = "failure malformed\n"},
    {.name = "DurationsAddingUpPastTheLimit",
     .text = "#EXTM3U\n#EXTINF:86400,\na.ts\n#EXTINF:86400,\na.ts\n#EXTINF:86400,\na.ts\n#EXTINF:86400,\na.ts\n"
             "#EXTINF:86400,\na.ts\n#EXTINF:86400,\na.ts\n#EXTINF:86400,\na.ts\n#EXTINF:86400,\na.ts\n",
     .expected = "failure too-large\n"},
    {.name = "NegativeByteRange", .text = "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:-5@0\na.ts\n", .expected = "failure malformed\n"},
    {.name = "EnormousByteRange", .text = "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:99999999999999999999@0\na.ts\n",
     .expected = "failure malformed\n"},
    {.name = "ByteRangeEndingPastTheLimit", .text = "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:1125899906842620@10\na.ts\n",
     .expected = "failure malformed\n"},
    {.name = "ByteRangeGarbage", .text = "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:10@\na.ts\n", .expected = "failure malformed\n"},
    {.name = "SegmentUriWithControlCharacter", .text = "#EXTM3U\n#EXTINF:1,\na\x7f.ts\n", .expected = "failure malformed\n"},
    {.name = "SegmentUriOfAnotherScheme", .text = "#EXTM3U\n#EXTINF:1,\nfile:///etc/shadow\n", .expected = "failure malformed\n"},
    {.name = "EnormousMediaSequence", .text = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551615\n",
     .expected = "failure malformed\n"},
    {.name = "MediaSequenceAfterSegments", .text = "#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-MEDIA-SEQUENCE:5\n",
     .expected = "failure malformed\n"},
    {.name = "TargetDurationNegative", .text = "#EXTM3U\n#EXT-X-TARGETDURATION:-3\n", .expected = "failure malformed\n"},
    {.name = "MasterAndMediaTagsMixed", .text = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXTINF:1,\na.ts\n",
     .expected = "failure malformed\n"},
    {.name = "UnresolvableBase", .text = "#EXTM3U\n#EXTINF:1,\na.ts\n", .expected = "failure malformed\n",
     .base = "file:///tmp/x.m3u8"},
};
// clang-format on

const auto kName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Master, HlsPlaylistTest, ::testing::ValuesIn(kMasterCases), kName);
INSTANTIATE_TEST_SUITE_P(Media, HlsPlaylistTest, ::testing::ValuesIn(kMediaCases), kName);
INSTANTIATE_TEST_SUITE_P(Malformed, HlsPlaylistTest, ::testing::ValuesIn(kMalformedCases), kName);

TEST(HlsPlaylistLimitsTest, AHugeSegmentCountStopsAtTheLimitWithoutKeepingEverything) {
    HlsPlaylistReader reader{kBase};
    reader.Feed("#EXTM3U\n");
    const std::string segment = "#EXTINF:0.001,\ns.ts\n";
    // Fed as a stream of a billion-segment playlist would arrive; the reader
    // gives up once past the limit and ignores the rest.
    for (std::size_t i = 0; i <= kMaxTrackParts; ++i)
        reader.Feed(segment);
    const HlsPlaylist result = reader.Finish();
    EXPECT_EQ(result.failure, ManifestFailure::TooLarge);
    EXPECT_TRUE(result.media.track.parts.empty());
}

TEST(HlsPlaylistLimitsTest, ALineWithoutEndIsRefusedOnceItPassesTheLimit) {
    HlsPlaylistReader reader{kBase};
    reader.Feed("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"");
    const std::string chunk(4096, 'k');
    for (std::size_t fed = 0; fed <= kMaxManifestLineBytes; fed += chunk.size())
        reader.Feed(chunk);
    const HlsPlaylist result = reader.Finish();
    EXPECT_EQ(result.failure, ManifestFailure::TooLarge);
    EXPECT_NE(result.failureText.find("line 2"), std::string::npos) << result.failureText;
}

TEST(HlsPlaylistLimitsTest, APlaylistPastTheByteLimitIsRefused) {
    HlsPlaylistReader reader{kBase};
    reader.Feed("#EXTM3U\n");
    const std::string comments(1 << 16, '\n');
    for (std::size_t fed = 0; fed <= kMaxManifestBytes; fed += comments.size())
        reader.Feed(comments);
    EXPECT_EQ(reader.Finish().failure, ManifestFailure::TooLarge);
}

TEST(HlsPlaylistFailureTest, TheTextNamesTheLineOrSaysProtected) {
    const HlsPlaylist bad = ParseHlsPlaylist("#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:-4,\n", kBase);
    EXPECT_EQ(bad.failureText, "EXTINF gives no usable duration (line 4)");
    const HlsPlaylist drm = ParseHlsPlaylist("#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n", kBase);
    EXPECT_EQ(drm.failureText, "the stream is protected (DRM)");
}

} // namespace
} // namespace clipvane
