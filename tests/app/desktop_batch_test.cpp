// A batch as the desktop sees it: the main window's title follows the job
// runner's progress, the end is announced (through a recording notifier and
// through the real notification client on a bus of the test's own), and
// links or folders that cannot be opened say so.
#include "app/about_dialog.h"
#include "app/app_test_support.h"
#include "app/batch_follower.h"
#include "app/main_window.h"
#include "common/site_constants.h"
#include "jobs/download_window.h"
#include "platform/desktop_notifier.h"
#include "platform/freedesktop_notifier.h"
#include "platform/shell.h"
#include "support/flv_clips.h"
#include "support/pump.h"
#include "support/session_bus.h"
#include "ui/url_label.h"

#include <QAction>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace clipvane::test {
namespace {

// --- Texts ----------------------------------------------------------------------------

struct NoticeCase {
    // Doubles as the generated test's name suffix, through the naming lambda at the end of the
    // instantiation below.
    const char* name;
    // How many entries ended with a saved file; BatchNotice turns it into "1 file", "3 files" or,
    // at zero, "No file was saved".
    std::size_t saved;
    // How many entries failed; a count above zero adds a second line, "1 entry failed" or "4
    // entries failed", after a newline.
    std::size_t failed;
    // The whole body expected for these counts and the folder the test passes to BatchNotice.
    const char* body;
};

class BatchNoticeTest : public ::testing::TestWithParam<NoticeCase> {};

// BatchNotice keeps the same summary whatever the counts are and passes the folder through
// unchanged; only the body depends on the counts.
TEST_P(BatchNoticeTest, SaysWhatHappenedAndWhere) {
    const DesktopNotice notice = BatchNotice(GetParam().saved, GetParam().failed, "/home/me/Videos");
    EXPECT_EQ(notice.summary, "All entries done");
    EXPECT_EQ(notice.body, GetParam().body);
    EXPECT_EQ(notice.folder, "/home/me/Videos");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BatchNoticeTest,
    ::testing::Values(
        NoticeCase{.name = "OneFile", .saved = 1, .failed = 0, .body = "1 file saved in /home/me/Videos"},
        NoticeCase{.name = "SeveralFiles", .saved = 3, .failed = 0, .body = "3 files saved in /home/me/Videos"},
        NoticeCase{.name = "OneFailure", .saved = 2, .failed = 1,
                   .body = "2 files saved in /home/me/Videos\n1 entry failed"},
        NoticeCase{.name = "NothingSaved", .saved = 0, .failed = 4, .body = "No file was saved\n4 entries failed"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct ProgressCase {
    // Doubles as the generated test's name suffix.
    const char* name;
    // Zero-based position of the running entry.
    int index;
    int total;
    // What BatchProgressText should return; the first number is one more than the index, so index
    // 1 of 5 gives "(2/5)".
    const char* progress;
};

class BatchProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(BatchProgressTest, CountsFromOne) {
    EXPECT_EQ(BatchProgressText(GetParam().index, GetParam().total), GetParam().progress);
}

// "Last" checks that the final entry, index total minus one, reads as total over total, "(5/5)",
// and not one past it.
INSTANTIATE_TEST_SUITE_P(Progress, BatchProgressTest,
                         ::testing::Values(ProgressCase{"Running", 1, 5, "(2/5)"},
                                           ProgressCase{"Large", 9, 120, "(10/120)"},
                                           ProgressCase{"Last", 4, 5, "(5/5)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Batches --------------------------------------------------------------------------

// One log of what reached the user, in order: notices and message boxes.
class UserLog final : public MessageBoxes, public DesktopNotifier {
public:
    // InstallMessageBoxes and InstallNotifier return the sinks they replace, so those are kept
    // here and put back when the log goes.
    UserLog() {
        previousBoxes_ = InstallMessageBoxes(this);
        previousNotifier_ = InstallNotifier(this);
    }
    // Restores in the reverse order of installation, so each sink returns to what it replaced.
    ~UserLog() override {
        InstallNotifier(previousNotifier_);
        InstallMessageBoxes(previousBoxes_);
    }
    // The "box: " prefix lets one ordered vector tell boxes apart from notices. An Ok-only box is
    // answered Ok; any other box gets its default button, so the code under test goes on as if the
    // user accepted the default.
    MsgResult Show(const MessageRequest& request) override {
        events.push_back("box: " + request.text);
        return request.buttons == MsgButtons::Ok ? MsgResult::Ok : request.defaultButton;
    }
    // The "notice" entry marks the order among events; the full notice is kept apart so tests can
    // check its texts.
    void Notify(const DesktopNotice& notice) override {
        events.push_back("notice");
        notices.push_back(notice);
    }
    std::vector<std::string> events;
    std::vector<DesktopNotice> notices;

private:
    // Both stay whatever the constructor replaced and are reinstalled by the destructor.
    MessageBoxes* previousBoxes_ = nullptr;
    DesktopNotifier* previousNotifier_ = nullptr;
};

// Records the main window's titles while a batch runs, and can press Stop
// once the runner's caption reads `stopAt`.
class TitleWatcher final : public QObject {
public:
    // An application-wide filter sees title changes of every window, including the runner windows,
    // which this watcher is never handed.
    explicit TitleWatcher(TfrmMain* main) : main_(main) { qApp->installEventFilter(this); }
    ~TitleWatcher() override { qApp->removeEventFilter(this); }
    std::vector<std::string> titles;
    // Empty means Stop is never pressed.
    QString stopAt;

protected:
    // Always returns false, so every title change still reaches its window.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::WindowTitleChange)
            return false;
        // Only the main window's titles are recorded; runner titles serve just the Stop check
        // below.
        if (watched == main_)
            titles.push_back(main_->windowTitle().toStdString());
        auto* runner = qobject_cast<TfrmDownload*>(watched);
        // The runner's caption must equal stopAt exactly, and this check runs on each title change
        // of the runner.
        if (runner != nullptr && !stopAt.isEmpty() && runner->windowTitle() == stopAt)
            QTimer::singleShot(0, runner, [runner] { runner->bStopClick(runner); });
        return false;
    }

private:
    TfrmMain* main_;
};

// MainWindowFixture provides the window, the temporary folder dir_ and helpers such as AddEntries.
class BatchTest : public ::testing::Test, public MainWindowFixture {
protected:
    // Every test writes into "out" under the temporary folder, which must exist before a batch
    // starts.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        out_ = dir_.filePath("out").toStdString();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out_)));
        window->show();
    }
    void TearDown() override {
        // Cuts every connection from the list's model to the window before the window is
        // destroyed, so signals the model emits during teardown do not reach window slots.
        QObject::disconnect(window->lvMain->model(), nullptr, window.get(), nullptr);
        window.reset();
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that
    // return void.
    std::string clip(const std::string& name) {
        const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        EXPECT_TRUE(MakeFlvClip(path, 1));
        return path;
    }

    // Converts `files` to WAV into the output folder, as the user would.
    void convert(const std::vector<std::string>& files) {
        // The convert mode works on local files, so the entries added below are paths.
        window->rbConvert->click();
        window->cbFormat->setCurrentIndex(8); // WAV
        window->eOutputFolder->setText(QString::fromStdString(out_));
        // Sets the output folder before the entries are added and Start is pressed.
        AddEntries(files);
        // The tests read their results as soon as convert returns, so they rely on this click
        // running the whole batch before it comes back.
        window->bStart->click();
    }

    // Path of the output folder made in SetUp; expected bodies and folders are built from it.
    std::string out_;
};

// Two entries show progress in the main window's title, and a single notice, with no message box,
// marks the end.
TEST_F(BatchTest, TitleFollowsTheRunnerAndEndsAnnounced) {
    const std::vector<std::string> files{clip("one.flv"), clip("two.flv")};
    UserLog user;
    TitleWatcher watcher(window.get());

    convert(files);

    // "(1/2)" and "(2/2)" come from BatchProgressText for indexes 0 and 1; the plain title returns
    // once the runner is done.
    EXPECT_EQ(watcher.titles, (std::vector<std::string>{"Clipvane 2.8 (1/2)", "Clipvane 2.8 (2/2)", "Clipvane 2.8"}));
    EXPECT_EQ(user.events, std::vector<std::string>{"notice"});
    ASSERT_EQ(user.notices.size(), 1u);
    EXPECT_EQ(user.notices[0].summary, "All entries done");
    EXPECT_EQ(user.notices[0].body, "2 files saved in " + out_);
    EXPECT_EQ(user.notices[0].folder, out_);
}

// A missing file fails its entry; the notice must come before the box that reports the failure.
TEST_F(BatchTest, FailuresAreAnnouncedBeforeTheirReportWaits) {
    const std::string missing = dir_.filePath("missing.flv").toStdString();
    const std::vector<std::string> files{clip("one.flv"), missing};
    UserLog user;

    convert(files);

    ASSERT_EQ(user.events.size(), 2u);
    EXPECT_EQ(user.events[0], "notice");
    // rfind with position 0 is a starts-with test: it only matches at the very start of the
    // string.
    EXPECT_EQ(user.events[1].rfind("box: ", 0), 0u) << "then the failure report";
    // The failure report names the path that could not be read.
    EXPECT_NE(user.events[1].find(missing), std::string::npos);
    ASSERT_EQ(user.notices.size(), 1u);
    // One saved and one failed entry give the singular form on both lines.
    EXPECT_EQ(user.notices[0].body, "1 file saved in " + out_ + "\n1 entry failed");
}

// The runner's caption has no version, unlike the main window's title, so stopAt is matched
// against the runner's own text.
TEST_F(BatchTest, StoppedBatchIsNotAnnounced) {
    UserLog user;
    TitleWatcher watcher(window.get());
    watcher.stopAt = QStringLiteral("Clipvane (2/2)"); // the first file is saved by then

    convert({clip("one.flv"), clip("two.flv")});

    EXPECT_TRUE(user.notices.empty()) << "the user stopped it and knows";
    // Output written before Stop stays on disk.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(out_ + "/one.wav")));
    // The main window still returns to its plain title after a stop.
    EXPECT_EQ(watcher.titles, (std::vector<std::string>{"Clipvane 2.8 (1/2)", "Clipvane 2.8 (2/2)", "Clipvane 2.8"}));
}

// Runs the real notifier against a fake notification service on a private session bus. The
// scripted boxes and the shell recorder catch anything the window would show or open.
TEST_F(BatchTest, NoticeReachesTheDesktopAndOpensTheFolder) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
    FakeNotificationService service(bus);
    ASSERT_TRUE(service.Ready());
    FreedesktopNotifier notifier(bus.Connect());
    // The recording sinks are local to this test, so the previous notifier is put back below
    // before the first assertion that could return early.
    DesktopNotifier* previous = InstallNotifier(&notifier);
    ScriptedMessageBoxes boxes;
    ShellRecorder shell;

    convert({clip("one.flv")});

    // The notice travels over the bus, so it arrives after convert returns and must be waited for.
    const bool arrived = service.WaitForNotices(1);
    InstallNotifier(previous);
    ASSERT_TRUE(arrived);
    const QJsonObject& sent = service.notices[0];
    EXPECT_EQ(sent.value("app").toString(), "Clipvane");
    EXPECT_EQ(sent.value("summary").toString(), "All entries done");
    EXPECT_EQ(sent.value("body").toString().toStdString(), "1 file saved in " + out_);
    // Notification actions alternate an identifier and its label, so this array holds a single
    // action.
    EXPECT_EQ(sent.value("actions").toArray(), (QJsonArray{"show-files", "Show Files"}));

    // The id comes back from JSON as an int and is cast to the uint the service uses for
    // notification ids.
    service.InvokeAction(static_cast<uint>(sent.value("id").toInt()), "show-files");
    // The action comes back over the bus asynchronously, so events are pumped until the shell has
    // been asked to open something.
    ASSERT_TRUE(PumpUntil([&] { return !shell.opened.empty(); }));
    EXPECT_EQ(shell.opened, std::vector<std::string>{out_});
    // A folder that opens raises no box.
    EXPECT_TRUE(boxes.shown.empty());
}

// --- Links that cannot open -----------------------------------------------------------

struct CannotOpenCase {
    const char* name;
    // Does what the user would do to reach the link or button.
    std::function<void(TfrmMain*)> click;
    // The target; empty: the output folder.
    const char* target;
    const char* missing; // what could not be started
};

// Each case gets a fresh main window from the fixture.
class CannotOpenTest : public ::testing::TestWithParam<CannotOpenCase>, public MainWindowFixture {};

// The shell hook records every target it is handed and reports failure, as if no program could
// open it.
TEST_P(CannotOpenTest, SaysSoAndShowsTheAddress) {
    const CannotOpenCase& c = GetParam();
    std::vector<std::string> tried;
    ShellHook previous = InstallShellHook([&](const std::string& target) {
        tried.push_back(target);
        return false; // no web browser, no file manager
    });
    ScriptedMessageBoxes boxes;
    window->show();
    // An empty target in the cases below stands for this folder.
    window->eOutputFolder->setText(dir_.path());

    c.click(window.get());
    // Restored right after the click, before any ASSERT could return early and leave the hook
    // installed.
    InstallShellHook(std::move(previous));

    // For example, the ShowFiles case has an empty target, so the expected target becomes the
    // temporary folder set at the top of the test.
    const std::string target = *c.target ? std::string(c.target) : dir_.path().toStdString();
    // Exactly one attempt is made, with no retry and no second target.
    EXPECT_EQ(tried, std::vector<std::string>{target});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Cannot open " + target + "\nNo " + c.missing + " could be started to show it.");
    EXPECT_EQ(boxes.shown[0].caption, "Clipvane");
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::Ok);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Links, CannotOpenTest,
    ::testing::Values(
        CannotOpenCase{.name = "HomePageEntry", .click = [](TfrmMain* w) { w->Homepage1->trigger(); },
                       .target = MakerProductPage, .missing = "web browser"},
        CannotOpenCase{.name = "Logo",
                       .click = [](TfrmMain* w) {
                           // The click lands a few pixels inside the widget, so it hits the image
                           // and not its edge.
                           QTest::mouseClick(w->Image1, Qt::LeftButton, Qt::NoModifier, {4, 4});
                       },
                       .target = MakerProductPage, .missing = "web browser"},
        CannotOpenCase{.name = "Title",
                       .click = [](TfrmMain* w) {
                           QTest::mouseClick(w->lTitle, Qt::LeftButton, Qt::NoModifier, {4, 4});
                       },
                       .target = MakerSiteHome, .missing = "web browser"},
        CannotOpenCase{.name = "UpdateLabel",
                       .click = [](TfrmMain* w) {
                           QTest::mouseClick(w->lUpdate, Qt::LeftButton, Qt::NoModifier, {4, 4});
                       },
                       .target = MakerUpdatePage, .missing = "web browser"},
        CannotOpenCase{.name = "AboutBoxAddress",
                       .click = [](TfrmMain* w) {
                           // The about box is modal, so DialogHand acts inside it once it opens;
                           // accept ends its loop and lets trigger return.
                           DialogHand<TfrmAbout> hand([](TfrmAbout* about) {
                               QTest::mouseClick(about->lbEAddress, Qt::LeftButton, Qt::NoModifier, {3, 3});
                               about->accept();
                           });
                           // The box opens through the window menu's About entry, as the user
                           // would open it.
                           w->About1->trigger();
                       },
                       .target = MakerProductPage, .missing = "web browser"},
        CannotOpenCase{.name = "ShowFiles", .click = [](TfrmMain* w) { w->bShowFiles->click(); },
                       .target = "", .missing = "file manager"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace clipvane::test
