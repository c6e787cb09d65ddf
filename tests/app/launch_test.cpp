// The batch launch of the main window: modes, Start with its checks and
// folder creation, the hand-over to the job runner, the folder chooser, Show
// Files, local file selection and the quality menu.

#include "app/main_window.h"

#include "app/app_test_support.h"

#include "common/video_url.h"
#include "convert/convert_process.h"
#include "convert/presets.h"
#include "jobs/download_window.h"
#include "platform/file_dialogs.h"
#include "platform/folder_browser.h"
#include "platform/shell.h"
#include "support/flv_clips.h"
#include "support/page_server.h"
#include "support/scripted_message_boxes.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace clipvane {
namespace {

using test::ScriptedMessageBoxes;
using test::ShellRecorder;

// Watch page addresses are built by appending an id to this prefix, as in kWatch + "one".
const std::string kWatch = "http://www.youtube.com/watch?v=";
// A list address that names three ids. The hand-over test expects it to reach the batch as
// NormalizeVideoUrl made it, not as typed.
const std::string kListAddress = "http://www.youtube.com/watch_videos?video_ids=A%2CB%2CC";

// What one job runner window was handed, seen when it was shown, plus the
// captions it took and the converter records it received.
struct BatchSeen {
    // The runner's entries, copied when the window was first shown, before any of them ran.
    std::vector<std::string> entries;
    JobMode mode = JobMode::Download;
    std::string extension;
    std::string arguments;
    std::vector<std::string> captions;
    // Counts WM_CONVERT_STATE events sent to the current window's runner. With three local files,
    // more than three arrive.
    int records = 0;
    // Starts far from (0, 0), so a batch whose first caption was never seen fails the expectation
    // that it was shown centred.
    QPoint centreOffset{-1000, -1000}; // distance from the centred place, at the first caption
};

// Watches every object in the application for as long as it lives. Build it after a test's setup
// and just before the click, so only windows opened by Start are recorded.
class BatchWatcher final : public QObject {
public:
    BatchWatcher() { qApp->installEventFilter(this); }
    ~BatchWatcher() override { qApp->removeEventFilter(this); }
    std::vector<BatchSeen> batches;

protected:
    // Always returns false, so every event still reaches its target. The watcher only observes and
    // never changes what the window or runner does.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Converter records go to the runner of the window.
        if (current_ != nullptr && watched == &current_->Runner() && !batches.empty() &&
            static_cast<int>(event->type()) == WM_CONVERT_STATE) {
            // Counted against the last batch, because records only go to the runner of the window
            // that was shown last.
            ++batches.back().records;
            return false;
        }
        // Any object that is not a TfrmDownload is ignored from here on.
        auto* window = qobject_cast<TfrmDownload*>(watched);
        if (window == nullptr)
            return false;
        // Only the first Show of a new window opens a record. A later Show of the same window
        // would find it already current and add nothing.
        if (event->type() == QEvent::Show && window != current_) {
            current_ = window;
            const BatchRunner& runner = window->Runner();
            // Captions start empty and records at zero. centreOffset keeps its sentinel until the
            // first title change.
            batches.push_back({runner.Entries(),
                               runner.Options().mode,
                               runner.Options().outputExt,
                               runner.Options().convertArgs,
                               {},
                               0});
        } else if (window == current_ && !batches.empty()) {
            if (event->type() == QEvent::WindowTitleChange) {
                // The offset is measured only once, at the first caption, before any later move.
                // Example: parent at (100, 50) sized 800x600 with a 300x200 window gives a centred
                // place of (350, 250), so a window at (350, 250) records (0, 0).
                if (batches.back().captions.empty() && window->parentWidget()) {
                    const QRect o = window->parentWidget()->geometry();
                    const QRect g = window->geometry();
                    batches.back().centreOffset = g.topLeft() - QPoint(o.left() + (o.width() - g.width()) / 2,
                                                                       o.top() + (o.height() - g.height()) / 2);
                }
                const std::string title = window->windowTitle().toStdString();
                auto& captions = batches.back().captions;
                // The plain "Clipvane" title and repeats of the previous caption are skipped. This
                // leaves one entry per progress step, such as "Clipvane (1/3)".
                if (title != "Clipvane" && (captions.empty() || captions.back() != title))
                    captions.push_back(title);
            }
        }
        return false;
    }

private:
    // The window whose Show was seen last. Title changes from any other window are ignored.
    TfrmDownload* current_ = nullptr;
};

