// settings.ini through the main window: defaults, the round trip, the order
// of the keys, values out of range, other content of the file, and files or
// folders that cannot be used.
#include "app/app_test_support.h"

#include "common/file_probe.h"
#include "convert/converter_leftovers.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clipvane::test {
namespace {

using Settings = WindowLifecycleFixture;

// With no settings file at all, the text expected after Close fixes both the defaults and the
// exact order of sections and keys, so reordering the writer breaks this test.
TEST_F(Settings, WithoutAFileTheDefaultsApplyAndCloseWritesEveryKeyInOrder) {
    TfrmMain& w = Open();
    EXPECT_TRUE(w.rbDownload->isChecked());
    EXPECT_EQ(w.eOutputFolder->text(), programFolder_);
    // The default folder keeps its trailing slash, and the saved OutputDirectory line below
    // repeats it character for character.
    EXPECT_TRUE(programFolder_.endsWith('/'));
    EXPECT_EQ(w.cbFormat->currentIndex(), 0);
    EXPECT_FALSE(w.cbAutoCopy->isChecked());
    EXPECT_FALSE(w.FDontAskAddUrl);
    EXPECT_TRUE(w.miNormal->isChecked());
    EXPECT_EQ(ReadSettings(), "<missing>"); // nothing is written while the program runs
    Close();
    // With nothing chosen, every numeric key is written as 0 and the folder is the program folder;
    // [Options] comes first and [Copy] follows.
    EXPECT_EQ(ReadSettings(), "[Options]\nOutputDirectory=" + programFolder_.toStdString() +
                                  "\nRadioButton=0\nConvertFormat=0\nAskAddUrl=0\nQuality=0\n"
                                  "[Copy]\nEnable=0\n");
    // Creating the file for the first time must not raise any message box.
    EXPECT_TRUE(boxes_.shown.empty());
}

// Each choice is made through the control a user would use, saved by one Close, and then checked
// in a new window that only has the file to go on.
TEST_F(Settings, ChoicesSurviveARestart) {
    const QString videos = dir_.filePath("videos");
    ASSERT_TRUE(QDir().mkpath(videos));
    {
        TfrmMain& w = Open();
        w.cbAutoCopy->click(); // the handler copies it into FAutoCopy
        w.rbConvert->click();  // (which disables the box)
        // Index 5 is set after Convert mode is chosen, the mode in which the format list is
        // enabled.
        w.cbFormat->setCurrentIndex(5);
        w.FDontAskAddUrl = true;
        // The menu item is triggered instead of assigning FQuality, so the test checks that the
        // action updates the field that gets saved.
        w.miHD1080p->trigger();
        // This folder exists, unlike the path in the next test, so it is kept by the save.
        w.eOutputFolder->setText(videos);
        Close();
    }
    // This second window reads only what the first Close wrote.
    TfrmMain& w = Open();
    EXPECT_TRUE(w.rbConvert->isChecked());
    EXPECT_EQ(w.cbFormat->currentIndex(), 5);
    EXPECT_TRUE(w.cbAutoCopy->isChecked());
    EXPECT_TRUE(w.FDontAskAddUrl);
    EXPECT_EQ(w.FQuality, VideoQuality::HD1080p);
    // The loaded quality must show both in the field and in the check mark of its menu item.
    EXPECT_TRUE(w.miHD1080p->isChecked());
    EXPECT_EQ(w.eOutputFolder->text(), videos);
}

// The file already holds a valid folder, and a path that does not exist must not replace it.
TEST_F(Settings, AFolderThatDoesNotExistIsNotSaved) {
    WriteSettings("[Options]\nOutputDirectory=" + programFolder_.toStdString() + "\n");
    TfrmMain& w = Open();
    // None of the three levels of this path is ever created.
    w.eOutputFolder->setText(dir_.filePath("no/such/folder"));
    Close();
    TfrmMain& again = Open();
    // The earlier folder is what the next start sees.
    EXPECT_EQ(again.eOutputFolder->text(), programFolder_);
}

TEST_F(Settings, StartRemovesWhatAKilledConversionLeftInTheOutputFolder) {
    const std::string videos = dir_.filePath("videos").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(videos)));
    // Both names use the same partial-file pattern. Only the .mp3 one gets the converter's mark,
    // so name alone cannot decide which file goes.
    const std::string left = videos + "/Clip.part-k3x9q2.mp3";
    const std::string kept = videos + "/Clip.part-abcdef.mp4"; // a download to be taken up again
    std::ofstream(left) << "half";
    std::ofstream(kept) << "half";
    // The converter's mark outlives a killed program; its lock does not.
    const pid_t child = ::fork();
    if (child == 0) {
        MarkConverterTemporary(left);
        ::_exit(0);
    }
    // Waiting ensures the child has exited before the window opens, so nothing it held is still
    // alive.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // The folder is given with a trailing slash, the same form the program uses for its own
    // folder.
    WriteSettings("[Options]\nOutputDirectory=" + videos + "/\n");
    Open();
    // The marked leftover is gone after Open alone, with no job run. The unmarked partial download
    // is kept.
    EXPECT_FALSE(FileExists(left));
    EXPECT_TRUE(FileExists(kept));
}

