/*
 * Resolves references found in manifests against the manifest's address through
 * ResolveManifestUri, with one table row per case. The rows cover the standard relative and
 * dot-segment examples, forms that manifests use, and references to refuse, for which the function
 * returns an empty string.
 */
#include "jobs/manifest/manifest_url.h"

#include <gtest/gtest.h>

#include <string>

namespace clipvane {
namespace {

// reference is a std::string rather than a char pointer, so a row can hold an embedded NUL
// (NulByte gives the length 3) or a 70000-character reference.
struct ResolveCase {
    const char* name;
    const char* base;
    std::string reference;
    const char* expected; // empty: refused
};

// Each row's name becomes the test's suffix, so it may hold only letters, digits and underscores.
class ResolveManifestUriTest : public ::testing::TestWithParam<ResolveCase> {};

// The result is compared with expected as a string, so a refusal shows as an empty result.
TEST_P(ResolveManifestUriTest, ResolvesLikeRfc3986) {
    const ResolveCase& c = GetParam();
    EXPECT_EQ(ResolveManifestUri(c.base, c.reference), c.expected);
}

// Beyond plain resolution the table expects several rules. The fragment is dropped, and the base's
// query survives only an empty reference, while a reference's own query replaces it. Dot segments
// climbing above the root stop at the root. An absolute reference with a host is kept as written,
// down to the case of its scheme and host. A base without a path counts as /, and port and user
// info stay. A reference naming a scheme without a host, such as http:g or g:h, is refused, as are
// other schemes, blanks, control characters and very long references.
constexpr const char* kRfcBase = "http://a/b/c/d;p?q";

// clang-format off
const ResolveCase kCases[] = {
    // The normal and abnormal examples of RFC 3986 section 5.4 that stay on http.
    {.name = "Sibling", .base = kRfcBase, .reference = "g", .expected = "http://a/b/c/g"},
    {.name = "DotSlash", .base = kRfcBase, .reference = "./g", .expected = "http://a/b/c/g"},
    {.name = "TrailingSlash", .base = kRfcBase, .reference = "g/", .expected = "http://a/b/c/g/"},
    {.name = "Absolute", .base = kRfcBase, .reference = "/g", .expected = "http://a/g"},
    {.name = "NetworkPath", .base = kRfcBase, .reference = "//g", .expected = "http://g"},
    {.name = "QueryOnly", .base = kRfcBase, .reference = "?y", .expected = "http://a/b/c/d;p?y"},
    {.name = "SiblingWithQuery", .base = kRfcBase, .reference = "g?y", .expected = "http://a/b/c/g?y"},
    {.name = "FragmentDropped", .base = kRfcBase, .reference = "g#s", .expected = "http://a/b/c/g"},
    {.name = "EmptyKeepsBaseQuery", .base = kRfcBase, .reference = "", .expected = "http://a/b/c/d;p?q"},
    {.name = "Dot", .base = kRfcBase, .reference = ".", .expected = "http://a/b/c/"},
    {.name = "DotDot", .base = kRfcBase, .reference = "..", .expected = "http://a/b/"},
    {.name = "DotDotG", .base = kRfcBase, .reference = "../g", .expected = "http://a/b/g"},
    {.name = "UpTwo", .base = kRfcBase, .reference = "../../g", .expected = "http://a/g"},
    {.name = "AboveTheRoot", .base = kRfcBase, .reference = "../../../../g", .expected = "http://a/g"},
    {.name = "DotSegmentsInAbsolutePath", .base = kRfcBase, .reference = "/./g/../h", .expected = "http://a/h"},
    {.name = "DotsInsideNames", .base = kRfcBase, .reference = "g..", .expected = "http://a/b/c/g.."},
    {.name = "SemicolonParameter", .base = kRfcBase, .reference = "g;x=1/../y", .expected = "http://a/b/c/y"},
    {.name = "SameSchemeRelative", .base = kRfcBase, .reference = "http:g", .expected = ""},
    // What manifests do.
    {.name = "QueryOfTheSegmentKept", .base = "https://cdn.example/v/m.m3u8?token=1",
     .reference = "seg-1.ts?token=2&x=y", .expected = "https://cdn.example/v/seg-1.ts?token=2&x=y"},
    {.name = "OtherHostAbsolute", .base = "https://cdn.example/v/m.m3u8", .reference = "HTTP://Other.example:8080/a.ts",
     .expected = "HTTP://Other.example:8080/a.ts"},
    {.name = "BaseWithoutPath", .base = "http://h.example", .reference = "a.ts", .expected = "http://h.example/a.ts"},
    {.name = "PortAndCredentialsKept", .base = "http://u:p@h:81/x/y.mpd", .reference = "z/", .expected = "http://u:p@h:81/x/z/"},
    {.name = "ColonAfterSlashIsAPath", .base = "http://h/p/", .reference = "a/b:c.ts", .expected = "http://h/p/a/b:c.ts"},
    // Refused.
    {.name = "FileScheme", .base = "http://h/p/m.m3u8", .reference = "file:///etc/passwd", .expected = ""},
    {.name = "DataScheme", .base = "http://h/p/m.m3u8", .reference = "data:text/plain,x", .expected = ""},
    {.name = "SchemeAsName", .base = kRfcBase, .reference = "g:h", .expected = ""},
    {.name = "NoHost", .base = "http://h/p/m.m3u8", .reference = "http:///a.ts", .expected = ""},
    {.name = "ControlCharacter", .base = "http://h/p/m.m3u8", .reference = "a\nb.ts", .expected = ""},
    {.name = "Blank", .base = "http://h/p/m.m3u8", .reference = "a b.ts", .expected = ""},
    {.name = "NulByte", .base = "http://h/p/m.m3u8", .reference = std::string("a\0b", 3), .expected = ""},
    {.name = "BaseNotWeb", .base = "ftp://h/m.m3u8", .reference = "a.ts", .expected = ""},
    {.name = "TooLong", .base = "http://h/", .reference = std::string(70000, 'a'), .expected = ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(References, ResolveManifestUriTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