// Combines gtest with the main window fixture. The tests use window, dir_, AddEntries, Entries and
// Selected through it.
class LaunchTest : public ::testing::Test, public test::MainWindowFixture {
protected:
    // temp() builds every path under dir_, so a test cannot run without it.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    void TearDown() override {
        // The window's list-change handler is connected to the list's model and
        // would otherwise run while the window's children are being deleted;
        // these tests are about the launch, not about tearing the window down.
        QObject::disconnect(window->lvMain->model(), nullptr, window.get(), nullptr);
        // Destroys the window here, while boxes_ and the other members still exist. Members are
        // destroyed only after TearDown returns.
        window.reset();
    }

    // temp("") gives the test folder with a trailing '/'. The folder chooser test relies on this.
    std::string temp(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }

    // Index 0 is download, 1 is download and convert, 2 is convert local; any other value is out
    // of range. click() is used rather than setChecked, so the window's own mode handlers run.
    void chooseMode(int mode) {
        QRadioButton* buttons[] = {window->rbDownload, window->rbDownloadConvert, window->rbConvert};
        buttons[mode]->click();
        ASSERT_TRUE(buttons[mode]->isChecked());
    }

    // Sets only the text. Start, Browse and Show Files copy it into FOutputDirectory themselves.
    void setOutputFolder(const std::string& folder) { window->eOutputFolder->setText(QString::fromStdString(folder)); }

    // Receives every message box the window raises during a test. Answers for questions are queued
    // with Answer before the click.
    ScriptedMessageBoxes boxes_;
};

// --- Mode handlers -------------------------------------------------------------

struct ModeCase {
    const char* name;
    int mode;
    bool formatEnabled;
    const char* videoCaption;
    bool downloadControls; // example address, Paste, auto copy enabled, menu Paste
};

class ModeTest : public LaunchTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, SetsTheControlsOfTheMode) {
    const ModeCase& c = GetParam();
    TfrmMain& w = *window;
    // A list entry and a checked auto copy box show that switching modes disables controls but
    // clears nothing.
    AddEntries({"kept entry"});
    w.cbAutoCopy->setChecked(true);
    // Arrive from the mode most unlike the one under test.
    chooseMode(c.mode == 2 ? 0 : 2);
    chooseMode(c.mode);

    EXPECT_EQ(w.lConvertTo->isEnabled(), c.formatEnabled);
    EXPECT_EQ(w.cbFormat->isEnabled(), c.formatEnabled);
    EXPECT_EQ(w.lVideo->text().toStdString(), c.videoCaption);
    EXPECT_EQ(!w.lUrl->isHidden(), c.downloadControls);
    EXPECT_EQ(!w.lUrlEnd->isHidden(), c.downloadControls);
    EXPECT_EQ(!w.bPaste->isHidden(), c.downloadControls);
    EXPECT_EQ(w.cbAutoCopy->isEnabled(), c.downloadControls);
    // With download controls the box keeps the application's default text colour. Otherwise the
    // text must be grey (128, 128, 128).
    const QColor expectedText =
        c.downloadControls ? QApplication::palette(w.cbAutoCopy).color(QPalette::WindowText) : QColor(128, 128, 128);
    EXPECT_EQ(w.cbAutoCopy->palette().color(QPalette::WindowText), expectedText);
    EXPECT_EQ(!w.bSelectFile->isHidden(), !c.downloadControls);
    // The menu offers Paste only in the two download modes, and the file browser only in
    // convert-local mode.
    EXPECT_EQ(w.miPaste->isVisible(), c.downloadControls);
    EXPECT_EQ(w.miBrowser->isVisible(), !c.downloadControls);
    // Switching modes leaves the list and the watcher's switch alone.
    EXPECT_EQ(Entries(), std::vector<std::string>{"kept entry"});
    EXPECT_TRUE(w.cbAutoCopy->isChecked());
}

