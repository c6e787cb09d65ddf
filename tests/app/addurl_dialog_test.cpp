// TfrmAddurl on its own: its texts, the check box and the checks of OK.
#include "app/addurl_dialog.h"
#include "support/scripted_message_boxes.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace clipvane::test {
namespace {

// One row of the OK check: the text typed into the address box and the message box text expected.
// A null message means the dialog must accept.
struct OkCase {
    const char* name;
    const char* typed;
    const char* message; // null: accepted
};

// Lets gtest print a failing case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const OkCase& c) { return os << c.name; }

class AddurlOkTest : public ::testing::TestWithParam<OkCase> {};

// The dialog is shown so the simulated click reaches OK. The scripted boxes are created just
// before the click, so they record only what OK itself pops up.
TEST_P(AddurlOkTest, OkAcceptsOnlyVideoAddresses) {
    const OkCase& c = GetParam();
    QWidget owner;
    bool dontAsk = false;
    TfrmAddurl dialog(&owner, dontAsk);
    dialog.show();
    dialog.eUrl->setText(QString::fromUtf8(c.typed));
    ScriptedMessageBoxes boxes;
    QTest::mouseClick(dialog.bOK, Qt::LeftButton);
    // A refused address must produce exactly one information box with the program's caption and a
    // lone OK button. The dialog must also stay open so the user can correct the text.
    if (c.message) {
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, c.message);
        EXPECT_EQ(boxes.shown[0].caption, "Clipvane");
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Information);
        EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::Ok);
        EXPECT_TRUE(dialog.isVisible());
    } else {
        // An accepted address opens no box. Url() must return the typed text unchanged, so the
        // leading blanks in LeadingBlanksKept survive. The cases also show that any http or https
        // page is accepted, while blanks alone and an ftp address get the format message.
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Url(), c.typed) << "read back exactly as typed";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Typed, AddurlOkTest,
    ::testing::Values(
        OkCase{.name = "Empty", .typed = "", .message = "Please enter video URL!"},
        OkCase{.name = "NotAVideoAddress", .typed = "http://www.youtube.com/user/someone",
               .message = "Please enter the url like http://www.youtube.com/watch?v=Zx8qTVa4Hb0"},
        OkCase{.name = "OnlyBlanks", .typed = "   ",
               .message = "Please enter the url like http://www.youtube.com/watch?v=Zx8qTVa4Hb0"},
        OkCase{.name = "WatchPage", .typed = "http://www.youtube.com/watch?v=abc", .message = nullptr},
        OkCase{.name = "LeadingBlanksKept", .typed = "  http://youtube.com/watch?v=abc", .message = nullptr},
        OkCase{.name = "ThirdSite", .typed = "http://video.google.com/videoplay?docid=1", .message = nullptr},
        OkCase{.name = "AnyWebPage", .typed = "https://news.example.org/story?id=7", .message = nullptr},
        OkCase{.name = "OtherScheme", .typed = "ftp://files.example/video",
               .message = "Please enter the url like http://www.youtube.com/watch?v=Zx8qTVa4Hb0"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(AddurlDialogTest, TextsOfTheLayout) {
    // The texts are checked right after construction, without showing the dialog. lEnterUrl ends
    // in an open parenthesis, and lExample supplies the address that follows it.
    QWidget owner;
    bool dontAsk = false;
    TfrmAddurl dialog(&owner, dontAsk);
    EXPECT_EQ(dialog.windowTitle(), "Add video URL");
    EXPECT_EQ(dialog.lEnterUrl->text(), "Enter video URL (Example: ");
    EXPECT_EQ(dialog.lExample->text(), "http://www.youtube.com/watch?v=Zx8qTVa4Hb0");
    EXPECT_TRUE(dialog.lExample->font().underline());
    EXPECT_EQ(dialog.bOK->text(), "OK");
    EXPECT_EQ(dialog.bCancel->text(), "Cancel");
    EXPECT_EQ(dialog.cbAskAddurl->text(), "Don't ask me before showing this dialog");
}

// `dontAsk` is passed by reference, so the dialog writes the user's choice straight into the
// caller's variable.
TEST(AddurlDialogTest, CheckBoxMirrorsTheFlagAndWritesAtOnce) {
    QWidget owner;
    // Both starting values are run, each with a new dialog that is destroyed at the end of the
    // loop pass; the owner is shared.
    for (bool initial : {false, true}) {
        bool dontAsk = initial;
        TfrmAddurl dialog(&owner, dontAsk);
        dialog.show();
        EXPECT_EQ(dialog.cbAskAddurl->isChecked(), initial);
        // The click lands 6 px from the left edge at half the height, where the check box draws
        // its indicator.
        QTest::mouseClick(dialog.cbAskAddurl, Qt::LeftButton, Qt::NoModifier,
                          QPoint(6, dialog.cbAskAddurl->height() / 2));
        EXPECT_EQ(dontAsk, !initial) << "written at the click, before the dialog closes";
        // Cancel must close the dialog as Rejected without undoing the flag that was already
        // written.
        QTest::mouseClick(dialog.bCancel, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(dontAsk, !initial) << "kept after Cancel";
    }
}

} // namespace
} // namespace clipvane::test
