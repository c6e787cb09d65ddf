// The window menu and how it opens, the links to the maker's pages, the
// about box and the member login dialog.
#include "app/about_dialog.h"
#include "app/app_test_support.h"
#include "app/login_dialog.h"
#include "app/main_window.h"
#include "common/site_constants.h"
#include "ui/shift_image.h"
#include "ui/style_sheet.h"
#include "ui/url_label.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <string>

namespace clipvane::test {
namespace {

// Joins a gtest fixture with MainWindowFixture, which supplies the window; SetUp shows it and puts
// the global cursor at a fixed point so menu positions have a known expected value.
class WindowMenuTest : public ::testing::Test, public MainWindowFixture {
protected:
    void SetUp() override {
        window->show();
        // The cursor is parked at (137, 311) and processEvents lets the move settle; openers are
        // clicked elsewhere, so a menu at this point proves it opened at the cursor and not at the
        // click.
        QCursor::setPos(cursor);
        QCoreApplication::processEvents();
    }
    // Both menus are hidden after each test so a popup left open cannot spoil the next test's
    // visibility checks.
    void TearDown() override {
        window->PopupMenu1->hide();
        window->PopupMenu2->hide();
    }
    const QPoint cursor{137, 311};
};

// The two controls that open the window menu, each clicked away from the cursor.
class WindowMenuOpenersTest : public WindowMenuTest, public ::testing::WithParamInterface<const char*> {};

// The parameter is an object name looked up with findChild; a null result fails the test at once.
TEST_P(WindowMenuOpenersTest, OpensAtTheMousePosition) {
    QWidget* opener = window->findChild<QWidget*>(QString::fromLatin1(GetParam()));
    ASSERT_NE(opener, nullptr);
    // If the click point happened to equal the cursor, the position check below could not tell the
    // two apart, so the test refuses that case.
    ASSERT_NE(opener->mapToGlobal(QPoint(3, 3)), cursor);
    QTest::mouseClick(opener, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->PopupMenu1->isVisible());
    EXPECT_EQ(window->PopupMenu1->pos(), cursor);
    EXPECT_FALSE(window->PopupMenu2->isVisible());
}

// Each row is named after its object name.
INSTANTIATE_TEST_SUITE_P(Controls, WindowMenuOpenersTest, ::testing::Values("ShiftImage1", "lbEAddress"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A context menu event sent to the window at (300, 400) must open the window menu at that point in
// global coordinates, not at the cursor, and leave the list menu closed.
TEST_F(WindowMenuTest, RightClickOutsideTheListOpensTheWindowMenu) {
    const QPoint at(300, 400);
    QContextMenuEvent onWindow(QContextMenuEvent::Mouse, at, window->mapToGlobal(at));
    QApplication::sendEvent(window.get(), &onWindow);
    ASSERT_TRUE(window->PopupMenu1->isVisible());
    EXPECT_EQ(window->PopupMenu1->pos(), window->mapToGlobal(at));
    EXPECT_FALSE(window->PopupMenu2->isVisible());
}

// Two entries are added so (20, 5) in the viewport lies over a row; the mouse click and then the
// context menu event at the same point must open the list menu only.
TEST_F(WindowMenuTest, RightClickInTheListOpensTheListMenu) {
    AddEntries({Watch("a"), Watch("b")});
    QWidget* viewport = window->lvMain->viewport();
    const QPoint at(20, 5);
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, at);
    QContextMenuEvent inList(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &inList);
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->PopupMenu2->isVisible());
    EXPECT_FALSE(window->PopupMenu1->isVisible());
    // The list menu is expected to hold six actions in this order, with separators at indexes 2
    // and 4.
    const QList<QAction*> items = window->PopupMenu2->actions();
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(items[0]->text(), "&Paste from Clipboard or Add URL");
    EXPECT_EQ(items[1]->text(), "&Browser");
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3]->text(), "&Remove Item");
    EXPECT_TRUE(items[4]->isSeparator());
    EXPECT_EQ(items[5]->text(), "Remove &All");
}

// The handler is called directly with ShiftImage1 as sender; the account action must remain in the
// window menu at index 4 of 7 yet not be visible.
TEST_F(WindowMenuTest, AccountEntryStaysHidden) {
    window->iAboutClick(window->ShiftImage1);
    EXPECT_FALSE(window->miSetYouTubeaccount->isVisible());
    const QList<QAction*> items = window->PopupMenu1->actions();
    ASSERT_EQ(items.size(), 7);
    EXPECT_EQ(items[0]->text(), "&Home Page");
    EXPECT_EQ(items[2]->menu(), window->miQuality);
    EXPECT_EQ(items[4], window->miSetYouTubeaccount);
    EXPECT_EQ(items[6]->text(), "&About...");
}

// --- Links ----------------------------------------------------------------