// Each case name becomes the test name's suffix, for example
// Modes/ModeTest.SetsTheControlsOfTheMode/ConvertLocal.
INSTANTIATE_TEST_SUITE_P(Modes, ModeTest,
                         ::testing::Values(ModeCase{"Download", 0, false, "Enter video URL (Example: ", true},
                                           ModeCase{"DownloadConvert", 1, true, "Enter video URL (Example: ", true},
                                           ModeCase{"ConvertLocal", 2, true, "Select video file:", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Start: checks and the output folder ------------------------------------------

struct EmptyListCase {
    const char* name;
    int mode;
    const char* message;
};

class EmptyListTest : public LaunchTest, public ::testing::WithParamInterface<EmptyListCase> {};

TEST_P(EmptyListTest, AsksForEntriesAndDoesNothingElse) {
    chooseMode(GetParam().mode);
    // A known value and a missing folder show that an empty list stops Start before the folder
    // text is taken or any folder is made.
    window->FOutputDirectory = "before";
    setOutputFolder(temp("not-there"));
    BatchWatcher watcher;

    window->bStart->click();

    // Exactly one box: the request for entries, with no question about the missing folder.
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, GetParam().message);
    EXPECT_EQ(boxes_.shown[0].caption, "Clipvane");
    EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(window->FOutputDirectory, "before");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(temp("not-there"))));
    EXPECT_TRUE(watcher.batches.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, EmptyListTest,
                         ::testing::Values(EmptyListCase{"Download", 0, "Please enter video URL!"},
                                           EmptyListCase{"DownloadConvert", 1, "Please enter video URL!"},
                                           EmptyListCase{"ConvertLocal", 2, "Please select a local video file!"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FolderCase {
    const char* name;
    const char* folder;              // under the test folder; "<empty>" for an empty text
    bool exists;                     // made before Start
    std::optional<MsgResult> answer; // answer to the question, when one comes
    bool batchRuns;
    bool cannotCreate; // the error box follows the question
};

class FolderTest : public LaunchTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderTest, AsksCreatesOrRefuses) {
    const FolderCase& c = GetParam();
    // "<empty>" stands for an empty folder text. In that case nothing on disk is checked
    // afterwards.
    const bool empty = std::string(c.folder) == "<empty>";
    // A regular file in the way makes a folder below it impossible to create.
    std::ofstream(temp("plain-file")) << "x";
    // An empty folder still asks the question, then ends in "Cannot create " followed by nothing.
    const std::string folder = empty ? std::string() : temp(c.folder);
    if (c.exists) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    }
    chooseMode(0);
    // Any entry makes the list non-empty; the launch does not check that it is an address.
    AddEntries({"not an address"});
    setOutputFolder(folder);
    // An answer is queued only where the case expects the question.
    if (c.answer)
        boxes_.Answer(*c.answer);
    BatchWatcher watcher;

    window->bStart->click();

    // FOutputDirectory takes the typed text even when Start refuses afterwards.
    EXPECT_EQ(window->FOutputDirectory, folder);
    // Boxes are checked in the order they came: the question first, then the error. box ends as
    // the count of expected boxes.
    std::size_t box = 0;
    if (c.answer) {
        ASSERT_GT(boxes_.shown.size(), box);
        EXPECT_EQ(boxes_.shown[box].text,
                  folder + ", the output directory does not exist.\r\ncreates a new directory?");
        EXPECT_EQ(boxes_.shown[box].buttons, MsgButtons::YesNo);
        EXPECT_EQ(boxes_.shown[box].icon, MsgIcon::Information);
        ++box;
    }
    if (c.cannotCreate) {
        ASSERT_GT(boxes_.shown.size(), box);
        EXPECT_EQ(boxes_.shown[box].text, "Cannot create " + folder);
        EXPECT_EQ(boxes_.shown[box].icon, MsgIcon::Error);
        EXPECT_EQ(boxes_.shown[box].buttons, MsgButtons::Ok);
        ++box;
    }
    EXPECT_EQ(boxes_.shown.size(), box);
    EXPECT_EQ(watcher.batches.size(), c.batchRuns ? 1u : 0u);
    // A batch that ran leaves the first entry selected. A refused Start leaves no selection.
    EXPECT_EQ(Selected(), c.batchRuns ? 0 : -1);
    if (!empty) {
        // The folder exists afterwards only if it was made beforehand or was created for a batch
        // that ran. Answering No creates nothing.
        EXPECT_EQ(QFileInfo(QString::fromStdString(folder)).isDir(), c.exists || c.batchRuns);
    }
}

// BelowAFile fails because "plain-file" is a regular file. CreatesEveryLevel needs all three
// missing levels made in one step.
INSTANTIATE_TEST_SUITE_P(
    Folders, FolderTest,
    ::testing::Values(FolderCase{"Existing", "out", true, std::nullopt, true, false},
                      FolderCase{"CreatesEveryLevel", "new/deeper/deepest", false, MsgResult::Yes, true, false},
                      FolderCase{"AnswerNo", "declined", false, MsgResult::No, false, false},
                      FolderCase{"BelowAFile", "plain-file/sub", false, MsgResult::Yes, false, true},
                      FolderCase{"EmptyText", "<empty>", false, MsgResult::Yes, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A question that cannot be asked: the box fails instead of answering.
class FailingQuestions final : public MessageBoxes {
public:
    // Installs itself over whatever was installed before, here boxes_, and puts that one back when
    // destroyed.
    FailingQuestions() { previous_ = InstallMessageBoxes(this); }
    ~FailingQuestions() override { InstallMessageBoxes(previous_); }
    // Copies are deleted because each copy would put the previous boxes back a second time.
    FailingQuestions(const FailingQuestions&) = delete;
    FailingQuestions& operator=(const FailingQuestions&) = delete;

    // Only a Yes/No question throws. Boxes with other buttons are recorded and answered Ok, so the
    // resulting error box is seen.
    MsgResult Show(const MessageRequest& request) override {
        if (request.buttons == MsgButtons::YesNo)
            throw std::runtime_error("the question could not be asked");
        shown.push_back(request);
        return MsgResult::Ok;
    }

    std::vector<MessageRequest> shown;

private:
    MessageBoxes* previous_ = nullptr;
};

TEST_F(LaunchTest, AnUnexpectedFailureOfStartIsReportedInTheErrorBox) {
    const std::string folder = temp("not-yet");
    chooseMode(0);
    AddEntries({kWatch + "one"});
    setOutputFolder(folder);
    // Installed after the fixture's boxes, so it takes every box until it goes out of scope.
    FailingQuestions boxes;
    BatchWatcher watcher;

    window->bStart->click();

    ASSERT_EQ(boxes.shown.size(), 1u);
    // The thrown exception's text becomes the error box's text.
    EXPECT_EQ(boxes.shown[0].text, "the question could not be asked");
    EXPECT_EQ(boxes.shown[0].caption, "Clipvane");
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::Ok);
    EXPECT_TRUE(watcher.batches.empty());
    // The failure comes at the question, before any folder is made.
    EXPECT_FALSE(QFileInfo(QString::fromStdString(folder)).exists());
    EXPECT_TRUE(boxes_.shown.empty());
}

// --- Start: the hand-over ------------------------------------------------------

TEST_F(LaunchTest, HandsOverNormalisedEntriesModeAndPreset) {
    // The watch pages come from a loopback server standing in as the proxy,
    // each saying at once that it has nothing, so the batch runs through.
    test::PageServer pages;
    // The title and message that the page server returns for both watch pages.
    const test::PageServer::Page gone{"<title>YouTube - x</title>This functionality is not available right now"};
    pages.Add("/watch?v=one", gone);
    pages.Add("/watch?v=A", gone);
    const std::string dataHome = temp("data");
    // Points the data home into the test folder, so anything written there during the batch stays
    // under dir_.
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    setenv("http_proxy", ("127.0.0.1:" + std::to_string(pages.port())).c_str(), 1);
    // Only the lowercase proxy variable stays set, so requests go to the loopback server.
    unsetenv("HTTP_PROXY");
    chooseMode(1);
    // Preset 4 is expected to give the extension ".wmv" and the arguments PresetArguments(4).
    window->cbFormat->setCurrentIndex(4);
    // An existing folder, so no question is asked.
    setOutputFolder(dir_.path().toStdString());
    // The local path does not exist. It is handed over unchanged all the same.
    const std::vector<std::string> listed{kWatch + "one", kListAddress, "/home/me/clip.flv"};
    AddEntries(listed);
    BatchWatcher watcher;

    window->bStart->click();

    ASSERT_EQ(watcher.batches.size(), 1u);
    const BatchSeen& batch = watcher.batches[0];
    EXPECT_EQ(batch.entries,
              (std::vector<std::string>{kWatch + "one", NormalizeVideoUrl(kListAddress), "/home/me/clip.flv"}));
    EXPECT_NE(batch.entries[1], kListAddress) << "a list address reaches the batch as one watch page";
    EXPECT_EQ(batch.mode, JobMode::DownloadAndConvert);
    EXPECT_EQ(batch.centreOffset, QPoint(0, 0)) << "shown centred over the main window";
    EXPECT_EQ(batch.extension, ".wmv");
    EXPECT_EQ(batch.arguments, PresetArguments(4));
    // One caption per entry, counted against the three entries handed over.
    EXPECT_EQ(batch.captions, (std::vector<std::string>{"Clipvane (1/3)", "Clipvane (2/3)", "Clipvane (3/3)"}));
    EXPECT_EQ(Entries(), listed) << "the job list itself is not changed";
    EXPECT_EQ(Selected(), 0);
    EXPECT_FALSE(window->findChild<TfrmDownload*>()) << "the batch window is freed after it closes";
    // Both pages are counted, the one named by the first entry and the one reached from the list
    // address.
    EXPECT_EQ(pages.Hits("/watch?v=one"), 2) << "two attempts at each page";
    EXPECT_EQ(pages.Hits("/watch?v=A"), 2);
}

TEST_F(LaunchTest, ThreeLocalFilesConvertFromStart) {
    const std::string in = temp("in");
    const std::string out = temp("out");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(in)));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out)));
    std::vector<std::string> files;
    // A space and a leading dash in the names check that each file still converts under its own
    // name.
    for (const char* name : {"one.flv", "two words.flv", "-three.flv"}) {
        files.push_back(in + "/" + name);
        ASSERT_TRUE(test::MakeFlvClip(files.back()));
    }
    chooseMode(2);
    window->cbFormat->setCurrentIndex(8); // WAV
    setOutputFolder(out);
    AddEntries(files);
    BatchWatcher watcher;

    window->bStart->click();

    ASSERT_EQ(watcher.batches.size(), 1u);
    const BatchSeen& batch = watcher.batches[0];
    EXPECT_EQ(batch.mode, JobMode::Convert);
    EXPECT_EQ(batch.captions, (std::vector<std::string>{"Clipvane (1/3)", "Clipvane (2/3)", "Clipvane (3/3)"}));
    EXPECT_GT(batch.records, 3) << "progress records arrive besides the three end records";
    for (const char* name : {"one.wav", "two words.wav", "-three.wav"})
        EXPECT_GT(QFile(QString::fromStdString(out + "/" + name)).size(), 1000) << name;
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(Selected(), 0);
    ASSERT_NE(window->ConvertProcess(), nullptr);
    EXPECT_FALSE(window->ConvertProcess()->Active) << "the converter is stopped when the batch closes";
}

