// The main window from the keyboard and through a screen reader's eyes:
// shortcuts, the Tab order, links that answer Space and Enter, and modes
// that follow their radio button however it gets checked.
#include "app/about_dialog.h"
#include "app/app_test_support.h"
#include "app/main_window.h"
#include "common/site_constants.h"
#include "support/pump.h"
#include "ui/url_label.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace clipvane::test {
namespace {

// Key events need an active window, so every test waits until the main window really is active.
class KeyboardTest : public ::testing::Test, public MainWindowFixture {
protected:
    void SetUp() override {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Hides both popup menus in case a test opened one.
    void TearDown() override {
        window->PopupMenu1->hide();
        window->PopupMenu2->hide();
    }

    // Keys go to whatever holds focus, as a real key press would. Processing events afterwards
    // lets focus changes and their effects land before the caller reads them.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, modifiers);
        QCoreApplication::processEvents();
    }

    // Mode 0 is download, 1 download and convert, 2 convert local files, in the order of this
    // array.
    void chooseMode(int mode) {
        QRadioButton* buttons[] = {window->rbDownload, window->rbDownloadConvert, window->rbConvert};
        buttons[mode]->click();
    }

    // Catches every message box; tests expect it to stay empty whenever nothing should ask the
    // user anything.
    ScriptedMessageBoxes boxes_;
};

// --- Tab ------------------------------------------------------------------------

struct TabCase {
    const char* name;
    int mode;
    // Every stop ends in lvMain, which makes the walk a full ring back to where it started.
    std::vector<const char*> stops; // after the list, around to the list again
};

class TabOrderTest : public KeyboardTest, public ::testing::WithParamInterface<TabCase> {};

// Starting from the list, each Tab press records the name of the widget that gets focus.
TEST_P(TabOrderTest, ReachesEveryControlAndTheLinks) {
    chooseMode(GetParam().mode);
    window->lvMain->setFocus();
    std::vector<std::string> forward;
    for (std::size_t i = 0; i < GetParam().stops.size(); ++i) {
        press(Qt::Key_Tab);
        forward.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    EXPECT_EQ(forward, std::vector<std::string>(GetParam().stops.begin(), GetParam().stops.end()));

    // Shift+Tab walks the same ring backwards.
    std::vector<std::string> backward;
    for (std::size_t i = 0; i < GetParam().stops.size(); ++i) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        backward.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    // The backward walk drops the final lvMain and reverses the rest, then ends on lvMain again.
    // For example, with stops {A, B, lvMain} the expected backward order is B, A, lvMain.
    std::vector<std::string> expected(GetParam().stops.rbegin() + 1, GetParam().stops.rend());
    expected.push_back("lvMain");
    EXPECT_EQ(backward, expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Modes, TabOrderTest,
    ::testing::Values(
        TabCase{.name = "Download", .mode = 0,
                .stops = {"bPaste", "bRemove", "lbEAddress", "cbAutoCopy", "eOutputFolder", "bBrowser",
                          "rbDownload", "bStart", "bShowFiles", "bExit", "lTitle", "lUpdate", "lvMain"}},
        TabCase{.name = "DownloadConvert", .mode = 1,
                .stops = {"bPaste", "bRemove", "lbEAddress", "cbAutoCopy", "eOutputFolder", "bBrowser",
                          "cbFormat", "rbDownloadConvert", "bStart", "bShowFiles", "bExit", "lTitle",
                          "lUpdate", "lvMain"}},
        TabCase{.name = "ConvertLocal", .mode = 2,
                .stops = {"bSelectFile", "bRemove", "lbEAddress", "eOutputFolder", "bBrowser", "cbFormat",
                          "rbConvert", "bStart", "bShowFiles", "bExit", "lTitle", "lUpdate", "lvMain"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(KeyboardTest, FocusedLinkIsMarked) {
    // A picture of the link while it lacks focus, to compare against.
    QLabel* link = window->lbEAddress;
    const QImage plain = link->grab().toImage();
    window->bRemove->setFocus();
    // Tab order puts lbEAddress right after bRemove.
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), link);
    EXPECT_NE(link->grab().toImage(), plain) << "the keyboard's place must be visible";
    press(Qt::Key_Tab);
    // Once focus leaves, the link must look exactly as before.
    EXPECT_EQ(link->grab().toImage(), plain);
}

// Checked right after SetUp, with no key pressed yet.
TEST_F(KeyboardTest, WindowOpensWithTheListInFocus) { EXPECT_EQ(QApplication::focusWidget(), window->lvMain); }

// --- Links --------------------------------------------------------------------------

struct LinkKeyCase {
    const char* name;
    const char* link;
    Qt::Key key;
    // Keypad Enter needs the keypad modifier to tell it from Return.
    Qt::KeyboardModifiers modifiers;
    // The one address the shell recorder must see.
    const char* page;
};

class LinkKeyTest : public KeyboardTest, public ::testing::WithParamInterface<LinkKeyCase> {};

TEST_P(LinkKeyTest, OpensWhatAClickOpens) {
    ShellRecorder shell;
    auto* link = window->findChild<QLabel*>(QString::fromLatin1(GetParam().link));
    ASSERT_NE(link, nullptr);
    // Given focus with the Tab reason, as the keyboard would give it.
    link->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), link);

    // The key is sent straight to the link.
    QTest::keyClick(link, GetParam().key, GetParam().modifiers);

    EXPECT_EQ(shell.opened, std::vector<std::string>{GetParam().page});
    EXPECT_TRUE(boxes_.shown.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Links, LinkKeyTest,
    ::testing::Values(
        LinkKeyCase{.name = "TitleSpace", .link = "lTitle", .key = Qt::Key_Space, .modifiers = Qt::NoModifier,
                    .page = MakerSiteHome},
        LinkKeyCase{.name = "TitleReturn", .link = "lTitle", .key = Qt::Key_Return, .modifiers = Qt::NoModifier,
                    .page = MakerSiteHome},
        LinkKeyCase{.name = "UpdateSpace", .link = "lUpdate", .key = Qt::Key_Space, .modifiers = Qt::NoModifier,
                    .page = MakerUpdatePage},
        LinkKeyCase{.name = "UpdateKeypadEnter", .link = "lUpdate", .key = Qt::Key_Enter,
                    .modifiers = Qt::KeypadModifier, .page = MakerUpdatePage}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(KeyboardTest, OtherKeysOnALinkOpenNothing) {
    // Only the link keys in the cases above open something; a letter and Ctrl+Return open nothing.
    ShellRecorder shell;
    window->lTitle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->lTitle, Qt::Key_A);
    QTest::keyClick(window->lTitle, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(shell.opened.empty());
}

TEST_F(KeyboardTest, AdvancedOpensTheWindowMenuUnderItself) {
    window->move(0, 0);            // room for the menu to the right of the link
    // Puts the pointer far from the link, so a menu placed at the pointer would fail the check
    // below.
    QCursor::setPos(QPoint(5, 5)); // far from the link
    window->lbEAddress->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->lbEAddress, Qt::Key_Return);
    ASSERT_TRUE(window->PopupMenu1->isVisible());
    // The menu's top-left corner must sit at the link's bottom-left corner, in screen coordinates.
    EXPECT_EQ(window->PopupMenu1->pos(), window->lbEAddress->mapToGlobal(QPoint(0, window->lbEAddress->height())));
}

// Screen readers must see the links as pressable: role Link, a name, and a press action. Pressing
// both links through that action opens their pages in order.
TEST_F(KeyboardTest, ScreenReadersSeeLinksTheyCanPress) {
    ShellRecorder shell;
    QAccessibleInterface* title = QAccessible::queryAccessibleInterface(window->lTitle);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->role(), QAccessible::Link);
    EXPECT_EQ(title->text(QAccessible::Name), "Clipvane");
    ASSERT_NE(title->actionInterface(), nullptr);
    ASSERT_TRUE(title->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    title->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QAccessibleInterface* update = QAccessible::queryAccessibleInterface(window->lUpdate);
    ASSERT_NE(update, nullptr);
    ASSERT_NE(update->actionInterface(), nullptr);
    update->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

    EXPECT_EQ(shell.opened, (std::vector<std::string>{MakerSiteHome, MakerUpdatePage}));
}

// F1 opens the about box. Inside it, Tab goes between OK and the address, Space on the address
// opens the product page without closing the box, and Return on OK closes it.
TEST_F(KeyboardTest, AboutBoxAddressAfterOk) {
    ShellRecorder shell;
    std::vector<std::string> focusSeen;
    DialogHand<TfrmAbout> hand([&](TfrmAbout* about) {
        const auto focus = [about] {
            QWidget* w = QApplication::focusWidget();
            return std::string(w == about->bOK ? "bOK" : w == about->lbEAddress ? "lbEAddress" : "other");
        };
        // Shown is not yet active: a dialog's window counts as active while
        // its owner is, so wait for the application to say so.
        EXPECT_TRUE(PumpUntil([about] { return QApplication::activeWindow() == about; }));
        // Focus starts on OK.
        focusSeen.push_back(focus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focusSeen.push_back(focus());
        // Space opens the product page, which the shell recorder catches.
        QTest::keyClick(about->lbEAddress, Qt::Key_Space);
        EXPECT_TRUE(about->isVisible()) << "the link leaves the box open";
        // Tab from the address returns to OK, so the box's ring holds just these two.
        QTest::keyClick(about->lbEAddress, Qt::Key_Tab);
        focusSeen.push_back(focus());
        // Closes the modal box, so the press of F1 can return.
        QTest::keyClick(about->bOK, Qt::Key_Return);
    });
    window->eOutputFolder->setFocus();
    press(Qt::Key_F1);
    // openings counts how many times the about box was shown while the hand was installed.
    EXPECT_EQ(hand.openings(), 1) << "F1 opens the about box";
    EXPECT_EQ(focusSeen, (std::vector<std::string>{"bOK", "lbEAddress", "bOK"}));
    EXPECT_EQ(shell.opened, std::vector<std::string>{MakerProductPage});
    EXPECT_EQ(window->About1->shortcut(), QKeySequence(Qt::Key_F1)) << "the window menu shows the key";
}

// --- Shortcuts ------------------------------------------------------------------

TEST_F(KeyboardTest, DeleteInTheListRemovesLikeRemoveItem) {
    // Removes the middle entry; selection stays at index 1, which now holds "c".
    AddEntries({Watch("a"), Watch("b"), Watch("c")});
    Select(1);
    window->lvMain->setFocus();
    press(Qt::Key_Delete);
    EXPECT_EQ(Entries(), (std::vector<std::string>{Watch("a"), Watch("c")}));
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(window->miRemoveItem->shortcut(), QKeySequence(Qt::Key_Delete)) << "the list menu shows the key";

    // In the output folder's edit, Delete stays the edit's own.
    window->eOutputFolder->setText(QStringLiteral("/videos"));
    window->eOutputFolder->setFocus();
    // With the cursor at the start, Delete removes the leading slash.
    window->eOutputFolder->setCursorPosition(0);
    press(Qt::Key_Delete);
    EXPECT_EQ(window->eOutputFolder->text(), "videos");
    // The list keeps its two entries.
    EXPECT_EQ(Entries().size(), 2u);
}

// Ctrl+V in the list adds the clipboard's address and selects it; in the edit it pastes into the
// edit; in the convert mode it does nothing and asks nothing.
TEST_F(KeyboardTest, CtrlVInTheListPastes) {
    Copy(Watch("pasted"));
    window->lvMain->setFocus();
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Entries(), std::vector<std::string>{Watch("pasted")});
    EXPECT_EQ(Selected(), 0);
    // The list menu's Paste entry carries the same key.
    EXPECT_EQ(window->miPaste->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V)) << "the list menu shows the key";

    // The edit pastes into itself.
    Copy(Watch("edit"));
    window->eOutputFolder->clear();
    window->eOutputFolder->setFocus();
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(window->eOutputFolder->text().toStdString(), Watch("edit"));
    // The list still holds only the entry pasted before.
    EXPECT_EQ(Entries().size(), 1u);

    // Files are chosen, not pasted, in the convert mode, where Paste is gone.
    chooseMode(2);
    window->lvMain->setFocus();
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Entries().size(), 1u);
    EXPECT_TRUE(boxes_.shown.empty());
}

// The parameter is the letter pressed with Ctrl.
class CloseKeyTest : public KeyboardTest, public ::testing::WithParamInterface<Qt::Key> {};

// Ctrl+Q and Ctrl+W both hide the window and write the settings file. The output folder is first
// set to a folder that exists.
TEST_P(CloseKeyTest, ClosesLikeExit) {
    window->eOutputFolder->setText(dir_.path());
    window->eOutputFolder->setFocus();
    press(GetParam(), Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(QFileInfo::exists(window->Environment().settingsPath)) << "the settings were saved";
}

// Gives each key a readable test name.
INSTANTIATE_TEST_SUITE_P(Keys, CloseKeyTest, ::testing::Values(Qt::Key_Q, Qt::Key_W),
                         [](const auto& info) { return info.param == Qt::Key_Q ? "CtrlQ" : "CtrlW"; });

// --- Modes ------------------------------------------------------------------------

void Toggle(QRadioButton* button) {
    // Checks the button through its accessibility toggle action, the way a screen reader would,
    // and not with a click.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

// Toggling the mode through accessibility must change the whole window, just as a click would.
// Convert mode swaps Paste for file selection and turns off automatic copying from the clipboard
// even though its box is checked. Download and convert turns the format choice and clipboard
// watching back on.
TEST_F(KeyboardTest, ScreenReaderToggleSwitchesTheWholeWindow) {
    window->cbAutoCopy->setChecked(true);
    Toggle(window->rbConvert);
    ASSERT_TRUE(window->rbConvert->isChecked());
    EXPECT_TRUE(window->bSelectFile->isVisibleTo(window.get()));
    EXPECT_FALSE(window->bPaste->isVisibleTo(window.get()));
    // The checkbox stays checked but is disabled in this mode.
    EXPECT_FALSE(window->cbAutoCopy->isEnabled());
    Copy(Watch("ignored"));
    EXPECT_TRUE(Entries().empty()) << "the clipboard watcher is off in the convert mode";

    Toggle(window->rbDownloadConvert);
    ASSERT_TRUE(window->rbDownloadConvert->isChecked());
    EXPECT_TRUE(window->cbFormat->isEnabled());
    EXPECT_TRUE(window->cbAutoCopy->isEnabled());
    Copy(Watch("taken"));
    EXPECT_EQ(Entries(), std::vector<std::string>{Watch("taken")});
}

// The Down arrow moves the check from one mode button to the next, and each mode's widgets follow.
TEST_F(KeyboardTest, ArrowKeysSwitchModes) {
    window->rbDownload->setFocus();
    press(Qt::Key_Down);
    ASSERT_TRUE(window->rbDownloadConvert->isChecked());
    EXPECT_TRUE(window->cbFormat->isEnabled());
    press(Qt::Key_Down);
    ASSERT_TRUE(window->rbConvert->isChecked());
    // The convert mode renames the label above the list.
    EXPECT_EQ(window->lVideo->text(), "Select video file:");
}

} // namespace
} // namespace clipvane::test
