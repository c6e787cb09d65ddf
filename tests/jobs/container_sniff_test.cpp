/*
 * Checks how a download's first bytes pick its file extension through ContentExtension, and how
 * FileNameForContent and FinalPathForContent rename a file to match. The first two suites use
 * hand-built container heads. RealFilesTest instead runs ffmpeg to write whole files and sniffs
 * their real heads. Each table row names itself, both through PrintTo and through the naming
 * lambda, so a failure reports the row's name rather than its bytes. An empty extension always
 * means the bytes were not recognised.
 */
#include "jobs/container_sniff.h"

#include "jobs/file_naming.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <string>

namespace clipvane {
namespace {

using namespace std::string_literals;

// Two MPEG-TS packets' worth of bytes with the sync byte where each begins.
std::string transportPackets() {
    // 189 bytes hold one full 188-byte packet plus the first byte of the next, so there is a sync
    // byte at 0 and at 188. The 0xAB filler never forms a sync byte. OneSyncByteIsNoStream shows
    // that a single sync byte is not enough.
    std::string bytes(189, '\xAB');
    bytes[0] = bytes[188] = '\x47';
    return bytes;
}

// An EBML header holding the given DocType, then a Segment.
std::string ebmlHeader(const std::string& docType) {
    // Each length is written in one byte with the top bit set, which holds only sizes below 128.
    // The DocType and the body must therefore stay short.
    const std::string body = "\x42\x86\x81\x01"s + "\x42\x82"s + static_cast<char>(0x80 | docType.size()) + docType;
    // The Segment bytes after the header make the head look like the start of a real file.
    return "\x1A\x45\xDF\xA3"s + static_cast<char>(0x80 | body.size()) + body + "\x18\x53\x80\x67"s;
}

struct SniffCase {
    const char* name;
    // The start of a file; an empty extension means it is not recognised.
    std::string head;
    const char* extension;
};

void PrintTo(const SniffCase& row, std::ostream* os) { *os << row.name; }

class ContentExtensionTest : public ::testing::TestWithParam<SniffCase> {};

// Among ftyp brands, qt counts as .mp4, while 3gp5 and M4A keep their own extensions. An EBML
// DocType of webm gives .webm, while matroska or a missing DocType gives .mkv. A DocType lying
// past the header's stated size is not read. ADTS, RIFF WAVE and HTML heads give "".
TEST_P(ContentExtensionTest, FirstBytesNameTheContainer) {
    EXPECT_EQ(ContentExtension(GetParam().head), GetParam().extension);
    // Whatever follows the bytes that decide does not change the answer;
    // fewer bytes than they need give no wrong one.
    EXPECT_EQ(ContentExtension(GetParam().head + std::string(600, '\0')), GetParam().extension);
    // Every shorter prefix, cut at 0 included, may give "" but never a different container, so a
    // short read cannot mislabel a file.
    for (std::size_t cut = 0; cut < GetParam().head.size(); ++cut) {
        const std::string got = ContentExtension(GetParam().head.substr(0, cut));
        EXPECT_TRUE(got.empty() || got == GetParam().extension) << "cut at " << cut << ": " << got;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Heads, ContentExtensionTest,
    ::testing::Values(
        SniffCase{.name = "Flv", .head = "FLV\x01\x05\x00\x00\x00\x09"s, .extension = ".flv"},
        SniffCase{.name = "IsoMp4", .head = "\x00\x00\x00\x20""ftypisom\x00\x00\x02\x00"s, .extension = ".mp4"},
        SniffCase{.name = "QuickTimeIsMp4", .head = "\x00\x00\x00\x14""ftypqt  \x00\x00\x02\x00"s, .extension = ".mp4"},
        SniffCase{.name = "ThreeGp", .head = "\x00\x00\x00\x14""ftyp3gp5\x00\x00\x02\x00"s, .extension = ".3gp"},
        SniffCase{.name = "M4a", .head = "\x00\x00\x00\x1C""ftypM4A \x00\x00\x02\x00"s, .extension = ".m4a"},
        SniffCase{.name = "WebM", .head = ebmlHeader("webm"), .extension = ".webm"},
        SniffCase{.name = "Matroska", .head = ebmlHeader("matroska"), .extension = ".mkv"},
        SniffCase{.name = "EbmlWithoutDocType", .head = "\x1A\x45\xDF\xA3\x84\x42\x86\x81\x01"s, .extension = ".mkv"},
        SniffCase{.name = "EbmlOfUnknownSize",
                  .head = "\x1A\x45\xDF\xA3\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x42\x82\x84webm"s, .extension = ".webm"},
        SniffCase{.name = "EbmlElementBeyondTheHeader", .head = "\x1A\x45\xDF\xA3\x83\x42\x82\x84webm"s,
                  .extension = ".mkv"},
        SniffCase{.name = "TransportStream", .head = transportPackets(), .extension = ".ts"},
        SniffCase{.name = "Id3Tag", .head = "ID3\x04\x00\x00\x00\x00\x00\x00"s, .extension = ".mp3"},
        SniffCase{.name = "Mp3FrameSync", .head = "\xFF\xFB\x90\x64"s, .extension = ".mp3"},
        SniffCase{.name = "AdtsIsNoMp3", .head = "\xFF\xF1\x50\x80"s, .extension = ""},
        SniffCase{.name = "ReservedBitRateIsNoMp3", .head = "\xFF\xFB\xF0\x64"s, .extension = ""},
        SniffCase{.name = "Ogg", .head = "OggS\x00\x02"s, .extension = ".ogg"},
        SniffCase{.name = "HtmlErrorPage", .head = "<!DOCTYPE html><title>404</title>", .extension = ""},
        SniffCase{.name = "RiffWave", .head = "RIFF\x24\x00\x00\x00WAVEfmt "s, .extension = ""},
        SniffCase{.name = "OneSyncByteIsNoStream", .head = "\x47"s + std::string(100, 'x'), .extension = ""},
        SniffCase{.name = "Empty", .head = "", .extension = ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct NameCase {
    const char* name;
    const char* fileName;
    std::string head;
    const char* expected;
};

void PrintTo(const NameCase& row, std::ostream* os) { *os << row.name; }

// An extension that agrees with the content is kept in any letter case. A compatible one is also
// kept (.mov for ISO media, .mkv for webm). Otherwise only the text after the last dot is
// replaced, a name without a dot gains one, and unrecognised content leaves the name as it is.
class FileNameForContentTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameForContentTest, ExtensionFollowsTheContent) {
    EXPECT_EQ(FileNameForContent(GetParam().fileName, GetParam().head), GetParam().expected);
}

// Five bytes are already enough for the sniffer to name FLV.
const std::string kFlv = "FLV\x01\x05"s;
const std::string kMp4 = "\x00\x00\x00\x20"
                         "ftypisom\x00\x00\x02\x00"s;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameForContentTest,
    ::testing::Values(
        NameCase{.name = "FlvSavedAsMp4", .fileName = "Skate Trick.mp4", .head = kFlv, .expected = "Skate Trick.flv"},
        NameCase{.name = "Agreeing", .fileName = "Ocean & Sky.mp4", .head = kMp4, .expected = "Ocean & Sky.mp4"},
        NameCase{.name = "AgreeingInOtherCase", .fileName = "Clip.MP4", .head = kMp4, .expected = "Clip.MP4"},
        NameCase{.name = "MovHoldsIsoMedia", .fileName = "Clip.mov", .head = kMp4, .expected = "Clip.mov"},
        NameCase{.name = "MkvHoldsWebm", .fileName = "Clip.mkv", .head = ebmlHeader("webm"), .expected = "Clip.mkv"},
        NameCase{.name = "WebmHoldsMatroska", .fileName = "Clip.webm", .head = ebmlHeader("matroska"),
                 .expected = "Clip.mkv"},
        NameCase{.name = "UnknownKeepsTheName", .fileName = "Song.wav", .head = "RIFF....WAVE", .expected = "Song.wav"},
        NameCase{.name = "NoExtensionGetsOne", .fileName = "GoogleVideo17", .head = kMp4,
                 .expected = "GoogleVideo17.mp4"},
        NameCase{.name = "NoExtensionUnknownStays", .fileName = "GoogleVideo17", .head = "", .expected = "GoogleVideo17"},
        NameCase{.name = "DotsInTheStemStay", .fileName = "My.Video.flv", .head = kMp4, .expected = "My.Video.mp4"},
        NameCase{.name = "Id3AheadOfFlac", .fileName = "Song.flac", .head = "ID3\x04"s, .expected = "Song.flac"},
        NameCase{.name = "TransportStreamAsFlv", .fileName = "Live.flv", .head = transportPackets(),
                 .expected = "Live.ts"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(FileNameForContentTest, ALongestNameKeepsItsNewExtensionAndFits) {
    // The name fills kMaxFileNameBytes exactly. Swapping ".ts" for ".flv" adds a byte, so the stem
    // has to shrink while the new extension stays whole.
    const std::string name = std::string(kMaxFileNameBytes - 3, 'a') + ".ts";
    const std::string got = FileNameForContent(name, kFlv);
    EXPECT_LE(got.size(), kMaxFileNameBytes);
    EXPECT_EQ(got.substr(got.size() - 4), ".flv");
}

// Whole files as the converter writes them: the sniffer meets real headers.
struct FixtureCase {
    const char* name;
    const char* fileName;
    // Inserted between the two inputs and the output path.
    QStringList encode; // output options
    const char* extension;
};

void PrintTo(const FixtureCase& row, std::ostream* os) { *os << row.name; }

class RealFilesTest : public ::testing::TestWithParam<FixtureCase> {};

// Mp3Bare turns off the Xing frame and the ID3v2 tag, so its head starts with a bare frame sync.
// Each row needs ffmpeg on the PATH, with the encoders named in the row.
TEST_P(RealFilesTest, ConverterOutputIsRecognised) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(GetParam().fileName);
    // Two synthetic one-second inputs, a test picture and a sine tone, so no media file is needed.
    // -nostdin keeps ffmpeg from reading the terminal, and -y lets it overwrite.
    QStringList args{"-v", "error", "-nostdin", "-y",
                     "-f", "lavfi", "-i",       "testsrc=duration=1:size=176x144:rate=10",
                     "-f", "lavfi", "-i",       "sine=duration=1"};
    args << GetParam().encode << path;
    // QProcess::execute returns the exit code, so 0 means the file was written.
    ASSERT_EQ(QProcess::execute("ffmpeg", args), 0) << GetParam().name;
    std::ifstream file(path.toStdString(), std::ios::binary);
    std::string head(kSniffBytes, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Trims the buffer to the bytes actually read, so a file shorter than kSniffBytes is not
    // padded with zeros.
    head.resize(static_cast<std::size_t>(file.gcount()));
    EXPECT_EQ(ContentExtension(head), GetParam().extension);
    // Saved under a wrong name, the file takes its own extension.
    const std::string wrong = dir.filePath("Clip.wrong").toStdString();
    // Only the head is written; that is all the sniffer reads.
    std::ofstream(wrong, std::ios::binary) << head;
    // The intended name Clip.wmv keeps its stem and takes the sniffed extension, for example
    // Clip.flv for the Flv row.
    EXPECT_EQ(FinalPathForContent(dir.path().toStdString() + "/Clip.wmv", wrong),
              dir.path().toStdString() + "/Clip" + GetParam().extension);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Converter, RealFilesTest,
    ::testing::Values(
        FixtureCase{.name = "Flv", .fileName = "a.flv", .encode = {"-c:v", "flv1", "-c:a", "adpcm_swf", "-ar", "22050"},
                    .extension = ".flv"},
        FixtureCase{.name = "Mp4", .fileName = "a.mp4", .encode = {"-c:v", "mpeg4", "-c:a", "aac"}, .extension = ".mp4"},
        FixtureCase{.name = "ThreeGp", .fileName = "a.3gp",
                    .encode = {"-c:v", "h263", "-c:a", "aac", "-ar", "8000", "-ac", "1"}, .extension = ".3gp"},
        FixtureCase{.name = "M4a", .fileName = "a.m4a", .encode = {"-vn", "-c:a", "aac"}, .extension = ".m4a"},
        FixtureCase{.name = "WebM", .fileName = "a.webm", .encode = {"-c:v", "libvpx", "-c:a", "libvorbis"},
                    .extension = ".webm"},
        FixtureCase{.name = "Matroska", .fileName = "a.mkv", .encode = {"-c:v", "mpeg4", "-c:a", "aac"},
                    .extension = ".mkv"},
        FixtureCase{.name = "TransportStream", .fileName = "a.ts", .encode = {"-c:v", "mpeg2video", "-c:a", "mp2"},
                    .extension = ".ts"},
        FixtureCase{.name = "Mp3WithTag", .fileName = "a.mp3", .encode = {"-vn", "-c:a", "libmp3lame"},
                    .extension = ".mp3"},
        FixtureCase{.name = "Mp3Bare", .fileName = "b.mp3",
                    .encode = {"-vn", "-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"},
                    .extension = ".mp3"},
        FixtureCase{.name = "Ogg", .fileName = "a.ogg", .encode = {"-vn", "-c:a", "libvorbis"}, .extension = ".ogg"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace clipvane