// --- Output folder chooser -----------------------------------------------------

class ScriptedFolderChooser final : public FolderChooser {
public:
    // answer starts empty, which the window sees as a cancelled chooser.
    ScriptedFolderChooser() { previous_ = InstallFolderChooser(this); }
    ~ScriptedFolderChooser() override { InstallFolderChooser(previous_); }
    // Records each request, so a test can check both the title and the starting root.
    std::optional<std::string> ChooseFolder(const std::string& title, const std::string& root) override {
        titles.push_back(title);
        roots.push_back(root);
        return answer;
    }
    std::optional<std::string> answer;
    std::vector<std::string> titles;
    std::vector<std::string> roots;

private:
    FolderChooser* previous_ = nullptr;
};

TEST_F(LaunchTest, BrowserFillsTheOutputFolderOrLeavesIt) {
    ScriptedFolderChooser chooser;
    setOutputFolder("/typed/before");
    window->FOutputDirectory = "saved";

    // A cancelled choice changes neither the text nor FOutputDirectory.
    window->bBrowser->click(); // cancelled
    EXPECT_EQ(window->eOutputFolder->text(), "/typed/before");
    EXPECT_EQ(window->FOutputDirectory, "saved");

    // The chosen path is taken as given, trailing '/' included, into both the text and
    // FOutputDirectory.
    chooser.answer = temp("");
    window->bBrowser->click();
    EXPECT_EQ(window->eOutputFolder->text().toStdString(), temp(""));
    EXPECT_EQ(window->FOutputDirectory, temp(""));
    // Both clicks ask with the same title and an empty root.
    EXPECT_EQ(chooser.titles, (std::vector<std::string>(2, "Please select the directory to add")));
    EXPECT_EQ(chooser.roots, (std::vector<std::string>(2, "")));
}

