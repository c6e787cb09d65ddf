/*
 * Tests how page titles, stream names and direct addresses become file names and paths: entity
 * replacement runs until none is left, forbidden and control bytes are removed, names are cut to
 * kMaxFileNameBytes at whole UTF-8 characters, names reduced to dots or nothing fall back to
 * get_video, and a converted output never takes its input's path. Most cases are parameterised
 * rows whose PrintTo prints only the row name. ConfirmOverwriteTest works in a fresh mkdtemp
 * folder and answers the overwrite question through scripted message boxes.
 */
#include "jobs/file_naming.h"

#include "support/scripted_message_boxes.h"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace clipvane {
namespace {

struct ReplaceCase {
    const char* name;
    std::string text, find, replacement, expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ReplaceCase& row, std::ostream* os) { *os << row.name; }

class ReplaceAllTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, ReplacesUntilNoneIsLeft) {
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(ReplaceAll(c.text, c.find, c.replacement), c.expected);
}

// Replacing repeats until no match is left: "Joined" goes from "&amp;amp;amp;" to "&amp;amp;" to
// "&amp;" to "&", and "Nested" shrinks "aaabbb" through "aabb" and "ab" to nothing. Yet
// "ReplacementHoldsFind" must end as "a--b", and an empty find changes nothing.
INSTANTIATE_TEST_SUITE_P(Table, ReplaceAllTest,
                         ::testing::Values(ReplaceCase{"None", "abc", "x", "y", "abc"},
                                           ReplaceCase{"Every", "a-b-c", "-", "", "abc"},
                                           ReplaceCase{"Joined", "&amp;amp;amp;", "&amp;", "&", "&"},
                                           ReplaceCase{"JoinedWithLeftText", "xx&a&amp;mp;", "&amp;", "&", "xx&a&mp;"},
                                           ReplaceCase{"Nested", "aaabbb", "ab", "", ""},
                                           ReplaceCase{"CaseSensitive", "&AMP;&amp;", "&amp;", "&", "&AMP;&"},
                                           ReplaceCase{"WholeText", "\\u0026", "\\u0026", "&", "&"},
                                           ReplaceCase{"EmptyText", "", "a", "b", ""},
                                           ReplaceCase{"EmptyFind", "abc", "", "x", "abc"},
                                           ReplaceCase{"LongerReplacement", "a.b.c", ".", "::", "a::b::c"},
                                           ReplaceCase{"ReplacementHoldsFind", "a-b", "-", "--", "a--b"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    std::string title, expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const NameCase& row, std::ostream* os) { *os << row.name; }

class TitleToFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TitleToFileNameTest, DecodesTrimsAndCleans) {
    EXPECT_EQ(TitleToFileName(GetParam().title), GetParam().expected);
}

// A title has its entities decoded, is trimmed and cleaned, then gains ".flv": "Tom &amp; Jerry:
// Part 1/2" becomes "Tom & Jerry Part 12.flv". Numeric and other entities stay as written,
// "&copy;" turns into "@", and a title with nothing left still yields the bare ".flv".
INSTANTIATE_TEST_SUITE_P(
    Table, TitleToFileNameTest,
    ::testing::Values(NameCase{"AmpersandColonSlash", "Tom &amp; Jerry: Part 1/2", "Tom & Jerry Part 12.flv"},
                      NameCase{"QuotesAndBrackets", "&quot;Live&quot; &lt;HD&gt;", "Live HD.flv"},
                      NameCase{"NbspTrimmed", "  Song&nbsp;", "Song.flv"},
                      NameCase{"Copyright", "&copy; 2010", "@ 2010.flv"},
                      NameCase{"EmptyAfterDecoding", " &quot;&lt;&gt; ", ".flv"}, NameCase{"Empty", "", ".flv"},
                      NameCase{"AmpFirst", "&amp;quot;x&amp;amp;", "x&.flv"},
                      NameCase{"NumericReferenceKept", "Rock &#38; Roll", "Rock &#38; Roll.flv"},
                      NameCase{"OtherEntityKept", "caf&eacute;", "caf&eacute;.flv"},
                      NameCase{"ControlsTrimmedAndRemoved",
                               "\t\r\nA\x01"
                               "B\x1f\n",
                               "AB.flv"},
                      NameCase{"EveryForbidden", "a*b/c:d<e>f?g\\h|i\"j", "abcdefghi\"j.flv"},
                      NameCase{"DotDot", "..", "...flv"},
                      NameCase{"PathEscape", "../../etc/passwd", "....etcpasswd.flv"},
                      NameCase{"Utf8Kept", "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5",
                               "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5.flv"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CleanFileNameTest, RemovesExactlyTheForbiddenBytes) {
    std::string all;
    // Every byte value from 1 to 255 once.
    for (int c = 1; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    std::string expected;
    // Bytes below 32 go, as do the eight listed; the double quote and every other byte from 32 up
    // stay.
    for (int c = 32; c < 256; ++c) {
        if (std::string("*/:<>?\\|").find(static_cast<char>(c)) == std::string::npos)
            expected.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(CleanFileName(all), expected);
    // A NUL inside the string is removed like the other control bytes.
    EXPECT_EQ(CleanFileName(std::string("a\0b", 3)), "ab");
    EXPECT_EQ(CleanFileName(""), "");
}

struct PathCase {
    const char* name;
    std::string folder, fileName;
    VideoQuality quality;
    std::string expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const PathCase& row, std::ostream* os) { *os << row.name; }

class OutputPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(OutputPathTest, JoinsFolderAndName) {
    EXPECT_EQ(OutputPath(GetParam().folder, GetParam().fileName, GetParam().quality), GetParam().expected);
}

// Above Normal quality the extension becomes ".mp4", added if there was none; only the name's last
// dot counts, so "/v.d" is no extension. Path parts are removed ("../x.flv" gives "/v/x.flv"),
// names left as dots or nothing become "get_video" with the quality's extension, a leading dot is
// dropped, and an empty folder still gets the "/" joiner.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputPathTest,
    ::testing::Values(
        PathCase{"NormalKeepsName", "/v", "Clip.flv", VideoQuality::Normal, "/v/Clip.flv"},
        PathCase{"TrailingSlashKept", "/v/", "Clip.flv", VideoQuality::Normal, "/v/Clip.flv"},
        PathCase{"HqMakesMp4", "/v", "My.Video.flv", VideoQuality::HQ, "/v/My.Video.mp4"},
        PathCase{"BestMakesMp4", "/v", "x.mp4", VideoQuality::BestAvailable, "/v/x.mp4"},
        PathCase{"NoExtensionNormal", "/v", "GoogleVideo17", VideoQuality::Normal, "/v/GoogleVideo17"},
        PathCase{"NoExtensionHq", "/v", "GoogleVideo17", VideoQuality::HD720p, "/v/GoogleVideo17.mp4"},
        PathCase{"DotInFolderIgnored", "/v.d", "Name", VideoQuality::HQ, "/v.d/Name.mp4"},
        PathCase{"EncodedStreamName", "/v", "Funny%2520Cat.flv", VideoQuality::HD1080p, "/v/Funny%2520Cat.mp4"},
        PathCase{"ForbiddenRemoved", "/v", "a/b:c?.flv", VideoQuality::Normal, "/v/abc.flv"},
        PathCase{"ParentCannotEscape", "/v", "../x.flv", VideoQuality::Normal, "/v/x.flv"},
        PathCase{"HostileSecondSiteTitle", "/v", "../../../../home/user/.bashrc.flv", VideoQuality::Normal,
                 "/v/homeuser.bashrc.flv"},
        PathCase{"BidiOverrideRemoved", "/v", "clip\xE2\x80\xAEgpj.exe", VideoQuality::Normal, "/v/clipgpj.exe"},
        PathCase{"IsolatesAndMarksRemoved", "/v",
                 "a\xE2\x81\xA6"
                 "b\xE2\x80\x8F"
                 "c.flv",
                 VideoQuality::Normal, "/v/abc.flv"},
        PathCase{"DelAndC1Removed", "/v",
                 "a\x7F\xC2\x85"
                 "b.flv",
                 VideoQuality::Normal, "/v/ab.flv"},
        PathCase{"OtherUnicodeKept", "/v", "Caf\xC3\xA9 \xE2\x80\x94 \xE2\x82\xAC.flv", VideoQuality::Normal,
                 "/v/Caf\xC3\xA9 \xE2\x80\x94 \xE2\x82\xAC.flv"},
        PathCase{"OnlyDotsAndExtension", "/v", "....mp4", VideoQuality::Normal, "/v/get_video.mp4"},
        PathCase{"ThirdSiteEmptiedTitle", "/v", "///.mp4", VideoQuality::Normal, "/v/get_video.mp4"},
        PathCase{"DotDotName", "/v", "..", VideoQuality::Normal, "/v/get_video.flv"},
        PathCase{"DotName", "/v", ".", VideoQuality::Normal, "/v/get_video.flv"},
        PathCase{"DotDotAfterCleaning", "/v", ".:.", VideoQuality::Normal, "/v/get_video.flv"},
        PathCase{"DotDotHq", "/v", "..", VideoQuality::HQ, "/v/get_video.mp4"},
        PathCase{"EmptyName", "/v", "", VideoQuality::Normal, "/v/get_video.flv"},
        PathCase{"OnlyForbidden", "/v", "//", VideoQuality::Normal, "/v/get_video.flv"},
        PathCase{"EmptyTitleFlv", "/v", ".flv", VideoQuality::Normal, "/v/get_video.flv"},
        PathCase{"EmptyTitleFlvHq", "/v", ".flv", VideoQuality::HQ, "/v/get_video.mp4"},
        PathCase{"HiddenNameShown", "/v", ".hidden.flv", VideoQuality::Normal, "/v/hidden.flv"},
        PathCase{"RelativeFolder", "out", "a.flv", VideoQuality::Normal, "out/a.flv"},
        PathCase{"EmptyFolder", "", "a.flv", VideoQuality::Normal, "/a.flv"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputPathTest, LongUtf8NameShortenedAtCharacterBoundary) {
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    std::string title;
    // 200 characters of three bytes each, 600 bytes in all.
    for (int i = 0; i < 200; ++i)
        title += euro;
    for (VideoQuality quality : {VideoQuality::Normal, VideoQuality::HQ}) {
        const std::string path = OutputPath("/v", title + ".flv", quality);
        // substr(3) drops the "/v/" prefix.
        const std::string name = path.substr(3);
        const std::string ext = quality > VideoQuality::Normal ? ".mp4" : ".flv";
        EXPECT_LE(name.size(), kMaxFileNameBytes);
        ASSERT_GE(name.size(), 4u);
        EXPECT_EQ(name.substr(name.size() - 4), ext);
        const std::string stem = name.substr(0, name.size() - 4);
        EXPECT_EQ(stem.size() % 3, 0u) << "a character was split";
        // With the limit at 255 bytes, as the checks below pin it, 251 bytes remain for the stem
        // beside a four-byte extension, and rounding down to whole three-byte characters gives
        // 249.
        EXPECT_EQ(stem.size(), 251u / 3 * 3);
        EXPECT_EQ(stem, title.substr(0, stem.size()));
    }
    // Exactly at the limit nothing changes.
    const std::string fits = std::string(251, 'a') + ".flv";
    EXPECT_EQ(OutputPath("/v", fits, VideoQuality::Normal), "/v/" + fits);
    // A title of ten thousand characters still makes one short name.
    const std::string huge = std::string(10000, 'x') + ".flv";
    EXPECT_EQ(OutputPath("/v", huge, VideoQuality::Normal), "/v/" + std::string(251, 'x') + ".flv");
    // A long name whose only dot is far from its end keeps no "extension".
    const std::string dotted = "a." + std::string(300, 'b');
    // The only dot sits 300 bytes from the end, so the name is cut to its first 255 bytes with no
    // extension kept.
    EXPECT_EQ(OutputPath("/v", dotted, VideoQuality::Normal), "/v/" + dotted.substr(0, 255));
}

struct ConvertNameCase {
    const char* name;
    const char* folder;
    const char* input;
    const char* extension;
    const char* shortName;
    const char* expected;
};

void PrintTo(const ConvertNameCase& row, std::ostream* os) { *os << row.name; }

class ConvertOutputPathTest : public ::testing::TestWithParam<ConvertNameCase> {};

// A tag is added only when the name would be the input's: "/v/Ocean & Sky.mp4" to ".mp4" becomes
// "/v/Ocean & Sky [iPhone].mp4", also when the folder is spelt "/v//./", while another extension,
// folder or letter case keeps the plain name. An empty short name tags " [converted]", and
// forbidden characters leave the tag, as "x/y:z" gives "[xyz]".
TEST_P(ConvertOutputPathTest, NeverNamesTheInputItself) {
    const ConvertNameCase& c = GetParam();
    EXPECT_EQ(ConvertOutputPath(c.folder, c.input, c.extension, c.shortName), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, ConvertOutputPathTest,
    ::testing::Values(
        ConvertNameCase{.name = "OtherExtension", .folder = "/v", .input = "/v/Ocean & Sky.flv", .extension = ".mp4",
                        .shortName = "iPhone", .expected = "/v/Ocean & Sky.mp4"},
        ConvertNameCase{.name = "SameExtensionTakesTheTag", .folder = "/v/", .input = "/v/Ocean & Sky.mp4",
                        .extension = ".mp4", .shortName = "iPhone", .expected = "/v/Ocean & Sky [iPhone].mp4"},
        ConvertNameCase{.name = "FolderSpelledDifferently", .folder = "/v//./", .input = "/v/Skate.mp4",
                        .extension = ".mp4", .shortName = "PSP", .expected = "/v//./Skate [PSP].mp4"},
        ConvertNameCase{.name = "InputInAnotherFolderKeepsItsName", .folder = "/out", .input = "/in/clip.mp4",
                        .extension = ".mp4", .shortName = "PSP", .expected = "/out/clip.mp4"},
        ConvertNameCase{.name = "OtherLetterCaseIsAnotherFile", .folder = "/v", .input = "/v/clip.MP4",
                        .extension = ".mp4", .shortName = "PSP", .expected = "/v/clip.mp4"},
        ConvertNameCase{.name = "NoExtensionOnEitherSide", .folder = "/v", .input = "/v/GoogleVideo17",
                        .extension = "", .shortName = "", .expected = "/v/GoogleVideo17 [converted]"},
        ConvertNameCase{.name = "ForbiddenCharactersLeaveTheTag", .folder = "/v", .input = "/v/a.wav",
                        .extension = ".wav", .shortName = "x/y:z", .expected = "/v/a [xyz].wav"},
        ConvertNameCase{.name = "NameWithDotsKeepsItsStem", .folder = "/v", .input = "/v/My.Video.mp4",
                        .extension = ".mp4", .shortName = "iPhone", .expected = "/v/My.Video [iPhone].mp4"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ConvertOutputPathTest, TheTagSurvivesALongestName) {
    // A name at the file-name limit: the stem gives way, never the tag.
    const std::string euro = "\xE2\x82\xAC";
    std::string stem;
    // Grows the stem while it, one more character and ".mp4" fit: it stops at 249 bytes, so the
    // input name is 253 bytes.
    while (stem.size() + euro.size() + 4 <= kMaxFileNameBytes)
        stem += euro;
    const std::string input = "/v/" + stem + ".mp4";
    const std::string path = ConvertOutputPath("/v", input, ".mp4", "iPhone");
    const std::string name = path.substr(3);
    EXPECT_LE(name.size(), kMaxFileNameBytes);
    ASSERT_GT(name.size(), 13u);
    // " [iPhone].mp4" is 13 bytes, leaving at most 242 for the stem, so at most 240 bytes of whole
    // characters.
    EXPECT_EQ(name.substr(name.size() - 13), " [iPhone].mp4");
    const std::string kept = name.substr(0, name.size() - 13);
    EXPECT_EQ(kept.size() % 3, 0u) << "a character was split";
    EXPECT_EQ(kept, stem.substr(0, kept.size()));
    EXPECT_NE(path, input);
    // A name at the limit without an extension still fits with the new one.
    const std::string bare = std::string(kMaxFileNameBytes, 'b');
    // The input lies in another folder, so no tag: the 255-byte bare name loses its last four
    // bytes to make room for ".avi".
    EXPECT_EQ(ConvertOutputPath("/v", "/in/" + bare, ".avi", "XviD"),
              "/v/" + bare.substr(0, kMaxFileNameBytes - 4) + ".avi");
}

struct DirectNameCase {
    const char* name;
    const char* address;
    const char* fileName;
};

class DirectMediaFileNameTest : public ::testing::TestWithParam<DirectNameCase> {};

TEST_P(DirectMediaFileNameTest, LastSegmentDecodedThroughTheFileNameRules) {
    const DirectNameCase& c = GetParam();
    EXPECT_EQ(DirectMediaFileName(c.address), c.fileName);
}

// Only the address's last segment is used, without query or fragment, percent-decoded and then
// passed through the file-name rules: encoded slashes are removed, "%2E%2E.mp4" falls back to
// "get_video.mp4", and an address with no media name gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Addresses, DirectMediaFileNameTest,
    ::testing::Values(DirectNameCase{"Plain", "https://h/media/clip.mp4?token=1#t=2", "clip.mp4"},
                      DirectNameCase{"PercentDecoded", "https://h/My%20Clip%C3%A9.webm", "My Clip\xC3\xA9.webm"},
                      DirectNameCase{"UpperCaseHexAndExtensionKept", "https://h/a%2cb.MP4", "a,b.MP4"},
                      // Decoding can never lead out of the folder or hide the file.
                      DirectNameCase{"EncodedSlashes", "https://h/..%2F..%2Fetc%2Fx.mp3", "etcx.mp3"},
                      DirectNameCase{"EncodedDotsOnly", "https://h/%2E%2E.mp4", "get_video.mp4"},
                      DirectNameCase{"OnlyTheExtension", "https://h/.ogg", "get_video.ogg"},
                      DirectNameCase{"ForbiddenCharacters", "https://h/a%3Cb%3E%7C%3F.flac", "ab.flac"},
                      DirectNameCase{"EncodedControlCharacter", "https://h/a%0Ab.wav", "ab.wav"},
                      DirectNameCase{"NotADirectAddress", "https://h/page.html", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SafeFileNameTest, NeverTheNameOfAPartialFile) {
    // Old partial files are swept away: a title may not make a finished file look like one.
    EXPECT_EQ(SafeFileName("Clip.part-abcdef.mp4"), "Clip_part-abcdef.mp4");
    EXPECT_EQ(SafeFileName("Clip.part-abcdef"), "Clip_part-abcdef");
    EXPECT_EQ(SafeFileName("Clip.part-abc.mp4"), "Clip.part-abc.mp4");
}

TEST(SafeFileNameTest, LongNamesWithoutAStemOrWithoutUtf8StayShortAndVisible) {
    // Only a leading dot: the rest counts as the extension of an empty stem,
    // and the default name with it must still fit.
    const std::string dotFirst = "." + std::string(400, 'x');
    // 401 bytes with a leading dot: "get_video" takes the place of the empty stem and the 400-byte
    // extension is cut to 245 bytes, so the whole is 255.
    EXPECT_EQ(SafeFileName(dotFirst), std::string("get_video.") + std::string(245, 'x'));
    // Above Normal quality that long extension is replaced, leaving "get_video.mp4".
    EXPECT_EQ(OutputPath("/v", dotFirst, VideoQuality::HQ), "/v/get_video.mp4");
    // Bytes that are no UTF-8 characters are cut at the limit, not searched
    // back to nothing (which left the bare ".flv", a hidden file).
    const std::string stray(400, '\x80');
    // 400 stray bytes plus ".flv" keep 251 of them, so the name is exactly 255 bytes.
    EXPECT_EQ(SafeFileName(stray + ".flv"), std::string(251, '\x80') + ".flv");
    // Without an extension the cut keeps "a" and 254 stray bytes.
    EXPECT_EQ(SafeFileName("a" + stray), "a" + std::string(254, '\x80'));
    // A real character at the cut still stays whole.
    EXPECT_EQ(SafeFileName(std::string(250, 'a') + "\xF0\x9F\x8E\xB5" + ".flv"), std::string(250, 'a') + ".flv");
}

class ConfirmOverwriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp edits the array in place, so it must be a writable copy rather than a string
        // literal.
        char pattern[] = "/tmp/clipvane-naming-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Removes the folder and anything a case left in it.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
    test::ScriptedMessageBoxes boxes_;
};

TEST_F(ConfirmOverwriteTest, NoFileNoQuestion) {
    // A path with no file is allowed without asking.
    EXPECT_TRUE(ConfirmOverwrite(dir_ + "/missing.flv"));
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ConfirmOverwriteTest, ExistingFileAsksWithNoAsDefault) {
    const std::string path = dir_ + "/Clip.flv";
    std::ofstream(path) << "old";
    // Answers are taken in order: the first call gets No, the second Yes.
    boxes_.Answer(MsgResult::No);
    boxes_.Answer(MsgResult::Yes);
    EXPECT_FALSE(ConfirmOverwrite(path));
    EXPECT_TRUE(ConfirmOverwrite(path));
    ASSERT_EQ(boxes_.shown.size(), 2u);
    const MessageRequest& box = boxes_.shown[0];
    EXPECT_EQ(box.text, path + " has existed,overite it?");
    EXPECT_EQ(box.caption, "Clipvane");
    EXPECT_EQ(box.icon, MsgIcon::Information);
    EXPECT_EQ(box.buttons, MsgButtons::YesNo);
    EXPECT_EQ(box.defaultButton, MsgResult::No);
    // Asking never touches the file.
    std::ifstream in(path);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "old");
}

TEST_F(ConfirmOverwriteTest, UnansweredQuestionKeepsTheFile) {
    const std::string path = dir_ + "/Clip.flv";
    std::ofstream(path) << "old";
    // No answer is queued on boxes_, so the result rests on the box's default button.
    EXPECT_FALSE(ConfirmOverwrite(path)) << "the default answer is No";
}

TEST_F(ConfirmOverwriteTest, DanglingLinkCountsAsExisting) {
    const std::string path = dir_ + "/link.flv";
    // The link's target does not exist, yet the link itself counts, and the question is asked
    // once.
    std::filesystem::create_symlink(dir_ + "/nowhere/target", path);
    boxes_.Answer(MsgResult::No);
    EXPECT_FALSE(ConfirmOverwrite(path));
    EXPECT_EQ(boxes_.shown.size(), 1u);
}

} // namespace
} // namespace clipvane
