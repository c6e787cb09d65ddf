/*
 * Checks the HTTP layer's byte sinks and helpers: FileStream and MemoryStream as seekable,
 * resizable streams; THttpContCodHandler as the filter that turns a Content-Encoding body into the
 * bytes passed to its callback; and the Basic and Digest Authorization builders. The file fixture
 * makes a private temporary folder for each test and removes its single file path afterwards.
 * Decoding cases are table rows run through Decode, which feeds the body in pieces split at chosen
 * offsets. Each row is therefore checked whole, split once at every offset, and byte by byte. A
 * failure is compared by its text, whether it was thrown or read from Error() after Complete.
 */
#include "net/http/content_coding.h"

#include "http_test_support.h"
#include "net/http/file_stream.h"
#include "net/http/http_auth.h"
#include "net/http/http_exception.h"
#include "net/http/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace clipvane {
namespace {

class FileStreamTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array. The ASSERT
    // stops the test before it uses an empty dir_.
    void SetUp() override {
        char tmpl[] = "/tmp/clipvane-fs-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/out.bin";
    }
    // Only out.bin is unlinked before rmdir, and both results are ignored. A test that leaves any
    // other file in the folder therefore leaves the folder behind.
    void TearDown() override {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_, path_;
};

// Shrinking the 11-byte file to 5 also pulls the position back from 11 to 5. The next write
// therefore lands right after "hello", and reading from 0 returns exactly the 6 bytes "hello!".
TEST_F(FileStreamTest, WritesCountsAndCutsBack) {
    FileStream f;
    ASSERT_TRUE(f.Open(path_));
    EXPECT_EQ(f.Write("hello world", 11), 11u);
    EXPECT_EQ(f.Size(), 11);
    EXPECT_EQ(f.Position(), 11);
    ASSERT_TRUE(f.SetSize(5));
    EXPECT_EQ(f.Size(), 5);
    EXPECT_EQ(f.Position(), 5);
    EXPECT_EQ(f.Write("!", 1), 1u);
    ASSERT_TRUE(f.Seek(0));
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 6u);
    EXPECT_EQ(std::string(buf, 6), "hello!");
}

// The first stream closes at the end of the inner block. Opening the same path again with the
// default mode truncates it to size 0.
TEST_F(FileStreamTest, OpeningAgainEmptiesTheFile) {
    {
        FileStream f;
        ASSERT_TRUE(f.Open(path_));
        f.Write("old content", 11);
    }
    FileStream f;
    ASSERT_TRUE(f.Open(path_));
    EXPECT_EQ(f.Size(), 0);
}

// The first write succeeds. After the path is unlinked under the open stream, the next write is
// refused outright with a count of 0, not a short count.
TEST_F(FileStreamTest, AWriteToARemovedFileFails) {
    FileStream f;
    ASSERT_TRUE(f.Open(path_));
    EXPECT_EQ(f.Write("abc", 3), 3u);
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    EXPECT_EQ(f.Write("def", 3), 0u);
    EXPECT_NE(f.ErrorText().find("removed"), std::string::npos);
}

// Opening /dev/full succeeds, but writes to it fail with the system's out-of-space error.
// EXPECT_LT allows any partial count, since only the failure and its text are pinned.
TEST_F(FileStreamTest, AFullDiskFailsTheWrite) {
    FileStream f;
    ASSERT_TRUE(f.Open("/dev/full", FileStream::Mode::OpenExisting));
    EXPECT_LT(f.Write("abc", 3), 3u);
    EXPECT_NE(f.ErrorText().find("No space"), std::string::npos) << f.ErrorText();
}

// Open does not create missing parent folders, and a failed Open still leaves a non-empty reason.
TEST_F(FileStreamTest, AMissingFolderFailsTheOpen) {
    FileStream f;
    EXPECT_FALSE(f.Open(dir_ + "/no/such/folder/file"));
    EXPECT_FALSE(f.ErrorText().empty());
}

