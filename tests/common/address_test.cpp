/*
 * Checks the address helpers in common/address.h against fixed tables of inputs and expected
 * outputs. A parameterised suite feeds each SplitCase through SplitAddress. It compares every
 * field of the returned parts, or, for rows marked invalid, only that nothing comes back. Further
 * tests cover AddressHost and HostInAuthority, which drop and restore the brackets of an IPv6
 * host, and HostInDomain's label-wise matching. They also cover ResolveReference against one fixed
 * base with normal and abnormal references, and RemoveDotSegments on its own. The tests share no
 * state, and every input is a string literal.
 */
#include "common/address.h"

#include <gtest/gtest.h>
#include <string>

namespace clipvane {
namespace {

// One row of the split table: the test name, the input text, whether SplitAddress should accept
// it, and the parts expected when it does. Rejected rows leave parts value-initialised, since
// nothing in them is ever compared.
struct SplitCase {
    const char* name;
    const char* text;
    bool valid;
    AddressParts parts;
};

// Empty fixture that lets TEST_P draw SplitCase rows through GetParam.
class SplitAddressTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAddressTest, SplitsIntoItsParts) {
    const SplitCase& c = GetParam();
    const std::optional<AddressParts> parts = SplitAddress(c.text);
    // ASSERT stops the test when acceptance differs, so a wrongly accepted address is not also
    // reported field by field against the empty expected parts.
    ASSERT_EQ(parts.has_value(), c.valid);
    if (!parts)
        return;
    // The scheme is lowered ('HTTP' becomes 'http') while the host keeps its letter case
    // ('Host.example'), as the first row shows.
    EXPECT_EQ(parts->scheme, c.parts.scheme);
    // User and password come from before the last '@' and split at the ':' there, so 'a@b:c@h'
    // gives user 'a@b', password 'c' and host 'h'.
    EXPECT_EQ(parts->user, c.parts.user);
    EXPECT_EQ(parts->password, c.parts.password);
    EXPECT_EQ(parts->host, c.parts.host);
    // The port stays text. An empty port after ':' is accepted as empty, while non-digits, a
    // second port or unbracketed colons reject the whole address.
    EXPECT_EQ(parts->port, c.parts.port);
    EXPECT_EQ(parts->path, c.parts.path);
    EXPECT_EQ(parts->query, c.parts.query);
    EXPECT_EQ(parts->hasQuery, c.parts.hasQuery);
    EXPECT_EQ(parts->fragment, c.parts.fragment);
    EXPECT_EQ(parts->hasFragment, c.parts.hasFragment);
    // The host string is stored without its brackets ('[::1]' gives '::1'), and this flag keeps
    // the fact that they were there.
    EXPECT_EQ(parts->bracketedHost, c.parts.bracketedHost);
}

// clang-format off
// Expected parts in order: scheme, user, password, host, port, path, query,
// fragment, hasQuery, hasFragment, bracketedHost.
const SplitCase kSplitCases[] = {
    {"Everything", "HTTP://u:p@Host.example:8080/a/b?q=1#f", true,
     {"http", "u", "p", "Host.example", "8080", "/a/b", "q=1", "f", true, true, false}},
    {"HostOnly", "https://h", true, {"https", "", "", "h", "", "", "", "", false, false, false}},
    {"Ipv6WithPort", "http://[::1]:8080/x", true, {"http", "", "", "::1", "8080", "/x", "", "", false, false, true}},
    {"Ipv6WithoutPort", "http://[2001:db8::7]", true,
     {"http", "", "", "2001:db8::7", "", "", "", "", false, false, true}},
    {"EmptyPort", "http://h:/p", true, {"http", "", "", "h", "", "/p", "", "", false, false, false}},
    {"EmptyQueryAndFragment", "http://h?#", true, {"http", "", "", "h", "", "", "", "", true, true, false}},
    {"FragmentEndsTheAuthority", "http://h#x/y", true, {"http", "", "", "h", "", "", "", "x/y", false, true, false}},
    {"LastAtStartsTheHost", "http://a@b:c@h/", true, {"http", "a@b", "c", "h", "", "/", "", "", false, false, false}},
    {"QueryHoldingAnAddress", "http://h?to=http://evil/", true,
     {"http", "", "", "h", "", "", "to=http://evil/", "", true, false, false}},
    {"NoHost", "file:///x", true, {"file", "", "", "", "", "/x", "", "", false, false, false}},
    {"Relative", "/a/b", false, {}},
    {"NetworkPath", "//h/p", false, {}},
    {"NoAuthority", "javascript:alert(1)", false, {}},
    {"HostAndPortOnly", "proxy:3128", false, {}},
    {"SchemeStartingWithADigit", "1http://h/", false, {}},
    {"UnclosedBracket", "http://[::1/x", false, {}},
    {"TextAfterTheBracket", "http://[::1]x/", false, {}},
    {"PortNotANumber", "http://h:80a/", false, {}},
    {"TwoPorts", "http://[::1]:80:81/", false, {}},
    {"ColonsWithoutBrackets", "http://::1:80/", false, {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Addresses, SplitAddressTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AddressHostTest, IsTheHostWithoutBracketsOrNothing) {
    EXPECT_EQ(AddressHost("http://[::1]:8080/"), "::1");
    EXPECT_EQ(AddressHost("http://u@www.example.org:81/p"), "www.example.org");
    EXPECT_EQ(AddressHost("www.example.org/p"), "");
    EXPECT_EQ(HostInAuthority("::1"), "[::1]");
    EXPECT_EQ(HostInAuthority("127.0.0.1"), "127.0.0.1");
}

// Matching is by whole labels: the domain itself, or a name ending in '.' plus the domain,
// ignoring letter case and one trailing dot. A name that merely ends in the same letters, or that
// carries more labels after the domain, is outside. A bare parent such as 'com' and the empty host
// are outside too.
TEST(HostInDomainTest, TheDomainAndNamesUnderItOnly) {
    for (const char* inside : {"youtube.com", "www.youtube.com", "V1.LSCACHE.YouTube.com", "youtube.com."})
        EXPECT_TRUE(HostInDomain(inside, "youtube.com")) << inside;
    for (const char* outside : {"youtube.com.evil.example", "evilyoutube.com", "evil.example", "com", ""})
        EXPECT_FALSE(HostInDomain(outside, "youtube.com")) << outside;
    // Brackets on the host are ignored, so a bracketed IPv6 literal matches its bare form; an
    // empty domain matches nothing.
    EXPECT_TRUE(HostInDomain("[::1]", "::1"));
    EXPECT_FALSE(HostInDomain("example.org", ""));
}

// A reference and the absolute address it should resolve to against the fixed base used below.
struct ResolveCase {
    const char* name;
    const char* reference;
    const char* target;
};

class ResolveReferenceTest : public ::testing::TestWithParam<ResolveCase> {};

// The examples of RFC 3986, section 5.4, against its base address.
TEST_P(ResolveReferenceTest, ResolvesAgainstTheBase) {
    const ResolveCase& c = GetParam();
    EXPECT_EQ(ResolveReference("http://a/b/c/d;p?q", c.reference), c.target);
}

// clang-format off
const ResolveCase kNormalCases[] = {
    {.name = "OtherScheme", .reference = "g:h", .target = "g:h"},
    {.name = "Segment", .reference = "g", .target = "http://a/b/c/g"},
    {.name = "DotSegment", .reference = "./g", .target = "http://a/b/c/g"},
    {.name = "Directory", .reference = "g/", .target = "http://a/b/c/g/"},
    {.name = "AbsolutePath", .reference = "/g", .target = "http://a/g"},
    {.name = "NetworkPath", .reference = "//g", .target = "http://g"},
    {.name = "QueryOnly", .reference = "?y", .target = "http://a/b/c/d;p?y"},
    {.name = "SegmentAndQuery", .reference = "g?y", .target = "http://a/b/c/g?y"},
    {.name = "FragmentOnly", .reference = "#s", .target = "http://a/b/c/d;p?q#s"},
    {.name = "SegmentAndFragment", .reference = "g#s", .target = "http://a/b/c/g#s"},
    {.name = "SegmentQueryFragment", .reference = "g?y#s", .target = "http://a/b/c/g?y#s"},
    {.name = "ParameterOnly", .reference = ";x", .target = "http://a/b/c/;x"},
    {.name = "SegmentWithParameter", .reference = "g;x", .target = "http://a/b/c/g;x"},
    {.name = "ParameterQueryFragment", .reference = "g;x?y#s", .target = "http://a/b/c/g;x?y#s"},
    {.name = "Empty", .reference = "", .target = "http://a/b/c/d;p?q"},
    {.name = "Dot", .reference = ".", .target = "http://a/b/c/"},
    {.name = "DotSlash", .reference = "./", .target = "http://a/b/c/"},
    {.name = "DotDot", .reference = "..", .target = "http://a/b/"},
    {.name = "DotDotSlash", .reference = "../", .target = "http://a/b/"},
    {.name = "DotDotSegment", .reference = "../g", .target = "http://a/b/g"},
    {.name = "TwoUp", .reference = "../..", .target = "http://a/"},
    {.name = "TwoUpSlash", .reference = "../../", .target = "http://a/"},
    {.name = "TwoUpSegment", .reference = "../../g", .target = "http://a/g"},
};

// These rows push past the root or put dots where they are not whole segments. A '..' above the
// root is dropped, dots inside names, queries and fragments stay as written, and 'http:g' with the
// base's own scheme is still taken as absolute.
const ResolveCase kAbnormalCases[] = {
    {.name = "ThreeUpPastTheRoot", .reference = "../../../g", .target = "http://a/g"},
    {.name = "FourUpPastTheRoot", .reference = "../../../../g", .target = "http://a/g"},
    {.name = "RootDot", .reference = "/./g", .target = "http://a/g"},
    {.name = "RootDotDot", .reference = "/../g", .target = "http://a/g"},
    {.name = "TrailingDot", .reference = "g.", .target = "http://a/b/c/g."},
    {.name = "LeadingDot", .reference = ".g", .target = "http://a/b/c/.g"},
    {.name = "TrailingDotDot", .reference = "g..", .target = "http://a/b/c/g.."},
    {.name = "LeadingDotDot", .reference = "..g", .target = "http://a/b/c/..g"},
    {.name = "DotThenUp", .reference = "./../g", .target = "http://a/b/g"},
    {.name = "DotAtTheEnd", .reference = "./g/.", .target = "http://a/b/c/g/"},
    {.name = "DotInside", .reference = "g/./h", .target = "http://a/b/c/g/h"},
    {.name = "UpInside", .reference = "g/../h", .target = "http://a/b/c/h"},
    {.name = "DotAfterParameter", .reference = "g;x=1/./y", .target = "http://a/b/c/g;x=1/y"},
    {.name = "UpAfterParameter", .reference = "g;x=1/../y", .target = "http://a/b/c/y"},
    {.name = "DotInQuery", .reference = "g?y/./x", .target = "http://a/b/c/g?y/./x"},
    {.name = "UpInQuery", .reference = "g?y/../x", .target = "http://a/b/c/g?y/../x"},
    {.name = "DotInFragment", .reference = "g#s/./x", .target = "http://a/b/c/g#s/./x"},
    {.name = "UpInFragment", .reference = "g#s/../x", .target = "http://a/b/c/g#s/../x"},
    {.name = "SameSchemeIsStillAbsolute", .reference = "http:g", .target = "http:g"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Normal, ResolveReferenceTest, ::testing::ValuesIn(kNormalCases),
                         [](const auto& info) { return std::string(info.param.name); });
// The same test body runs over both tables, and the Normal and Abnormal prefixes keep their rows
// apart in the generated names.
INSTANTIATE_TEST_SUITE_P(Abnormal, ResolveReferenceTest, ::testing::ValuesIn(kAbnormalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveReferenceTest, BaseWithoutPathGetsARoot) {
    EXPECT_EQ(ResolveReference("http://h", "g"), "http://h/g");
    EXPECT_EQ(ResolveReference("http://h:81", "?q"), "http://h:81?q");
    EXPECT_EQ(ResolveReference("http://h/a", "//[::1]:8/p"), "http://[::1]:8/p");
}

// RemoveDotSegments works on a bare path, absolute or relative. A '..' removes the preceding
// segment, so '/a//b/../c' loses only 'b'. The empty segment from '//' survives, and empty input
// stays empty.
TEST(RemoveDotSegmentsTest, KeepsWhatIsNoDotSegment) {
    EXPECT_EQ(RemoveDotSegments("/a/b/c/./../../g"), "/a/g");
    EXPECT_EQ(RemoveDotSegments("mid/content=5/../6"), "mid/6");
    EXPECT_EQ(RemoveDotSegments("/a//b/../c"), "/a//c");
    EXPECT_EQ(RemoveDotSegments(""), "");
}

} // namespace
} // namespace clipvane