struct LinkCase {
    // Used as the row name in listings and by operator<< below.
    const char* name;
    // Performs the action under test on the window, either triggering an action or clicking a
    // control at (4, 4).
    std::function<void(TfrmMain*)> click;
    const char* page;
};

// Lets gtest print a row as its name instead of its bytes.
std::ostream& operator<<(std::ostream& os, const LinkCase& c) { return os << c.name; }

class LinkTest : public ::testing::TestWithParam<LinkCase>, public MainWindowFixture {};

// After the click the recorder must hold exactly one address, the page named by the row.
TEST_P(LinkTest, OpensTheMakersPage) {
    ShellRecorder shell;
    window->show();
    GetParam().click(window.get());
    EXPECT_EQ(shell.opened, std::vector<std::string>{GetParam().page});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Window, LinkTest,
    ::testing::Values(
        LinkCase{.name = "HomePageEntry", .click = [](TfrmMain* w) { w->Homepage1->trigger(); },
                 .page = MakerProductPage},
        LinkCase{.name = "Logo",
                 .click = [](TfrmMain* w) {
                     // The logo leads to the product page, while the title leads to the site home
                     // and the update label to the update page.
                     QTest::mouseClick(w->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
                 },
                 .page = MakerProductPage},
        LinkCase{.name = "Title",
                 .click = [](TfrmMain* w) {
                     QTest::mouseClick(w->lTitle, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
                 },
                 .page = MakerSiteHome},
        LinkCase{.name = "UpdateLabel",
                 .click = [](TfrmMain* w) {
                     QTest::mouseClick(w->lUpdate, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
                 },
                 .page = MakerUpdatePage}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(UpdateLabelTest, HoverColoursWinOverTheApplicationStyle) {
    // qApp is shared by every test in the process, so the application style sheet is saved and put
    // back to keep later colour checks unaffected.
    const QString previous = qApp->styleSheet();
    qApp->setStyleSheet(ApplicationStyleSheet());
    {
        // Scoped so the window is destroyed before the previous style sheet is restored.
        MainWindowFixture f;
        f.window->show();
        TURLLabel* label = f.window->lUpdate;
        label->ensurePolished();
        // White at rest, red on hover and white again after leave: the label's own colours must
        // win over the application style.
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
        QEnterEvent enter(QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)), label->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(label, &enter);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(label, &leave);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
    qApp->setStyleSheet(previous);
}

// --- About box ------------------------------------------------------------

TEST(AboutBoxTest, ShowsNameVersionAndLinksToTheProductPage) {
    // The callback given to DialogHand receives the about box; checked proves it ran and
    // openings() that the box came up once.
    MainWindowFixture f;
    f.window->show();
    ShellRecorder shell;
    bool checked = false;
    DialogHand<TfrmAbout> hand([&](TfrmAbout* about) {
        checked = true;
        EXPECT_EQ(about->windowTitle(), "About Clipvane");
        EXPECT_EQ(about->size(), QSize(360, 249));
        EXPECT_EQ(about->Label1->text(), "Clipvane");
        EXPECT_EQ(about->Label2->text(), "Version: 2.8   Build 20110325");
        EXPECT_EQ(about->lbEAddress->text().toStdString(), MakerSiteHome);
        EXPECT_TRUE(about->lbEAddress->font().underline());
        EXPECT_EQ(about->lbEAddress->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(about->imgBanner->geometry(), QRect(0, 0, 360, 50));
        EXPECT_FALSE(about->imgBanner->pixmap().isNull());
        // The address label shows the site home as its text, yet clicking it is expected to open
        // the product page, and the box must stay open; only OK closes it.
        QTest::mouseClick(about->lbEAddress, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        EXPECT_TRUE(about->isVisible()) << "the link leaves the box open";
        EXPECT_EQ(about->bOK->text(), "&OK");
        QTest::mouseClick(about->bOK, Qt::LeftButton);
    });
    // checked, the opening count and the recorder are all read after this trigger returns.
    f.window->About1->trigger();
    EXPECT_TRUE(checked);
    EXPECT_EQ(hand.openings(), 1);
    EXPECT_EQ(shell.opened, std::vector<std::string>{MakerProductPage});
}

// --- Member login ---------------------------------------------------------

struct LoginCase {
    const char* name;
    const char* user;
    const char* password;
    // A null message means OK must close the dialog as accepted with no box; otherwise exactly one
    // information box with that text is expected and the dialog stays open.
    const char* message; // null: accepted
};

std::ostream& operator<<(std::ostream& os, const LoginCase& c) { return os << c.name; }

class LoginValidationTest : public ::testing::TestWithParam<LoginCase> {};

// The fields are filled before OK is clicked, and boxes records any message box the click raises.
TEST_P(LoginValidationTest, OkChecksBothFields) {
    const LoginCase& c = GetParam();
    QWidget owner;
    TfrmLogin login(&owner);
    login.show();
    login.eUsername->setText(QString::fromUtf8(c.user));
    login.ePassword->setText(QString::fromUtf8(c.password));
    ScriptedMessageBoxes boxes;
    QTest::mouseClick(login.bOK, Qt::LeftButton);
    // With both fields empty only the username message appears, so the username is checked first;
    // a single blank counts as a filled username.
    if (c.message) {
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, c.message);
        EXPECT_EQ(boxes.shown[0].caption, "Clipvane");
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Information);
        EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::Ok);
        EXPECT_TRUE(login.isVisible()) << "the dialog stays open";
    } else {
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_FALSE(login.isVisible());
        EXPECT_EQ(login.result(), QDialog::Accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, LoginValidationTest,
                         ::testing::Values(LoginCase{"BothEmpty", "", "", "Please enter Username."},
                                           LoginCase{"OnlyPassword", "", "secret", "Please enter Username."},
                                           LoginCase{"OnlyUser", "me", "", "Please enter Password."},
                                           LoginCase{"BlankUserCounts", " ", "x", nullptr},
                                           LoginCase{"Both", "me", "secret", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// The password echoes as asterisks, one per character: four typed characters show as four
// asterisks.
TEST(LoginDialogTest, LayoutAndHiddenPassword) {
    QWidget owner;
    TfrmLogin login(&owner);
    EXPECT_EQ(login.windowTitle(), "Member Login");
    EXPECT_EQ(login.lUsername->text(), "Username:");
    EXPECT_EQ(login.lPassword->text(), "Password:");
    EXPECT_EQ(login.bOK->text(), "&OK");
    EXPECT_EQ(login.bCancel->text(), "&Cancel");
    EXPECT_EQ(login.ePassword->echoMode(), QLineEdit::Password);
    login.show();
    login.ePassword->setText(QStringLiteral("s3cr"));
    EXPECT_EQ(login.ePassword->displayText(), "****");
}

// The same mask must hold under the application style sheet, which is set and restored around a
// scoped dialog.
TEST(LoginDialogTest, PasswordMaskUnderTheApplicationStyle) {
    const QString previous = qApp->styleSheet();
    qApp->setStyleSheet(ApplicationStyleSheet());
    {
        QWidget owner;
        TfrmLogin login(&owner);
        login.show();
        login.ePassword->setText(QStringLiteral("pw"));
        EXPECT_EQ(login.ePassword->displayText(), "**");
    }
    qApp->setStyleSheet(previous);
}

// Three openings through the account action: OK stores the typed pair into FUserName and
// FPassword, Cancel after typing other values keeps the stored pair, and each opening shows the
// pair stored at that moment.
TEST(LoginFlowTest, OkStoresTheAccountAndCancelKeepsIt) {
    MainWindowFixture f;
    f.window->show();
    ScriptedMessageBoxes boxes;
    std::vector<std::pair<std::string, std::string>> shownValues;
    // Records what each dialog shows before the callback edits it, so the prefilled values can be
    // compared at the end.
    auto record = [&](TfrmLogin* d) {
        shownValues.emplace_back(d->eUsername->text().toStdString(), d->ePassword->text().toStdString());
    };
    {
        // Each DialogHand lives only for its own trigger block, so each callback handles one
        // opening.
        DialogHand<TfrmLogin> hand([&](TfrmLogin* d) {
            record(d);
            d->eUsername->setText(QStringLiteral("alice"));
            d->ePassword->setText(QStringLiteral("pw1"));
            QTest::mouseClick(d->bOK, Qt::LeftButton);
        });
        f.window->miSetYouTubeaccount->trigger();
    }
    EXPECT_EQ(f.window->FUserName, "alice");
    EXPECT_EQ(f.window->FPassword, "pw1");
    {
        DialogHand<TfrmLogin> hand([&](TfrmLogin* d) {
            record(d);
            d->eUsername->setText(QStringLiteral("mallory"));
            d->ePassword->setText(QStringLiteral("other"));
            QTest::mouseClick(d->bCancel, Qt::LeftButton);
        });
        f.window->miSetYouTubeaccount->trigger();
    }
    EXPECT_EQ(f.window->FUserName, "alice");
    EXPECT_EQ(f.window->FPassword, "pw1");
    {
        DialogHand<TfrmLogin> hand([&](TfrmLogin* d) {
            record(d);
            QTest::mouseClick(d->bCancel, Qt::LeftButton);
        });
        f.window->miSetYouTubeaccount->trigger();
    }
    using P = std::pair<std::string, std::string>;
    // The first dialog opens empty; the second and third both show the pair from the first OK, so
    // the cancelled values were never stored.
    EXPECT_EQ(shownValues, (std::vector<P>{P{"", ""}, P{"alice", "pw1"}, P{"alice", "pw1"}}));
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
} // namespace clipvane::test