struct BrowseCase {
    const char* name;
    bool incomingExists;
    bool chooses;
    bool result;
    const char* pathAfter; // "<in>" incoming, "<chosen>", or ""
};

class BrowseForFolderTest : public ::testing::TestWithParam<BrowseCase> {};

TEST_P(BrowseForFolderTest, ClearsMissingPathAndReturnsChoice) {
    const BrowseCase& c = GetParam();
    QTemporaryDir dir;
    ScriptedFolderChooser chooser;
    const std::string chosen = dir.path().toStdString() + "/chosen";
    if (c.chooses)
        chooser.answer = chosen;
    // "/gone" is never created, so this is the missing-path case.
    const std::string incoming = c.incomingExists ? dir.path().toStdString() : dir.path().toStdString() + "/gone";
    std::string path = incoming;

    EXPECT_EQ(BrowseForFolder("Title", "", path), c.result);

    const std::string after = c.pathAfter;
    // A missing path is cleared when cancelled, an existing one is kept, and a choice replaces
    // either.
    EXPECT_EQ(path, after == "<in>" ? incoming : after == "<chosen>" ? chosen : std::string());
    ASSERT_EQ(chooser.titles.size(), 1u);
    EXPECT_EQ(chooser.titles[0], "Title");
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowseForFolderTest,
                         ::testing::Values(BrowseCase{"ExistingCancelled", true, false, false, "<in>"},
                                           BrowseCase{"MissingCancelled", false, false, false, ""},
                                           BrowseCase{"MissingChosen", false, true, true, "<chosen>"},
                                           BrowseCase{"ExistingChosen", true, true, true, "<chosen>"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CentreCase {
    const char* name;
    int screenW, screenH, clientW, clientH;
    int left, top;
};

class CentredOriginTest : public ::testing::TestWithParam<CentreCase> {};

// Halves truncate towards zero. For Odd, (1025 - 400) / 2 = 312 and (769 - 300) / 2 = 234. For
// LargerThanScreen, -201 / 2 is -100, not -101 as rounding down would give, and -203 / 2 is -101.
TEST_P(CentredOriginTest, HalvesTruncateTowardsZero) {
    const CentreCase& c = GetParam();
    const ScreenPoint p = CentredOrigin(c.screenW, c.screenH, c.clientW, c.clientH);
    EXPECT_EQ(p.left, c.left);
    EXPECT_EQ(p.top, c.top);
}

INSTANTIATE_TEST_SUITE_P(Cases, CentredOriginTest,
                         ::testing::Values(CentreCase{"Even", 800, 600, 400, 300, 200, 150},
                                           CentreCase{"Odd", 1025, 769, 400, 300, 312, 234},
                                           CentreCase{"LargerThanScreen", 800, 600, 1001, 803, -100, -101}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BrowseCallbackTest, CentresOnInitialisationOnly) {
    QWidget browser;
    // Odd sizes make the centring halves truncate.
    browser.resize(301, 201);
    browser.move(3, 4);
    // Any message other than kBrowseInitialized, here 2, returns 0 and leaves the widget where it
    // is.
    EXPECT_EQ(BrowseCallback(&browser, 2), 0);
    EXPECT_EQ(browser.pos(), QPoint(3, 4));

    EXPECT_EQ(BrowseCallback(&browser, kBrowseInitialized), 0);
    const QRect screen = browser.screen()->geometry();
    // Centred on the widget's own screen, with the same truncating halves; the size does not
    // change.
    EXPECT_EQ(browser.pos(),
              QPoint(screen.left() + (screen.width() - 301) / 2, screen.top() + (screen.height() - 201) / 2));
    EXPECT_EQ(browser.size(), QSize(301, 201));
}

// --- Show Files -------------------------------------------------------------------

TEST_F(LaunchTest, ShowFilesOpensAnExistingFolderOnly) {
    // Records the folders passed to the shell instead of opening them.
    ShellRecorder shell;
    const std::string existing = dir_.path().toStdString();
    const std::string missing = temp("nowhere");

    setOutputFolder(existing);
    window->bShowFiles->click();
    EXPECT_EQ(shell.opened, std::vector<std::string>{existing});
    EXPECT_TRUE(boxes_.shown.empty());

    setOutputFolder(missing);
    window->bShowFiles->click();
    // The missing text is still copied into FOutputDirectory before the error box.
    EXPECT_EQ(window->FOutputDirectory, missing);
    EXPECT_EQ(shell.opened.size(), 1u);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, missing + ", the output directory does not exist.");
    EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::Ok);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing)));
}

