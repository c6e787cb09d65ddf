#include "net/http/parse_url.h"

#include <gtest/gtest.h>

namespace clipvane {
namespace {

struct UrlCase {
    const char* name;
    const char* url;
    const char* base; // previous path
    const char* proto;
    const char* user;
    const char* pass;
    const char* host;
    const char* port;
    const char* path;
};

class ParseUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlTest, SplitsAsDesigned) {
    const UrlCase& c = GetParam();
    const ParsedUrl u = ParseURL(c.url, c.base);
    EXPECT_EQ(u.proto, c.proto);
    EXPECT_EQ(u.user, c.user);
    EXPECT_EQ(u.pass, c.pass);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.path, c.path);
}

const UrlCase kUrlCases[] = {
    {"PlainWithQuery", "http://www.host.com/path/file.flv?x=1&y=2", "", "http", "", "", "www.host.com", "",
     "/path/file.flv?x=1&y=2"},
    {"Port", "http://host:8080/a", "", "http", "", "", "host", "8080", "/a"},
    {"UserPasswordPort", "http://user:pw@host:81/p", "", "http", "user", "pw", "host", "81", "/p"},
    {"UserOnly", "http://user@host/p", "", "http", "user", "", "host", "", "/p"},
    {"UserPasswordNoPort", "http://user:pw@host/p", "", "http", "user", "pw", "host", "", "/p"},
    {"QueryRightAfterHost", "http://host?q=1/2", "", "http", "", "", "host", "", "?q=1/2"},
    {"NoPath", "http://host", "/old", "http", "", "", "host", "", ""},
    {"EmptyPort", "http://host:/p", "", "http", "", "", "host", "", "/p"},
    {"NoScheme", "host/p", "", "", "", "", "host", "", "/p"},
    {"NoSchemeWithPort", "proxy:3128", "", "", "", "", "proxy", "3128", ""},
    {"AbsolutePath", "/abs/path", "", "http", "", "", "", "", "/abs/path"},
    {"DoubleSlashDropsOne", "//x/y", "", "http", "", "", "", "", "/x/y"},
    {"SchemeFoldedHostKept", "HTTP://Host/P", "", "http", "", "", "Host", "", "/P"},
    {"Https", "https://secure.example/x", "", "https", "", "", "secure.example", "", "/x"},
    {"HttpColonPath", "http:/foo", "", "http", "", "", "", "", "/foo"},
    {"HttpColonSlashSlashlessAuthority", "http:x/y", "", "http", "", "", "", "", "/y"},
    {"Mailto", "mailto:someone@example.com", "", "mailto", "someone", "", "example.com", "", ""},
    {"SchemeLikeTextInQuery", "/redirect?to=http://other/x", "", "http", "", "", "", "", "/redirect?to=http://other/x"},
    {"FragmentStaysInPath", "http://host/p#frag", "", "http", "", "", "host", "", "/p#frag"},
    {"Empty", "", "/base/x", "", "", "", "", "", ""},
    {"DotSlash", "./b.html", "/dir/a.html", "", "", "", "", "", "/dir/b.html"},
    {"DotSlashBaseWithoutSlash", "./q", "noslash", "", "", "", "", "", "/q"},
    {"DotDot", "../b", "/x/y/z.html", "", "", "", "", "", "/x/b"},
    {"DotDotTwice", "../../b", "/x/y/z", "", "", "", "", "", "/b"},
    {"DotDotPastRoot", "../../../b", "/x/z", "", "", "", "", "", "/b"},
    {"Ipv6LiteralWithPort", "http://[::1]:8080/v", "", "http", "", "", "[::1]", "8080", "/v"},
    {"Ipv6LiteralWithoutPort", "http://[2001:db8::7]/v", "", "http", "", "", "[2001:db8::7]", "", "/v"},
    {"Ipv6LiteralWithUser", "http://u:p@[::1]:81", "", "http", "u", "p", "[::1]", "81", ""},
    {"Ipv6LiteralWithTwoPortColons", "http://[::1]:80:81/v", "", "http", "", "", "[::1]", "81", "/v"},
    {"LastAtSeparatesUser", "http://a@b:c@host/p", "", "http", "a@b", "c", "host", "", "/p"},
};

INSTANTIATE_TEST_SUITE_P(Addresses, ParseUrlTest, ::testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentNameTest, TakesTheLastSegmentOfThePath) {
    const struct {
        std::string path, name;
    } cases[] = {
        {"/", "document.htm"},
        {"", "document.htm"},
        {"/dir/", "document.htm"},
        {"/dir/?x=1", "document.htm"},
        {"?q=1", "document.htm"},
        {"/dir/file.flv", "file.flv"},
        {"/dir/file.flv?x=/y/z", "file.flv"},
        {"/a/b#frag", "b#frag"},
        {"noslash.txt", "noslash.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocumentNameFromPath(c.path), c.name) << c.path;
}

TEST(DocumentNameTest, LongNamesAreCutTo255) {
    const std::string longName(300, 'a');
    EXPECT_EQ(DocumentNameFromPath("/d/" + longName), std::string(255, 'a'));
}

TEST(RelocationBaseTest, IsTheDirectoryBeforeTheQuery) {
    EXPECT_EQ(RelocationBase("/a/b/c?x=/y/z"), "/a/b/");
    EXPECT_EQ(RelocationBase("http://h/a/b"), "http://h/a/");
    EXPECT_EQ(RelocationBase("/"), "/");
    EXPECT_EQ(RelocationBase("noslash"), "");
}

TEST(HasSchemeTest, AnySchemeButNoPathOrBareSeparator) {
    for (const char* absolute : {"http://h/", "HTTPS://h", "ftp://127.0.0.1:1/x", "svn+ssh://h", "a.b-c://h"})
        EXPECT_TRUE(HasScheme(absolute)) << absolute;
    for (const char* relative : {"/ftp://h", "://h", "1ftp://h", "f tp://h", "page.html", "?next=http://h"})
        EXPECT_FALSE(HasScheme(relative)) << relative;
}

} // namespace
} // namespace clipvane