// A key that is present with an empty value is taken as it is and not replaced by the default
// folder.
TEST_F(Settings, PresentButEmptyOutputDirectoryStaysEmpty) {
    WriteSettings("[Options]\nOutputDirectory=\n");
    EXPECT_EQ(Open().eOutputFolder->text(), "");
}

// One row per malformed file: what the window should load from it and which lines the next save
// must contain.
struct OddCase {
    const char* name;
    const char* file;
    // std::nullopt means that no known mode was loaded.
    std::optional<JobMode> mode; // FMode after load
    // -1 means the combo box has no current item.
    int format;                  // cbFormat index after show
    VideoQuality quality;
    bool autoCopy;
    bool dontAsk;
    // Only the lines listed are checked, so the other keys may be written in any form.
    const char* savedLines; // lines the next save writes (each a whole line of the file)
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const OddCase& row, std::ostream* os) { *os << row.name; }

// Each row runs in a fresh fixture, so no row sees a file left by another.
class OddValues : public WindowLifecycleFixture, public ::testing::WithParamInterface<OddCase> {};

TEST_P(OddValues, LoadAndTheNextSave) {
    const OddCase& c = GetParam();
    WriteSettings(c.file);
    TfrmMain& w = Open();
    // FMode is compared as an optional, so a row expecting nullopt fails if any mode was set.
    EXPECT_EQ(w.FMode, c.mode);
    EXPECT_EQ(w.cbFormat->currentIndex(), c.format);
    EXPECT_EQ(w.FQuality, c.quality);
    EXPECT_EQ(w.FAutoCopy, c.autoCopy);
    EXPECT_EQ(w.FDontAskAddUrl, c.dontAsk);
    Close();
    // The leading newline lets each expected line be matched as "\n<line>\n", so a key counts only
    // when it fills a whole line. For example, "Quality=0" cannot match inside "XQuality=0" or
    // "Quality=05".
    const std::string saved = "\n" + ReadSettings();
    // SkipEmptyParts drops the empty piece after each row's final newline, which would otherwise
    // search for a blank line.
    for (const QString& line : QString(c.savedLines).split('\n', Qt::SkipEmptyParts))
        EXPECT_NE(saved.find("\n" + line.toStdString() + "\n"), std::string::npos) << line.toStdString() << saved;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, OddValues,
    ::testing::Values(
        OddCase{.name = "FormatBeyondTheList", .file = "[Options]\nConvertFormat=11\n", .mode = JobMode::Download, .format = -1,
                .quality = VideoQuality::Normal, .autoCopy = false, .dontAsk = false, .savedLines = "RadioButton=0\nConvertFormat=-1\n"},
        OddCase{.name = "FormatNegative", .file = "[Options]\nConvertFormat=-1\n", .mode = JobMode::Download, .format = -1,
                .quality = VideoQuality::Normal, .autoCopy = false, .dontAsk = false, .savedLines = "ConvertFormat=-1\n"},
        OddCase{.name = "ModeUnknownSavedAsDownload", .file = "[Options]\nRadioButton=7\n", .mode = std::nullopt, .format = 0,
                .quality = VideoQuality::Normal, .autoCopy = false, .dontAsk = false, .savedLines = "RadioButton=0\n"},
        OddCase{.name = "QualityOutOfRange", .file = "[Options]\nQuality=9\n", .mode = JobMode::Download, .format = 0, .quality = VideoQuality::Normal,
                .autoCopy = false, .dontAsk = false, .savedLines = "Quality=0\n"},
        OddCase{.name = "NonNumericValuesAreDefaults",
                .file = "[Options]\nRadioButton=x\nConvertFormat=1.5\nQuality=HD\nAskAddUrl=yes\n[Copy]\nEnable=on\n",
                .mode = JobMode::Download, .format = 0, .quality = VideoQuality::Normal, .autoCopy = false, .dontAsk = false,
                .savedLines = "RadioButton=0\nConvertFormat=0\nAskAddUrl=0\nQuality=0\n"},
        OddCase{.name = "BooleansAreAnyNonZero", .file = "[options]\naskaddurl=5\n[COPY]\nenable=-1\n", .mode = JobMode::Download,
                .format = 0, .quality = VideoQuality::Normal, .autoCopy = true, .dontAsk = true, .savedLines = "AskAddUrl=1\nQuality=0\n"},
        OddCase{.name = "KeysInTheWrongSectionDoNotCount", .file = "[Copy]\nQuality=3\n[Options]\nEnable=1\n",
                .mode = JobMode::Download, .format = 0, .quality = VideoQuality::Normal, .autoCopy = false, .dontAsk = false, .savedLines = "Enable=0\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Settings, OtherSectionsKeysAndCommentsAreKept) {
    // The file mixes content the program does not own: a leading comment, a section it does not
    // read, a comment and an unknown key inside [Options], and an unknown key in [Copy].
    WriteSettings("; written by hand\n[Window]\nLeft=10\n\n[Options]\n; my folder\nQuality=2\nTheme=dark\n\n"
                  "[Copy]\nEnable=1\nExtra=yes\n");
    TfrmMain& w = Open();
    // Quality=2 loads as HD720p, so the extra lines did not stop the file from being parsed.
    EXPECT_EQ(w.FQuality, VideoQuality::HD720p);
    Close();
    const std::string saved = ReadSettings();
    // Every fragment must survive the save. The first checks that the leading comment and the
    // [Window] section stay together and in order.
    for (const char* kept : {"; written by hand\n[Window]\nLeft=10\n", "; my folder\n", "Theme=dark\n", "Extra=yes\n",
                             "Quality=2\n", "Enable=1\n"})
        EXPECT_NE(saved.find(kept), std::string::npos) << kept << "\n---\n" << saved;
    // find and rfind return the same position only if "[Options]" occurs once, so the save updated
    // the section in place and did not append a second copy.
    EXPECT_EQ(saved.find("[Options]"), saved.rfind("[Options]")); // no second section
}

// prepare spoils the settings path before the window opens.
struct UnusableCase {
    const char* name;
    void (*prepare)(const QString& settingsPath);
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const UnusableCase& row, std::ostream* os) { *os << row.name; }

class UnusableSettings : public WindowLifecycleFixture, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableSettings, DefaultsAndAQuietClose) {
    // prepare runs before ReadSettings, so before holds the spoiled content, or the "<missing>"
    // marker when the path cannot be opened as a file.
    GetParam().prepare(settingsPath_);
    const std::string before = ReadSettings();
    TfrmMain& w = Open();
    EXPECT_TRUE(w.rbDownload->isChecked());
    EXPECT_EQ(w.cbFormat->currentIndex(), 0);
    EXPECT_EQ(w.FQuality, VideoQuality::Normal);
    // HQ is chosen so that Close has a change to save.
    w.miHQ->trigger();
    Close();
    // Whether the save succeeds or fails, the user sees no message box.
    EXPECT_TRUE(boxes_.shown.empty());
    const std::string after = ReadSettings();
    // Either the file was not ours to replace and is untouched, or it was
    // rewritten whole around what it held.
    if (after != before) {
        // A rewritten file must hold the HQ choice, whose menu tag is 1.
        EXPECT_NE(after.find("Quality=1\n"), std::string::npos);
    }
    // Any file in the folder whose name contains ".ini.", hidden ones included, is counted as a
    // temporary file of the save, and none may remain.
    EXPECT_EQ(QDir(QFileInfo(settingsPath_).path()).entryList(QDir::Files | QDir::Hidden).filter(".ini.").size(), 0)
        << "temporary file left behind";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableSettings,
    ::testing::Values(
        UnusableCase{.name = "Garbage",
                     .prepare = [](const QString& p) {
                         // Writing sizeof garbage - 1 bytes keeps the embedded NULs and drops only
                         // the terminator that the literal adds.
                         static const char garbage[] = "\x01\x02[[[]]]=\n==\n[Options\n]Quality=\xff\xfe\n\0\0\0";
                         QFile f(p);
                         (void)f.open(QIODevice::WriteOnly);
                         f.write(garbage, sizeof garbage - 1);
                     }},
        UnusableCase{.name = "TenMegabytesOfBinary",
                     .prepare = [](const QString& p) {
                         // This makes 10 MiB of data, filled below.
                         QByteArray junk(10 * 1024 * 1024, '\0');
                         quint32 x = 99;
                         for (char& c : junk) {
                             // A linear congruential step seeded with 99 makes the same bytes on
                             // every run. Each byte is taken from the top eight bits of the state.
                             x = x * 1664525u + 1013904223u;
                             c = static_cast<char>(x >> 24);
                         }
                         QFile f(p);
                         (void)f.open(QIODevice::WriteOnly);
                         f.write(junk);
                     }},
        UnusableCase{.name = "SettingsPathIsAFolder", .prepare = [](const QString& p) { QDir().mkpath(p); }},
        UnusableCase{.name = "ReadOnlyFolder",
                     .prepare = [](const QString& p) {
                         // The file is still readable but holds an invalid Quality and a comment.
                         // What a save can do depends on the folder, not the file.
                         QFile f(p);
                         (void)f.open(QIODevice::WriteOnly);
                         f.write("[Options]\nQuality=abc\n; keep\n");
                         f.close();
                         // The owner can still list and enter the folder but cannot create, rename
                         // or remove entries in it.
                         QFile::setPermissions(QFileInfo(p).path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Settings, FullDiskAtCloseKeepsTheOldFile) {
    // The note line must survive too, so the old file is compared byte for byte.
    const std::string original = "[Options]\nQuality=4\n; note\n";
    WriteSettings(original);
    TfrmMain& w = Open();
    w.eOutputFolder->setText(QString(5000, 'x'));  // not a folder: not saved
    w.FOutputDirectory = std::string(100000, 'y'); // a save larger than the limit below
    // Growing a file past RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default.
    // Ignoring it makes the write fail with an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // 4096 bytes is far below the 100000-character folder line, so the save cannot fit.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Close();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // The failed save neither truncated nor replaced the file that was there.
    EXPECT_EQ(ReadSettings(), original);
    // The failure is silent as well.
    EXPECT_TRUE(boxes_.shown.empty());
}

} // namespace
} // namespace clipvane::test
