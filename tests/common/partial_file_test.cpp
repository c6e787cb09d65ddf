// The partial file of a download: its stable name, the record beside it and
// the removal of old left-overs.
#include "common/partial_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace clipvane {
namespace {

// Fixture with a fresh temporary folder per test, plus helpers to make files in it and to set
// their times back.
class PartialFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
    std::string MakeFile(const std::string& name, const std::string& content = "data") const {
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }
    // Moves both access and modification time back by whole seconds, with the nanosecond fields
    // zeroed. lstat and AT_SYMLINK_NOFOLLOW act on a link itself, so aging a link leaves its
    // target alone. A failed ASSERT here only leaves the helper, not the calling test.
    void Age(const std::string& path, std::time_t seconds) const {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        const timespec times[2] = {{st.st_atime - seconds, 0}, {st.st_mtime - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    QTemporaryDir dir_;
};

TEST(PartialPathFor, IsStableAndKeepsTheExtensionLast) {
    // The same final path and entry give the same partial path on every call.
    const std::string a = PartialPathFor("/out/Clip.flv", "http://a.example/watch?v=1");
    EXPECT_EQ(a, PartialPathFor("/out/Clip.flv", "http://a.example/watch?v=1"));
    // The name puts '.part-' and a six-character key before the extension, so its length matches
    // the template with the key written as 'xxxxxx'.
    ASSERT_EQ(a.size(), std::string("/out/Clip.part-xxxxxx.flv").size());
    EXPECT_EQ(a.rfind("/out/Clip.part-", 0), 0u);
    EXPECT_EQ(a.substr(a.size() - 4), ".flv");
    // Dropping the five characters of '/out/' leaves the bare file name for IsPartialName.
    EXPECT_TRUE(IsPartialName(a.substr(5)));
}

TEST(PartialPathFor, DiffersByEntryAndByFinalName) {
    const std::string base = PartialPathFor("/out/Clip.flv", "entry-1");
    EXPECT_NE(base, PartialPathFor("/out/Clip.flv", "entry-2"));
    EXPECT_NE(base, PartialPathFor("/out/Clip.mp4", "entry-1"));
    EXPECT_NE(PartialPathFor("/out/Clip.flv", "entry-1").substr(0, 20),
              PartialPathFor("/out/Other.flv", "entry-1").substr(0, 20));
}

TEST(PartialPathFor, NameWithoutExtensionOrFolder) {
    // Without a folder or extension, the name is just the stem, '.part-' and the key.
    const std::string bare = PartialPathFor("Clip", "e");
    EXPECT_EQ(bare.rfind("Clip.part-", 0), 0u);
    EXPECT_EQ(bare.size(), std::string("Clip.part-xxxxxx").size());
    EXPECT_TRUE(IsPartialName(bare));
}

// The stem is 300 bytes of two-byte characters, longer than a file name may be. The name must be
// cut so that the hidden record name, with its leading '.' and trailing '.resume', fits in 255
// bytes. The cut must also fall between characters, which for this stem means an even byte offset.
TEST(PartialPathFor, LongNamesAreCutOnCharacterBoundariesWithRoomForTheRecord) {
    std::string stem;
    while (stem.size() < 300)
        stem += "\xC3\xA9"; // é, two bytes
    const std::string partial = PartialPathFor("/out/" + stem + ".mp4", "e");
    const std::string name = partial.substr(5);
    const std::string record = ResumeRecordPath(partial).substr(5);
    EXPECT_LE(record.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    const std::size_t mark = name.find(".part-");
    ASSERT_NE(mark, std::string::npos);
    EXPECT_EQ(mark % 2, 0u) << "cut inside a character";
    // A 260-byte extension leaves no room at all, and an empty path comes back instead.
    EXPECT_TRUE(PartialPathFor("/out/x." + std::string(260, 'e'), "e").empty());
}

struct NameCase {
    const char* name;
    const char* text;
    bool partial;
};

class PartialNameTest : public ::testing::TestWithParam<NameCase> {};

// The rows accept a non-empty stem, '.part-', a six-character key of lower-case letters or digits,
// and at most one extension after it. They refuse a four-character key and capitals. The hidden
// '.resume' form is accepted only around a name that passes on its own.
TEST_P(PartialNameTest, Recognises) { EXPECT_EQ(IsPartialName(GetParam().text), GetParam().partial); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, PartialNameTest,
    ::testing::Values(
        NameCase{.name = "Media", .text = "Clip.part-k3x9q2.flv", .partial = true},
        NameCase{.name = "NoExtension", .text = "Clip.part-k3x9q2", .partial = true},
        NameCase{.name = "DotsInStem", .text = "a.b.part-000000.mp4", .partial = true},
        NameCase{.name = "Record", .text = ".Clip.part-k3x9q2.flv.resume", .partial = true},
        NameCase{.name = "TrackFile", .text = "Show.mp4.part-k3x9q2.video", .partial = true},
        NameCase{.name = "TrackRecord", .text = ".Show.mp4.part-k3x9q2.video.resume", .partial = true},
        NameCase{.name = "Final", .text = "Clip.flv", .partial = false},
        NameCase{.name = "ShortKey", .text = "Clip.part-k3x9.flv", .partial = false},
        NameCase{.name = "UpperKey", .text = "Clip.part-K3X9Q2.flv", .partial = false},
        NameCase{.name = "TwoExtensions", .text = "Clip.part-k3x9q2.flv.mp4", .partial = false},
        NameCase{.name = "NoStem", .text = ".part-k3x9q2.flv", .partial = false},
        NameCase{.name = "RecordOfNothing", .text = ".Clip.flv.resume", .partial = false},
        NameCase{.name = "Empty", .text = "", .partial = false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(PartialFileTest, RecordRoundTripsAndIsHidden) {
    const std::string partial = Path("Clip.part-abcdef.mp4");
    // The values stress the format: a quoted tag, a date with spaces and commas, and a length
    // above 32 bits.
    ResumeRecord record{
        .entityTag = "\"v1-abc\"", .lastModified = "Tue, 01 Dec 2026 10:00:00 GMT", .totalLength = 1234567890123};
    std::string error;
    ASSERT_TRUE(SaveResumeRecord(partial, record, error)) << error;
    // The record lives beside the partial file under a hidden name, with '.' before it and
    // '.resume' after it.
    EXPECT_EQ(ResumeRecordPath(partial), Path(".Clip.part-abcdef.mp4.resume"));
    const auto loaded = LoadResumeRecord(partial);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->entityTag, record.entityTag);
    EXPECT_EQ(loaded->lastModified, record.lastModified);
    EXPECT_EQ(loaded->totalLength, record.totalLength);
    RemoveResumeRecord(partial);
    // After removal, loading reports nothing rather than stale values.
    EXPECT_FALSE(LoadResumeRecord(partial));
}

TEST_F(PartialFileTest, ForeignDamagedOrUnsafeRecordsAreNotTaken) {
    const std::string partial = Path("Clip.part-abcdef.mp4");
    const std::string recordPath = ResumeRecordPath(partial);
    // Each text must be refused. They are: empty, no header line, a header with no length line, a
    // length line without its final newline, a negative length, and a length too large for a
    // 64-bit count.
    for (const char* text : {"", "some other file\n", "clipvane-resume 1\netag \"x\"\n", "clipvane-resume 1\nlength 12",
                             "clipvane-resume 1\nlength -7\n", "clipvane-resume 1\nlength 99999999999999999999999\n"}) {
        std::ofstream(recordPath, std::ios::binary | std::ios::trunc) << text;
        EXPECT_FALSE(LoadResumeRecord(partial)) << text;
    }
    // An oversized file is refused as well, whatever it holds.
    std::ofstream(recordPath, std::ios::binary | std::ios::trunc) << std::string(5000, 'x');
    EXPECT_FALSE(LoadResumeRecord(partial));

    ::unlink(recordPath.c_str());
    const std::string elsewhere = MakeFile("elsewhere", "clipvane-resume 1\netag \"a\"\nmodified \nlength 5\n");
    // The target holds a record in the expected layout, so the refusal can only come from the path
    // being a link.
    ASSERT_EQ(::symlink(elsewhere.c_str(), recordPath.c_str()), 0);
    EXPECT_FALSE(LoadResumeRecord(partial)) << "a link is not followed";

    std::string error;
    // A tag holding a newline would add a line of its own, here a second length, so saving refuses
    // it.
    EXPECT_FALSE(SaveResumeRecord(
        partial, ResumeRecord{.entityTag = "\"a\"\nlength 1", .lastModified = "", .totalLength = -1}, error));
}

// A record and the If-Range value expected from it.
struct IfRangeCase {
    const char* name;
    ResumeRecord record;
    const char* expected;
};

class IfRangeTest : public ::testing::TestWithParam<IfRangeCase> {};

// A range condition needs a strong validator. So a tag marked 'W/' gives way to the date, and with
// neither the value is empty.
TEST_P(IfRangeTest, PrefersAStrongEntityTag) { EXPECT_EQ(GetParam().record.IfRangeValue(), GetParam().expected); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Validators, IfRangeTest,
    ::testing::Values(
        IfRangeCase{.name = "Strong", .record = {.entityTag = "\"a1\"", .lastModified = "date"}, .expected = "\"a1\""},
        IfRangeCase{.name = "WeakFallsBackToDate", .record = {.entityTag = "W/\"a1\"", .lastModified = "date"},
                    .expected = "date"},
        IfRangeCase{.name = "DateOnly", .record = {.entityTag = "", .lastModified = "date", .totalLength = -1}, .expected = "date"},
        IfRangeCase{.name = "Nothing", .record = {}, .expected = ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(PartialFileTest, RemovesOnlyOldPartialFilesOfNoEntry) {
    constexpr std::time_t kDay = 24 * 60 * 60;
    const std::string oldOrphan = MakeFile("Old.part-aaaaaa.mp4");
    std::string error;
    // Both old files get records, but only the one absent from the keep list may go, together with
    // its record.
    ASSERT_TRUE(SaveResumeRecord(oldOrphan, ResumeRecord{}, error));
    const std::string oldKept = MakeFile("Kept.part-bbbbbb.mp4");
    ASSERT_TRUE(SaveResumeRecord(oldKept, ResumeRecord{}, error));
    const std::string young = MakeFile("Young.part-cccccc.mp4");
    const std::string finished = MakeFile("Done.mp4");
    // Look-alikes that must survive: a key too short, a folder and a symbolic link with partial
    // names, and a finished file.
    const std::string lookAlike = MakeFile("Notes.part-dd.txt");
    ::mkdir(Path("Folder.part-eeeeee.mp4").c_str(), 0755);
    const std::string target = MakeFile("target.mp4", "precious");
    ASSERT_EQ(::symlink(target.c_str(), Path("Link.part-ffffff.mp4").c_str()), 0);
    // The eight-day files count as old here and the six-day file as young.
    for (const std::string& path :
         {oldOrphan, ResumeRecordPath(oldOrphan), oldKept, ResumeRecordPath(oldKept), finished, lookAlike, target,
          Path("Link.part-ffffff.mp4"), Path("Folder.part-eeeeee.mp4")})
        Age(path, 8 * kDay);
    Age(young, 6 * kDay);

    const std::string folder = dir_.path().toStdString();
    // The count of 2 is the old orphan and its record. The kept file's record stays because its
    // partial file is in the keep list.
    EXPECT_EQ(RemoveStalePartialFiles(folder, {oldKept}, std::time(nullptr)), 2);
    EXPECT_EQ(RegularFileSize(oldOrphan), -1);
    EXPECT_FALSE(LoadResumeRecord(oldOrphan));
    EXPECT_GE(RegularFileSize(oldKept), 0);
    EXPECT_TRUE(LoadResumeRecord(oldKept)) << "the record of a kept file stays with it";
    EXPECT_GE(RegularFileSize(young), 0);
    EXPECT_GE(RegularFileSize(finished), 0);
    EXPECT_GE(RegularFileSize(lookAlike), 0);
    EXPECT_GE(RegularFileSize(target), 0);
    struct stat st {};
    // lstat, so the link itself is checked rather than its target.
    EXPECT_EQ(::lstat(Path("Link.part-ffffff.mp4").c_str(), &st), 0) << "links are left alone";
    EXPECT_EQ(::stat(Path("Folder.part-eeeeee.mp4").c_str(), &st), 0);
    // A missing folder gives zero rather than an error.
    EXPECT_EQ(RemoveStalePartialFiles(Path("missing"), {}, std::time(nullptr)), 0);
}

TEST_F(PartialFileTest, RegularFileSizeSeesOnlyPlainFiles) {
    EXPECT_EQ(RegularFileSize(MakeFile("five", "12345")), 5);
    EXPECT_EQ(RegularFileSize(Path("none")), -1);
    // A folder is not a plain file, so its size is -1, like a missing or empty path.
    EXPECT_EQ(RegularFileSize(dir_.path().toStdString()), -1);
    EXPECT_EQ(RegularFileSize(""), -1);
}

} // namespace
} // namespace clipvane