// --- Local files --------------------------------------------------------------------

class ScriptedFileDialogs final : public FileDialogs {
public:
    ScriptedFileDialogs() { previous_ = InstallFileDialogs(this); }
    ~ScriptedFileDialogs() override { InstallFileDialogs(previous_); }
    // Answers are used front first. Once they run out, every request is cancelled.
    std::optional<std::vector<std::string>> OpenFiles(const OpenFilesRequest& request) override {
        requests.push_back(request);
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<std::optional<std::vector<std::string>>> answers;
    std::vector<OpenFilesRequest> requests;

private:
    FileDialogs* previous_ = nullptr;
};

TEST_F(LaunchTest, SelectedFilesAreAddedOnceIgnoringCase) {
    ScriptedFileDialogs dialogs;
    dialogs.answers.push_back(std::vector<std::string>{"/v/a.flv", "/v/b.flv"});
    // Of these four, only /v/c.flv is new. /v/b.flv is already listed, /V/A.FLV matches /v/a.flv
    // when case is ignored, and the second /v/c.flv repeats the first.
    dialogs.answers.push_back(std::vector<std::string>{"/v/b.flv", "/V/A.FLV", "/v/c.flv", "/v/c.flv"});
    dialogs.answers.push_back(std::nullopt);
    chooseMode(2);
    AddEntries({"/v/listed.flv"});

    window->bSelectFile->click();
    // The menu item opens the same dialog, so three requests are made in all.
    window->miBrowser->trigger();
    window->bSelectFile->click(); // cancelled

    EXPECT_EQ(Entries(), (std::vector<std::string>{"/v/listed.flv", "/v/a.flv", "/v/b.flv", "/v/c.flv"}));
    EXPECT_EQ(Selected(), -1) << "the selection is not changed";
    ASSERT_EQ(dialogs.requests.size(), 3u);
    EXPECT_EQ(dialogs.requests[0].filter, "Flv files(*.flv)|*.flv| Any file(*.*)|*.*");
    EXPECT_TRUE(dialogs.requests[0].allowMultiple);
    EXPECT_TRUE(dialogs.requests[0].fileName.empty());
}

struct FilterCase {
    const char* name;
    const char* filter;
    std::vector<std::string> qt;
};

class QtFilterTest : public ::testing::TestWithParam<FilterCase> {};

// Each "description|patterns" pair becomes one Qt filter. Every pattern gains an uppercase twin
// and "*.*" becomes "*". A trailing description with no patterns is dropped, and an empty
// description falls back to the pattern list.
TEST_P(QtFilterTest, MapsPairsToQtFilters) { EXPECT_EQ(QtNameFilters(GetParam().filter), GetParam().qt); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Filters, QtFilterTest,
    ::testing::Values(
        FilterCase{.name = "LocalFiles", .filter = "Flv files(*.flv)|*.flv| Any file(*.*)|*.*",
                   .qt = {"Flv files (*.flv *.FLV)", "Any file (*)"}},
        FilterCase{.name = "SeveralPatterns", .filter = "Media|*.flv;*.mp4", .qt = {"Media (*.flv *.FLV *.mp4 *.MP4)"}},
        FilterCase{.name = "Empty", .filter = "", .qt = {}},
        FilterCase{.name = "DescriptionWithoutPatterns", .filter = "Lonely", .qt = {}},
        FilterCase{.name = "TrailingDescriptionDropped", .filter = "All|*|Odd", .qt = {"All (*)"}},
        FilterCase{.name = "NoDescription", .filter = "|*.wav", .qt = {"*.wav *.WAV (*.wav *.WAV)"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- Quality menu -----------------------------------------------------------------

class QualityTest : public LaunchTest, public ::testing::WithParamInterface<int> {};

TEST_P(QualityTest, ChecksOnlyTheClickedItem) {
    const int tag = GetParam();
    const std::vector<QAction*> items = window->QualityItems();
    ASSERT_EQ(items.size(), 5u);
    // Start from another item, so a handler that checks nothing is seen.
    items[(tag + 2) % 5]->trigger();
    // FQuality starts at that other item too, so the last check shows that the click set it.
    window->FQuality = *VideoQualityFromNumber((tag + 2) % 5);

    items[tag]->trigger();

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(items[i]->isChecked(), i == tag) << "item " << i;
    EXPECT_EQ(NumberOf(window->FQuality), tag);
}

// Covers the five items, tags 0 to 4.
INSTANTIATE_TEST_SUITE_P(Items, QualityTest, ::testing::Range(0, 5));

} // namespace
} // namespace clipvane
