// The desktop message boxes: what a request turns into, and a real modal box
// answered by clicking its buttons.
#include "platform/qt_message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <ostream>

namespace clipvane {
namespace {

// One request and the box it must turn into. The request fields are, in order, text, caption,
// icon, buttons and default answer.
struct LookCase {
    const char* name;
    MessageRequest request;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const LookCase& row, std::ostream* os) { *os << row.name; }

class MessageBoxLook : public ::testing::TestWithParam<LookCase> {};

// The plain text format is forced, so markup such as the <b> row is shown as typed. MsgIcon::Error
// maps to QMessageBox::Critical, and the default button follows the request's default answer.
TEST_P(MessageBoxLook, CarriesCaptionTextIconAndButtons) {
    const LookCase& c = GetParam();
    QMessageBox box;
    ConfigureMessageBox(box, c.request);
    EXPECT_EQ(box.windowTitle().toStdString(), c.request.caption);
    EXPECT_EQ(box.text().toStdString(), c.request.text);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    EXPECT_EQ(box.icon(), c.icon);
    EXPECT_EQ(box.standardButtons(), c.buttons);
    ASSERT_NE(box.defaultButton(), nullptr);
    EXPECT_EQ(box.standardButton(box.defaultButton()), c.defaultButton);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Shapes, MessageBoxLook,
    ::testing::Values(
        LookCase{.name = "Information",
                 .request = {"Please enter video URL!", "Clipvane", MsgIcon::Information, MsgButtons::Ok,
                             MsgResult::Ok},
                 .icon = QMessageBox::Information, .buttons = QMessageBox::Ok, .defaultButton = QMessageBox::Ok},
        LookCase{.name = "Error",
                 .request = {"Cannot create /x", "Clipvane", MsgIcon::Error, MsgButtons::Ok, MsgResult::Ok},
                 .icon = QMessageBox::Critical, .buttons = QMessageBox::Ok, .defaultButton = QMessageBox::Ok},
        LookCase{.name = "QuestionYesDefault",
                 .request = {"creates a new directory?", "Clipvane", MsgIcon::Information, MsgButtons::YesNo,
                             MsgResult::Yes},
                 .icon = QMessageBox::Information, .buttons = QMessageBox::Yes | QMessageBox::No,
                 .defaultButton = QMessageBox::Yes},
        LookCase{.name = "QuestionNoDefault",
                 .request = {"Overwrite?", "Other caption", MsgIcon::Warning, MsgButtons::YesNo, MsgResult::No},
                 .icon = QMessageBox::Warning, .buttons = QMessageBox::Yes | QMessageBox::No,
                 .defaultButton = QMessageBox::No},
        LookCase{.name = "MarkupShownAsText",
                 .request = {"<b>not bold</b>", "Clipvane", MsgIcon::Question, MsgButtons::Ok, MsgResult::Ok},
                 .icon = QMessageBox::Question, .buttons = QMessageBox::Ok, .defaultButton = QMessageBox::Ok}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Clicks `button` of the box once it is up, and notes its parent.
void AnswerNextBox(QMessageBox::StandardButton button, QWidget** parentSeen) {
    // A zero timer fires from the event loop, and the modal box's own loop keeps that loop running
    // while Show blocks, so this lambda runs while the box is up.
    QTimer::singleShot(0, [button, parentSeen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // If no modal widget is active yet, the timer is armed again until one is.
            AnswerNextBox(button, parentSeen); // not up yet: look again
            return;
        }
        *parentSeen = box->parentWidget();
        // Clicking a standard button closes the box with that button as its result.
        box->button(button)->click();
    });
}

// The button set to show, the button to click, and the result Show must return.
struct AnswerCase {
    const char* name;
    MsgButtons buttons;
    QMessageBox::StandardButton click;
    MsgResult expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const AnswerCase& row, std::ostream* os) { *os << row.name; }

class MessageBoxAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(MessageBoxAnswer, ReturnsTheClickedButton) {
    // The owner is shown and made the active window so that Show has a window to parent its box
    // to.
    QWidget owner;
    owner.show();
    QApplication::setActiveWindow(&owner);
    QWidget* parentSeen = nullptr;
    // The answer is armed before Show, because Show does not return until the box is answered.
    AnswerNextBox(GetParam().click, &parentSeen);
    QtMessageBoxes boxes;
    const MsgResult result =
        boxes.Show({"question", "Clipvane", MsgIcon::Information, GetParam().buttons, MsgResult::Yes});
    EXPECT_EQ(result, GetParam().expected);
    // The box must have been parented to the active window.
    EXPECT_EQ(parentSeen, &owner);
}

INSTANTIATE_TEST_SUITE_P(Clicks, MessageBoxAnswer,
                         ::testing::Values(AnswerCase{"Ok", MsgButtons::Ok, QMessageBox::Ok, MsgResult::Ok},
                                           AnswerCase{"Yes", MsgButtons::YesNo, QMessageBox::Yes, MsgResult::Yes},
                                           AnswerCase{"No", MsgButtons::YesNo, QMessageBox::No, MsgResult::No}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