// SetSize(2) cuts "abcdef" and moves the position to 2, as FileStream does. The following write
// gives "abZ", and after Seek(1) a one-byte read returns 'b'.
TEST(MemoryStreamTest, BehavesLikeAFile) {
    MemoryStream m;
    m.Write("abcdef", 6);
    EXPECT_EQ(m.Size(), 6);
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
    m.Write("Z", 1);
    EXPECT_EQ(m.Bytes(), "abZ");
    m.Seek(1);
    char c = 0;
    EXPECT_EQ(m.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'b');
}

// Once qualities are on, each enabled coding is written as name;q=value and the entries are joined
// by ", ". Turning "*" off removes its entry and leaves only identity.
TEST(ContentCodingTest, HeaderTextFollowsTheOptions) {
    std::string out;
    THttpContCodHandler h([&](const char* d, std::size_t n) { out.append(d, n); });
    EXPECT_EQ(h.HeaderText(), ""); // off
    h.SetEnabled(true);
    EXPECT_EQ(h.HeaderText(), ""); // both known codings have quality 0
    h.SetUseQuality(true);
    EXPECT_EQ(h.HeaderText(), "identity;q=0, *;q=0");
    h.SetCodingEnabled("*", false);
    EXPECT_EQ(h.HeaderText(), "identity;q=0");
}

// Identity bodies reach the callback unchanged whether decoding is on or off. The coding value may
// be empty, differ in case, carry trailing space, or repeat identity.
TEST(ContentCodingTest, BodiesPassThroughIdentity) {
    for (bool enabled : {false, true}) {
        for (const char* coding : {"", "identity", "Identity ", "identity, identity"}) {
            std::string out;
            THttpContCodHandler h([&](const char* d, std::size_t n) { out.append(d, n); });
            h.SetEnabled(enabled);
            h.Prepare(coding);
            h.Input("abc", 3);
            h.Input("def", 3);
            h.Complete();
            EXPECT_EQ(out, "abcdef") << coding << " enabled=" << enabled;
        }
    }
}

// A body in a coding the server chose: decoded whole, byte by byte and split
// at every offset, or refused with its reason.
struct DecodeCase {
    // Used as the gtest parameter name and printed by PrintTo.
    const char* name;
    std::string coding;       // the Content-Encoding value
    std::string body;         // as it arrives
    std::string decoded;      // what reaches the file
    std::string failure = ""; // thrown (Prepare or Input) or left in Error() by Complete; "" for none
};

// Lets gtest print the row's name instead of its raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// cuts must be ascending offsets below body.size(), or cut - from underflows. Example: a 5-byte
// body with cuts {2} is fed as Input(bytes 0..1) and then Input(bytes 2..4).
std::string Decode(const DecodeCase& c, const std::vector<std::size_t>& cuts, std::string& failure) {
    std::string out;
    THttpContCodHandler h([&](const char* d, std::size_t n) { out.append(d, n); });
    try {
        h.Prepare(c.coding);
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            h.Input(c.body.data() + from, cut - from);
            from = cut;
        }
        // The last piece runs from the final cut, or from 0 if there are no cuts, to the end of
        // the body.
        h.Input(c.body.data() + from, c.body.size() - from);
        h.Complete();
        // Errors that were not thrown are read back from Error() after Complete; an empty text
        // means the body decoded.
        failure = h.Error();
    } catch (const EHttpLocalFailure& e) {
        failure = e.what();
    }
    return out;
}

class ContentDecodingTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ContentDecodingTest, DecodesOrFailsHoweverTheBytesArrive) {
    const DecodeCase& c = GetParam();
    // For an n-byte body this makes 1 + (n - 1) + 1 feeds: whole, one cut at each offset from 1 to
    // n - 1, and a cut at every offset. An empty or 1-byte body gives two feeds, both without
    // cuts.
    std::vector<std::vector<std::size_t>> feeds = {{}};
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.body.size(); ++i) {
        every.push_back(i);
        feeds.push_back({i});
    }
    feeds.push_back(every);
    for (const auto& cuts : feeds) {
        std::string failure;
        const std::string out = Decode(c, cuts, failure);
        EXPECT_EQ(failure, c.failure) << cuts.size() << " cuts";
        // Output is compared only for successful rows. What a failing decode had already passed on
        // is not pinned.
        if (c.failure.empty()) {
            EXPECT_EQ(out, c.decoded) << cuts.size() << " cuts";
        }
    }
}

