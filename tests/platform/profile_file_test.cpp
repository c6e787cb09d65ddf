// The profile-file layer: reading by the Windows profile rules, writing that
// keeps everything else, and the atomic save.
#include "platform/profile_file.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>

#include <ostream>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clipvane {
namespace {

// One reading rule: the text is parsed as a whole profile, then the key is looked up in the named
// section. A null expected value means the lookup must fail.
struct ReadCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    const char* expected; // nullptr: the default "<default>"
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ReadCase& row, std::ostream* os) { *os << row.name; }

// Holds no state; it exists only so TEST_P can hand each row to the test body.
class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, FindsTheValue) {
    const ReadCase& c = GetParam();
    const ProfileFile ini = ProfileFile::FromText(c.text);
    // The fallback "<default>" can only come back when the key is absent, so this read and the
    // HasKey check below must agree. The EmptyValueIsPresent row shows that a key with an empty
    // value still counts as present and reads as "".
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected ? c.expected : "<default>");
    EXPECT_EQ(ini.HasKey(c.section, c.key), c.expected != nullptr);
}

// The rows pin down these rules. Section and key names match without regard to case. Blanks around
// brackets, names and values are trimmed, and a CR before the line feed is dropped. One pair of
// surrounding quotes is removed while the blanks inside stay. A value runs from the first '=' to
// the line end. Lines starting with ';' are ignored. Among duplicate keys the first wins. Only the
// first section of a repeated name is searched, so the Quality in the second [Options] is never
// found. Keys above any header belong to no section.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileRead,
    ::testing::Values(
        ReadCase{"Plain", "[Options]\nQuality=3\n", "Options", "Quality", "3"},
        ReadCase{"SectionCaseIgnored", "[oPtIoNs]\nQuality=3\n", "Options", "Quality", "3"},
        ReadCase{"KeyCaseIgnored", "[Options]\nqUALITY=3\n", "Options", "Quality", "3"},
        ReadCase{"BlanksAroundTrimmed", "  [ Options ]  \n  Quality  =  3  \n", "Options", "Quality", "3"},
        ReadCase{"CrLfLines", "[Options]\r\nQuality=3\r\n", "Options", "Quality", "3"},
        ReadCase{"QuotesStripped", "[Options]\nOutputDirectory=\" /a b/ \"\n", "Options", "OutputDirectory", " /a b/ "},
        ReadCase{"EmptyValueIsPresent", "[Options]\nOutputDirectory=\n", "Options", "OutputDirectory", ""},
        ReadCase{"FirstKeyWins", "[Options]\nQuality=1\nQuality=2\n", "Options", "Quality", "1"},
        ReadCase{"FirstSectionWins", "[Options]\nA=1\n[Options]\nQuality=2\n", "Options", "Quality", nullptr},
        ReadCase{"OtherSectionNotSearched", "[Copy]\nQuality=1\n", "Options", "Quality", nullptr},
        ReadCase{"KeyBeforeAnySection", "Quality=1\n[Options]\n", "Options", "Quality", nullptr},
        ReadCase{"CommentedOut", "[Options]\n;Quality=1\n", "Options", "Quality", nullptr},
        ReadCase{"ValueWithEquals", "[Options]\nOutputDirectory=/a=b/\n", "Options", "OutputDirectory", "/a=b/"},
        ReadCase{"NoLastLineFeed", "[Options]\nQuality=4", "Options", "Quality", "4"},
        ReadCase{"UnclosedSectionHeader", "[Options\nQuality=4\n", "Options", "Quality", "4"},
        ReadCase{"Utf8Value", "[Options]\nOutputDirectory=/v\xc3\xa9/\n", "Options", "OutputDirectory", "/v\xc3\xa9/"},
        ReadCase{"EmptyText", "", "Options", "Quality", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The value string goes verbatim into a one-key profile, so each row tests nothing but the number
// parsing.
struct IntegerCase {
    const char* name;
    const char* value;
    std::int32_t expected; // default is 77
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const IntegerCase& row, std::ostream* os) { *os << row.name; }

class ProfileInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ProfileInteger, ReadsDecimalOrDefault) {
    const ProfileFile ini = ProfileFile::FromText(std::string("[S]\nK=") + GetParam().value + "\n");
    // The rows accept an optional sign followed by decimal digits that fill the whole value and
    // fit in 32 bits; overflow, fractions, inner blanks and trailing letters all give the default.
    // Quotes are stripped before parsing, so "\"2\"" reads as 2. The minimum is spelled
    // -2147483647 - 1 because the literal 2147483648 does not fit in int before it is negated.
    EXPECT_EQ(ini.ReadInteger("S", "K", 77), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Values, ProfileInteger,
    ::testing::Values(
        IntegerCase{.name = "Zero", .value = "0", .expected = 0},
        IntegerCase{.name = "Positive", .value = "4", .expected = 4},
        IntegerCase{.name = "Negative", .value = "-1", .expected = -1},
        IntegerCase{.name = "Plus", .value = "+2", .expected = 2},
        IntegerCase{.name = "Max", .value = "2147483647", .expected = 2147483647},
        IntegerCase{.name = "Min", .value = "-2147483648", .expected = -2147483647 - 1},
        IntegerCase{.name = "TooLarge", .value = "2147483648", .expected = 77},
        IntegerCase{.name = "Huge", .value = "99999999999999999999999", .expected = 77},
        IntegerCase{.name = "Text", .value = "abc", .expected = 77},
        IntegerCase{.name = "TrailingText", .value = "3abc", .expected = 77},
        IntegerCase{.name = "Fraction", .value = "1.5", .expected = 77},
        IntegerCase{.name = "Empty", .value = "", .expected = 77},
        IntegerCase{.name = "SignOnly", .value = "-", .expected = 77},
        IntegerCase{.name = "Quoted", .value = "\"2\"", .expected = 2},
        IntegerCase{.name = "InnerBlank", .value = "1 2", .expected = 77}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ProfileBool, AnyNonZeroIntegerIsTrueAndTextIsTheDefault) {
    // ReadBool follows the integer reading: any non-zero number is true and 0 is false. Text that
    // is no number, like "yes", returns whichever default is passed, exactly as a missing key
    // does.
    const ProfileFile ini = ProfileFile::FromText("[S]\nOne=1\nTwo=-7\nZero=0\nWord=yes\n");
    EXPECT_TRUE(ini.ReadBool("S", "One", false));
    EXPECT_TRUE(ini.ReadBool("S", "Two", false));
    EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
    EXPECT_FALSE(ini.ReadBool("S", "Word", false));
    EXPECT_TRUE(ini.ReadBool("S", "Word", true));
    EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
}

// On an empty profile, the first write to a section appends its header at the end, and later
// writes to Options land inside that block ahead of [Copy]. Booleans are stored as 1 or 0, and
// every line ends in a bare line feed.
TEST(ProfileWrite, FromScratchAddsSectionsInOrderOfFirstWrite) {
    ProfileFile ini;
    ini.WriteString("Options", "OutputDirectory", "/v/");
    ini.WriteInteger("Options", "RadioButton", 1);
    ini.WriteBool("Copy", "Enable", true);
    ini.WriteBool("Options", "AskAddUrl", false);
    ini.WriteInteger("Options", "Quality", -3);
    EXPECT_EQ(ini.Text(), "[Options]\nOutputDirectory=/v/\nRadioButton=1\nAskAddUrl=0\nQuality=-3\n"
                          "[Copy]\nEnable=1\n");
}

// Existing text is edited in place. The matching "quality" line is rewritten with the key spelled
// as passed, while the "[options]" header keeps its case. A new key goes after the section's last
// non-blank line, here "garbage line", so the blank separator stays before [Last]. The final
// section lacks a line feed and gets one before Y is appended.
TEST(ProfileWrite, KeepsCommentsOtherSectionsAndUnknownLines) {
    const std::string original = "; my notes\n[Window]\nLeft=10\n\n[options]\n; keep me\n"
                                 "quality=2\nOther=x\ngarbage line\n\n[Last]\nZ=1";
    ProfileFile ini = ProfileFile::FromText(original);
    ini.WriteInteger("Options", "Quality", 4);
    ini.WriteInteger("Options", "RadioButton", 2);
    ini.WriteString("Last", "Y", "2");
    EXPECT_EQ(ini.Text(), "; my notes\n[Window]\nLeft=10\n\n[options]\n; keep me\nQuality=4\n"
                          "Other=x\ngarbage line\nRadioButton=2\n\n[Last]\nZ=1\nY=2\n");
}

// The line end found in the loaded text is reused for rewritten lines, new keys and new sections
// alike.
TEST(ProfileWrite, KeepsWindowsLineEnds) {
    ProfileFile ini = ProfileFile::FromText("[Options]\r\nQuality=1\r\n");
    ini.WriteInteger("Options", "Quality", 2);
    ini.WriteInteger("Copy", "Enable", 1);
    EXPECT_EQ(ini.Text(), "[Options]\r\nQuality=2\r\n[Copy]\r\nEnable=1\r\n");
}

// readBack is what reading the saved text must return; it differs from value only where a line
// break cuts the value.
struct RoundTripCase {
    const char* name;
    const char* value;
    const char* readBack;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const RoundTripCase& row, std::ostream* os) { *os << row.name; }

class ProfileRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The key written after the value shows that nothing in the value spilled onto a line of its own.
// The text is then parsed afresh, as a later start would parse it.
TEST_P(ProfileRoundTrip, ValueReadsBackAsWritten) {
    ProfileFile ini;
    ini.WriteString("Options", "OutputDirectory", GetParam().value);
    ini.WriteInteger("Options", "After", 5);
    const ProfileFile again = ProfileFile::FromText(ini.Text());
    EXPECT_EQ(again.ReadString("Options", "OutputDirectory", "?"), GetParam().readBack);
    EXPECT_EQ(again.ReadInteger("Options", "After", 0), 5); // nothing leaked into other keys
}

// Blanks, quotes, a leading ';' and brackets must survive the trimming, quote stripping and
// comment and header detection that reading applies, so the written form has to protect them. A
// line feed or carriage return ends the value, so the rest never becomes a [Copy] section or a B
// key.
INSTANTIATE_TEST_SUITE_P(Values, ProfileRoundTrip,
                         ::testing::Values(RoundTripCase{"Plain", "/home/u/Videos/", "/home/u/Videos/"},
                                           RoundTripCase{"Empty", "", ""},
                                           RoundTripCase{"LeadingAndTrailingBlanks", "  /a b/  ", "  /a b/  "},
                                           RoundTripCase{"Quoted", "\"x\"", "\"x\""},
                                           RoundTripCase{"Semicolon", ";not a comment", ";not a comment"},
                                           RoundTripCase{"Brackets", "[Copy]", "[Copy]"},
                                           RoundTripCase{"LineFeedCutsTheValue", "/a\n[Copy]\nEnable=1", "/a"},
                                           RoundTripCase{"CarriageReturnCutsTheValue", "/a\rB=1", "/a"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Files --------------------------------------------------------------------

class ProfileFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place and creates the folder with mode 0700; the settings
        // file itself is not created here.
        char tmpl[] = "/tmp/clipvane-profile-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/settings.ini";
    }
    // Write permission on the folder is restored first, because ReadOnlyFolderKeepsTheFile leaves
    // it at 0500 and its entries could not be removed otherwise.
    void TearDown() override {
        ::chmod(dir_.c_str(), 0700);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Returns the file's bytes unchanged; a path that cannot be opened yields an empty string.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The stream is a temporary, so the text is flushed and the file closed by the end of the
    // statement.
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Lists the test folder without "." and "..", in directory order; the tests compare it only
    // with one-name lists, so the order never matters.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    std::string dir_, path_;
};

// Loading an absent file succeeds with empty text, so a first start works. After the first save
// the folder holds only the target, which means the save left no temporary behind.
TEST_F(ProfileFiles, MissingFileLoadsEmptyAndFirstSaveCreatesIt) {
    ProfileFile ini;
    ASSERT_TRUE(ini.Load(path_));
    EXPECT_EQ(ini.Text(), "");
    ini.WriteInteger("Options", "Quality", 2);
    ASSERT_TRUE(ini.SaveAtomically(path_));
    EXPECT_EQ(Read(path_), "[Options]\nQuality=2\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"}); // no temporary left
}

// The save replaces the file with a new one, so mode 0600 survives only if the save carries the
// old permission bits over.
TEST_F(ProfileFiles, SaveKeepsTheFileMode) {
    Write(path_, "[A]\nB=1\n");
    ::chmod(path_.c_str(), 0600);
    ProfileFile ini;
    ASSERT_TRUE(ini.Load(path_));
    ini.WriteInteger("A", "B", 2);
    ASSERT_TRUE(ini.SaveAtomically(path_));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Read(path_), "[A]\nB=2\n");
}

// Opening a FIFO for reading blocks until a writer appears, so Load must turn the FIFO down
// without waiting on it. The profile stays empty, reads fall back to their defaults, and
// SaveAtomically refuses to replace the FIFO.
TEST_F(ProfileFiles, PipeInThePlaceOfTheFileDoesNotHang) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    ProfileFile ini;
    EXPECT_FALSE(ini.Load(path_));
    EXPECT_EQ(ini.ReadInteger("Options", "Quality", 0), 0);
    EXPECT_FALSE(ini.SaveAtomically(path_));
}

// lstat, unlike stat, looks at the link itself. The link must still be a link after the save, and
// the new text must be in the file it points to.
TEST_F(ProfileFiles, LinkedFileIsUpdatedThroughTheLink) {
    const std::string real = dir_ + "/real.ini";
    Write(real, "[A]\nB=1\n");
    ASSERT_EQ(::symlink(real.c_str(), path_.c_str()), 0);
    ProfileFile ini;
    ASSERT_TRUE(ini.Load(path_));
    ini.WriteInteger("A", "B", 2);
    ASSERT_TRUE(ini.SaveAtomically(path_));
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read(real), "[A]\nB=2\n");
}

// A folder with the file's name makes both calls fail. The error text must be filled in, and no
// temporary may be left next to the folder.
TEST_F(ProfileFiles, TargetThatIsAFolderIsLeftAloneWithoutLitter) {
    ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
    ProfileFile ini;
    EXPECT_FALSE(ini.Load(path_));
    ini.WriteInteger("A", "B", 1);
    std::string error;
    EXPECT_FALSE(ini.SaveAtomically(path_, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"});
}

TEST_F(ProfileFiles, FolderThatCannotExistFailsQuietly) {
    // A regular file stands where a parent folder is needed, so neither call can reach the target,
    // and that file must come through unchanged.
    Write(dir_ + "/file", "x");
    ProfileFile ini;
    EXPECT_FALSE(ini.Load(dir_ + "/file/settings.ini"));
    ini.WriteInteger("A", "B", 1);
    EXPECT_FALSE(ini.SaveAtomically(dir_ + "/file/settings.ini"));
    EXPECT_EQ(Read(dir_ + "/file"), "x");
}

TEST_F(ProfileFiles, FullDiskLeavesTheOldFileWhole) {
    // A file-size limit makes every write beyond it fail, like a full disk.
    const std::string original = "[Options]\nQuality=1\n; a comment to keep\n";
    Write(path_, original);
    ProfileFile ini;
    ASSERT_TRUE(ini.Load(path_));
    // A 100000-character value makes the new text far larger than the 4096-byte limit set below.
    ini.WriteString("Options", "OutputDirectory", std::string(100000, 'x'));

    // Going past the file-size limit raises SIGXFSZ, whose default action ends the process; while
    // it is ignored, the write fails instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered, so the old limits can be set back right after the save,
    // before the file is read back.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = ini.SaveAtomically(path_);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    // The old text, comment included, must still be there byte for byte, and the temporary that
    // hit the limit must be gone.
    EXPECT_EQ(Read(path_), original);
    EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"});
}

// With the folder at mode 0500 no new entry can be made in it, so a save that needs a temporary
// next to the target cannot proceed. The existing file is still writable, yet it must never be
// left half overwritten.
TEST_F(ProfileFiles, ReadOnlyFolderKeepsTheFile) {
    const std::string original = "[Options]\nQuality=1\n";
    Write(path_, original);
    ::chmod(dir_.c_str(), 0500);
    ProfileFile ini;
    ASSERT_TRUE(ini.Load(path_));
    ini.WriteInteger("Options", "Quality", 3);
    const bool saved = ini.SaveAtomically(path_);
    // The super-user writes anyway; then the save must simply be whole.
    EXPECT_EQ(Read(path_), saved ? "[Options]\nQuality=3\n" : original);
    EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"});
}

TEST_F(ProfileFiles, BinaryGarbageReadsAsDefaultsAndStaysIntact) {
    // Ten MiB of pseudo-random bytes, NUL bytes included.
    std::string junk(10 * 1024 * 1024, '\0');
    std::uint32_t x = 12345;
    for (char& c : junk) {
        // The 32-bit step wraps modulo 2^32 through unsigned overflow, and its top byte fills each
        // char, so every run writes the same bytes.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    Write(path_, junk);
    ProfileFile ini;
    ASSERT_TRUE(ini.Load(path_));
    EXPECT_EQ(ini.ReadInteger("Options", "Quality", 0), 0);
    EXPECT_EQ(ini.ReadString("Options", "OutputDirectory", "dflt"), "dflt");
    // Text() must return the loaded bytes exactly, so unreadable lines are kept rather than
    // dropped.
    EXPECT_EQ(ini.Text(), junk); // nothing of the file is lost on a later save
}

TEST_F(ProfileFiles, OversizedFileIsNeverOverwritten) {
    {
        std::ofstream out(path_, std::ios::binary);
        // Seeking 10 bytes past kMaxFileBytes and writing one byte makes a file of kMaxFileBytes +
        // 11 bytes without writing the gap.
        out.seekp(static_cast<std::streamoff>(ProfileFile::kMaxFileBytes) + 10);
        out.put('x');
    }
    ProfileFile ini;
    EXPECT_FALSE(ini.Load(path_));
    ini.WriteInteger("Options", "Quality", 1);
    // Both calls must refuse the oversized file, and the size check below shows it was not
    // replaced.
    EXPECT_FALSE(ini.SaveAtomically(path_));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uintmax_t>(st.st_size), ProfileFile::kMaxFileBytes + 11);
}

// A settings text of some size, so that a save takes long enough to be cut.
std::string BigProfileText(int version) {
    // Each of the 4000 lines carries the version number, so two versions differ on every line and
    // any mix of them matches neither.
    std::string text = "[Options]\n";
    for (int key = 0; key < 4000; ++key)
        text += "Key" + std::to_string(key) + "=version " + std::to_string(version) + " of a long enough value\n";
    return text;
}

TEST_F(ProfileFiles, KilledWhileSavingLeavesTheOldOrTheNewFileWhole) {
    const std::string path = path_;
    std::string previous = BigProfileText(0);
    // How long one save takes here: the kills fall before, during and after.
    const auto began = std::chrono::steady_clock::now();
    // This first save also measures how long one save takes on this machine.
    ASSERT_TRUE(ProfileFile::FromText(previous).SaveAtomically(path));
    const auto saveUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    // Each kill delay is drawn from 0 up to spread microseconds. For example, a 5000 us save gives
    // a spread of 12000 us, so kills land before, during and well after a save.
    const long long spread = std::max<long long>(2 * saveUs.count() + 2000, 1000);
    // A fixed seed makes the delays repeat from run to run.
    std::mt19937 rng(20261210);
    int cut = 0;
    for (int version = 1; version <= 60; ++version) {
        const std::string next = BigProfileText(version);
        // The child only saves and then leaves by _exit, which skips the exit handlers and the
        // test framework's teardown in its copy of the test process.
        const pid_t saver = ::fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            ProfileFile::FromText(next).SaveAtomically(path);
            ::_exit(0);
        }
        // Somewhere between before the save began and after it ended.
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(rng() % spread)));
        ::kill(saver, SIGKILL);
        // waitpid reaps the killed child, so the file is read only once the saver can no longer
        // touch it.
        int status = 0;
        ::waitpid(saver, &status, 0);
        const std::string now = Read(path);
        // Anything other than the whole old text or the whole new text is a torn save.
        ASSERT_TRUE(now == previous || now == next)
            << "try " << version << ": a torn file of " << now.size() << " bytes";
        // A try counts as cut when the old text stayed, which includes kills that fell before the
        // save began.
        if (now == previous)
            ++cut;
        // The next try is judged against whatever this one left.
        previous = now;
    }
    RecordProperty("saves cut off", cut);
    // With no cut try, the run would not have shown what a killed save leaves behind.
    EXPECT_GT(cut, 0) << "no kill fell inside a save";
    // The next start finds what the cut-off saves left and clears it away.
    ProfileFile::RemoveStaleSaves(path, 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.ini"});
}

// Only names built from this target's path, kSaveMark and a suffix are candidates, and of those
// only the old one goes. Lookalike names and another file's temporary must stay.
TEST_F(ProfileFiles, OnlyStaleTemporariesOfOurOwnAreRemoved) {
    const std::string path = path_;
    ASSERT_TRUE(ProfileFile::FromText("[Options]\nA=1\n").SaveAtomically(path));
    const std::string stale = path + ProfileFile::kSaveMark + "abc123";
    const std::string fresh = path + ProfileFile::kSaveMark + "def456";
    for (const std::string& name : {stale, fresh, dir_ + "/settings.ini.backup", dir_ + "/settings.ini.clipvane-save-x",
                                    dir_ + "/other.ini" + ProfileFile::kSaveMark + "abc123"})
        std::ofstream(name) << "x";
    // Backdating by an hour makes this temporary older than the fresh one, which was created just
    // now.
    const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(stale, hourAgo);

    // The return value counts the removed files, so only the stale one is counted here.
    EXPECT_EQ(ProfileFile::RemoveStaleSaves(path), 1);

    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh)) << "another instance may be saving right now";
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/settings.ini.backup"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/settings.ini.clipvane-save-x"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/other.ini" + ProfileFile::kSaveMark + "abc123"));
    EXPECT_EQ(Read(path), "[Options]\nA=1\n");
}

} // namespace
} // namespace clipvane
