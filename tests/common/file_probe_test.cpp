// The file-in-use probe and the two-digit time text.
#include "common/file_probe.h"
#include "common/two_digits.h"

#include "common/file_lock_holder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace clipvane {
namespace {

// Fixture giving each test a fresh temporary folder, which QTemporaryDir deletes with its contents
// when the fixture is destroyed.
class FileProbeTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
    // The temporary ofstream is destroyed at the end of the statement, which flushes and closes
    // it, so the file is complete before its path is returned.
    std::string MakeFile(const std::string& name, const std::string& content = "data") const {
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }
    QTemporaryDir dir_;
};

TEST_F(FileProbeTest, MissingFileIsNeitherPresentNorLocked) {
    EXPECT_FALSE(FileExists(Path("none")));
    // A path that does not exist counts as not locked rather than locked, and the empty path
    // behaves the same.
    EXPECT_FALSE(IsFileLocked(Path("none")));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(IsFileLocked(""));
}

TEST_F(FileProbeTest, FreeFileIsNotLockedAndKeepsItsContent) {
    const auto path = MakeFile("free.mp3", "content");
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(IsFileLocked(path));
    std::ifstream in(path);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "content");
}

// IsSameFile compares the files the paths lead to, not their text. A '..' detour, a symbolic link
// and a hard link all match, while missing paths never do, even when both are spelled the same.
TEST_F(FileProbeTest, SameFileUnderAnySpelling) {
    const auto path = MakeFile("a.mp3");
    const auto other = MakeFile("b.mp3");
    ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(path.c_str(), Path("link.mp3").c_str()), 0);
    ASSERT_EQ(::link(path.c_str(), Path("hard.mp3").c_str()), 0);
    EXPECT_TRUE(IsSameFile(path, path));
    EXPECT_TRUE(IsSameFile(path, Path("sub/../a.mp3")));
    EXPECT_TRUE(IsSameFile(path, Path("link.mp3")));
    EXPECT_TRUE(IsSameFile(path, Path("hard.mp3")));
    EXPECT_FALSE(IsSameFile(path, other));
    EXPECT_FALSE(IsSameFile(path, Path("missing.mp3")));
    EXPECT_FALSE(IsSameFile(Path("missing.mp3"), Path("missing.mp3")));
    EXPECT_FALSE(IsSameFile("", ""));
}

TEST_F(FileProbeTest, FolderCannotBeOpenedForWritingSoCountsAsLocked) {
    const auto path = Path("sub");
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    EXPECT_TRUE(FileExists(path));
    // A folder exists, yet the probe reports it as locked, because it cannot be opened for
    // writing.
    EXPECT_TRUE(IsFileLocked(path));
}

struct LockCase {
    const char* name;
    test::FileLockHolder::Kind kind;
};

// Lets gtest print a failing row by its name instead of a byte dump of the struct.
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class FileProbeLockTest : public FileProbeTest, public ::testing::WithParamInterface<LockCase> {};

// FileLockHolder takes the lock in a forked child, so the probe meets a lock held by another
// process. Leaving the block destroys the holder, which lets the child exit and reaps it, so the
// lock is gone before the last check.
TEST_P(FileProbeLockTest, LockOfAnotherProcessCountsUntilReleased) {
    const auto path = MakeFile("held.mp3");
    {
        test::FileLockHolder holder(path, GetParam().kind);
        // ASSERT, so a failure to take the lock is not mistaken for a fault in the probe.
        ASSERT_TRUE(holder.Locked());
        EXPECT_TRUE(IsFileLocked(path));
        // Asking twice changes nothing: the probe keeps no lock of its own.
        EXPECT_TRUE(IsFileLocked(path));
    }
    EXPECT_FALSE(IsFileLocked(path));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileProbeLockTest,
                         ::testing::Values(LockCase{"Flock", test::FileLockHolder::Kind::Flock},
                                           LockCase{"RecordLock", test::FileLockHolder::Kind::RecordLock}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening a FIFO for writing while nothing reads it would normally block, so this checks that the
// probe answers at once and reports it as not locked.
TEST_F(FileProbeTest, FifoWithoutPeerAnswersAtOnce) {
    const auto path = Path("fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(IsFileLocked(path));
}

struct TwoDigitsCase {
    std::int32_t n;
    const char* text;
};

class TwoDigitsTest : public ::testing::TestWithParam<TwoDigitsCase> {};

// Values 0 to 9 gain one leading zero; larger values, up to the largest 32-bit one, come back
// unpadded.
TEST_P(TwoDigitsTest, Text) { EXPECT_EQ(TwoDigits(GetParam().n), GetParam().text); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(Numbers, TwoDigitsTest,
                         ::testing::Values(
                             TwoDigitsCase{.n = 0, .text = "00"},
                             TwoDigitsCase{.n = 7, .text = "07"},
                             TwoDigitsCase{.n = 9, .text = "09"},
                             TwoDigitsCase{.n = 10, .text = "10"},
                             TwoDigitsCase{.n = 59, .text = "59"},
                             TwoDigitsCase{.n = 123, .text = "123"},
                             TwoDigitsCase{.n = -5, .text = "0-5"},
                             TwoDigitsCase{.n = 2147483647, .text = "2147483647"}),
                         [](const ::testing::TestParamInfo<TwoDigitsCase>& info) {
                             const std::int32_t n = info.param.n;
                             // Test names may hold only letters, digits and underscores, so a
                             // negative value is named 'Minus' plus its magnitude. Widening to 64
                             // bits before negating keeps the negation in range even for the
                             // lowest 32-bit value.
                             return n < 0 ? "Minus" + std::to_string(-static_cast<std::int64_t>(n))
                                          : std::to_string(n);
                         });
// clang-format on

} // namespace
} // namespace clipvane