const std::string kText = "A body that the server compressed although nobody asked it to. " + std::string(300, 'z');

// clang-format off
const DecodeCase kDecodeCases[] = {
    {.name = "Gzip", .coding = "gzip", .body = test::Compress(kText, "gzip"), .decoded = kText},
    {.name = "XGzipInCapitals", .coding = " X-GZIP ", .body = test::Compress(kText, "gzip"), .decoded = kText},
    {.name = "DeflateZlib", .coding = "deflate", .body = test::Compress(kText, "deflate"), .decoded = kText},
    {.name = "DeflateRaw", .coding = "deflate", .body = test::Compress(kText, "raw-deflate"), .decoded = kText},
    {.name = "DeflateThenGzip", .coding = "deflate, gzip",
     .body = test::Compress(test::Compress(kText, "deflate"), "gzip"), .decoded = kText},
    {.name = "EmptyBody", .coding = "gzip", .body = "", .decoded = ""},
    {.name = "Unsupported", .coding = "br", .body = "anything", .decoded = "",
     .failure = "Unsupported Content-Encoding \"br\""},
    {.name = "UnsupportedAfterGzip", .coding = "gzip, compress", .body = "anything", .decoded = "",
     .failure = "Unsupported Content-Encoding \"compress\""},
    {.name = "NotCompressedAtAll", .coding = "gzip", .body = "plain text, not gzip", .decoded = "",
     .failure = THttpContCodHandler::kTextCorrupt},
    {.name = "CutShort", .coding = "gzip", .body = test::Compress(kText, "gzip").substr(0, 20), .decoded = "",
     .failure = THttpContCodHandler::kTextTruncated},
    {.name = "BytesAfterTheEnd", .coding = "gzip", .body = test::Compress(kText, "gzip") + "junk", .decoded = "",
     .failure = THttpContCodHandler::kTextCorrupt},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Codings, ContentDecodingTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The Basic answer is "Basic " followed by Base64 of user, colon and password. The one-byte input
// "a" checks the "==" padding, and empty input encodes to an empty string.
TEST(AuthAnswerTest, BasicIsBase64OfUserAndPassword) {
    EXPECT_EQ(BasicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("a"), "YQ==");
}

// The parsed challenge keeps quoted values without their quotes. Because qop is offered, the
// answer carries nonce count 1 as eight hex digits together with the client nonce, echoes opaque,
// and begins with the username field.
TEST(AuthAnswerTest, DigestMatchesTheStandardExample) {
    const DigestChallenge c = ParseDigestChallenge(
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    ASSERT_TRUE(c.valid);
    EXPECT_EQ(c.get("realm"), "testrealm@host.com");
    const std::string answer =
        DigestAuthorization(c, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b");
    EXPECT_NE(answer.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("nc=00000001"), std::string::npos);
    EXPECT_NE(answer.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
    EXPECT_EQ(answer.rfind("Digest username=\"Mufasa\"", 0), 0u);
}

// Without qop the response is MD5 of HA1:nonce:HA2, where HA1 hashes user:realm:password and HA2
// hashes method:uri. No qop field is sent.
TEST(AuthAnswerTest, DigestWithoutQopUsesTheOldForm) {
    const DigestChallenge c = ParseDigestChallenge("Digest realm=\"r\", nonce=\"n\"");
    const std::string answer = DigestAuthorization(c, "u", "p", "GET", "/x", 1, "c");
    const std::string expected = Md5Hex(Md5Hex("u:r:p") + ":n:" + Md5Hex("GET:/x"));
    EXPECT_NE(answer.find("response=\"" + expected + "\""), std::string::npos);
    EXPECT_EQ(answer.find("qop="), std::string::npos);
    // Pins Md5Hex to a fixed digest, so the expected value above is not only Md5Hex agreeing with
    // itself.
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// A challenge is valid only with the Digest scheme, and only when it includes a nonce.
TEST(AuthAnswerTest, NotADigestChallenge) {
    EXPECT_FALSE(ParseDigestChallenge("Basic realm=\"x\"").valid);
    EXPECT_FALSE(ParseDigestChallenge("Digest realm=\"x\"").valid); // no nonce
}

} // namespace
} // namespace clipvane
