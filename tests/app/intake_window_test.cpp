// The job list of the main window: the clipboard watcher, Paste with its
// question and dialog, Remove, Remove All and the column width, against the
// real clipboard of the (offscreen) desktop.
#include "app/addurl_dialog.h"
#include "app/app_test_support.h"
#include "app/main_window.h"
#include "common/site_constants.h"

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace clipvane::test {
namespace {

using Lines = std::vector<std::string>;

// Exact wording of the question Paste asks when it finds nothing it can add.
const std::string kQuestion = "There is no proper URL on the clipboard. Do you want to add URL manually?";

class WatcherTest : public ::testing::Test, public MainWindowFixture {};

// A row: entries already listed, text copied to the clipboard, the expected list afterwards and
// the selected row, -1 for none.
struct WatcherCase {
    const char* name;
    Lines listed;
    std::string copied;
    Lines expected;
    int selected;
};

std::ostream& operator<<(std::ostream& os, const WatcherCase& c) { return os << c.name; }

class WatcherTableTest : public ::testing::TestWithParam<WatcherCase>, public MainWindowFixture {};

// Any message box or add-URL dialog is captured, and the test expects none, since copying alone
// may only add entries and move the selection.
TEST_P(WatcherTableTest, CopyingFillsTheList) {
    const WatcherCase& c = GetParam();
    ShowWatching();
    AddEntries(c.listed);
    // The first entry is selected whenever the list is not empty, so a row that adds nothing can
    // show the selection stays at 0.
    if (!c.listed.empty())
        Select(0);
    ScriptedMessageBoxes boxes;
    DialogHand<TfrmAddurl> dialogs;
    Copy(c.copied);
    EXPECT_EQ(Entries(), c.expected);
    EXPECT_EQ(Selected(), c.selected);
    EXPECT_TRUE(boxes.shown.empty()) << "the watcher never asks";
    EXPECT_EQ(dialogs.openings(), 0) << "the watcher never opens the dialog";
}

// clang-format off
const WatcherCase kWatcherCases[] = {
    {.name = "SameAddressTwiceInOtherCase", .listed = {},
     .copied = Watch("abc") + "\nnot a video\n" + "HTTP://WWW.YOUTUBE.COM/WATCH?V=ABC", .expected = {Watch("abc")},
     .selected = 0},
    {.name = "CarriageReturnLineFeeds", .listed = {}, .copied = Watch("a") + "\r\n" + Watch("b") + "\r\n",
     .expected = {Watch("a"), Watch("b")}, .selected = 1},
    {.name = "TextTrimmedOnlyAsAWhole", .listed = {}, .copied = "  " + Watch("a") + "\n  " + Watch("b") + "  \n",
     .expected = {Watch("a"), "  " + Watch("b")}, .selected = 1},
    {.name = "AlreadyListedSelectsTheLastEntry", .listed = {Watch("a"), Watch("b")}, .copied = Watch("A"),
     .expected = {Watch("a"), Watch("b")}, .selected = 1},
    {.name = "StreamCachePrefixInAnyCase", .listed = {Watch("x")},
     .copied = "HTTP://V1.LSCACHE3.C.YOUTUBE.COM/videoplayback?id=1\n" + Watch("a"), .expected = {Watch("x")},
     .selected = 0},
    {.name = "NoDotComAddsNothing", .listed = {}, .copied = "just words\nhttp://example.org/watch", .expected = {},
     .selected = -1},
    {.name = "AppendsAfterExistingEntries", .listed = {Watch("a")}, .copied = Watch("b") + "\n" + Watch("c"),
     .expected = {Watch("a"), Watch("b"), Watch("c")}, .selected = 2},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Clipboard, WatcherTableTest, ::testing::ValuesIn(kWatcherCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The default window is destroyed first so only the fresh one watches; text copied before it
// existed must not be taken, while the next copy is.
TEST_F(WatcherTest, TextOnTheClipboardAtStartUpIsNeverTaken) {
    window.reset();
    Copy(Watch("before"));
    MainWindowFixture fresh; // created and shown with the watcher on, the text already there
    fresh.ShowWatching();
    EXPECT_TRUE(fresh.window->cbAutoCopy->isChecked());
    EXPECT_TRUE(fresh.Entries().empty());
    Copy(Watch("after"));
    EXPECT_EQ(fresh.Entries(), Lines{Watch("after")});
}

// Unchecking the box stops the watcher, and in convert mode the box is disabled but still checked
// and nothing is taken, so being checked alone is not enough; download mode brings watching back.
TEST_F(WatcherTest, SwitchedOffOrDisabledAddsNothing) {
    ShowWatching();
    window->cbAutoCopy->setChecked(false);
    Copy(Watch("off"));
    EXPECT_TRUE(Entries().empty());

    // The convert mode disables the box but leaves it checked.
    window->cbAutoCopy->setChecked(true);
    window->rbConvert->setChecked(true);
    window->rbConvertClick(window->rbConvert);
    ASSERT_FALSE(window->cbAutoCopy->isEnabled());
    ASSERT_TRUE(window->cbAutoCopy->isChecked());
    Copy(Watch("convert"));
    EXPECT_TRUE(Entries().empty());

    window->rbDownload->setChecked(true);
    window->rbDownloadClick(window->rbDownload);
    Copy(Watch("download"));
    EXPECT_EQ(Entries(), Lines{Watch("download")});
}

// A disabled window must still take copied addresses.
TEST_F(WatcherTest, KeepsFillingWhileTheWindowIsDisabledBehindABatch) {
    ShowWatching();
    window->setEnabled(false);
    Copy(Watch("behind"));
    window->setEnabled(true);
    EXPECT_EQ(Entries(), Lines{Watch("behind")});
}

// FAutoCopy and the box both start false; each real click must copy the box's new state into
// FAutoCopy, first true, then false.
TEST_F(WatcherTest, ClickOnTheBoxCopiesItsStateIntoTheField) {
    window->show();
    window->FAutoCopy = false;
    window->cbAutoCopy->setChecked(false);
    QTest::mouseClick(window->cbAutoCopy, Qt::LeftButton, Qt::NoModifier, QPoint(6, window->cbAutoCopy->height() / 2));
    EXPECT_TRUE(window->cbAutoCopy->isChecked());
    EXPECT_TRUE(window->FAutoCopy);
    QTest::mouseClick(window->cbAutoCopy, Qt::LeftButton, Qt::NoModifier, QPoint(6, window->cbAutoCopy->height() / 2));
    EXPECT_FALSE(window->FAutoCopy);
}

// Neither an image nor mime data with only HTML may add an entry, even though the HTML holds an
// address.
TEST_F(WatcherTest, NonTextClipboardIsIgnored) {
    ShowWatching();
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
    QCoreApplication::processEvents();
    // setMimeData hands the object to the clipboard, which then owns it, so it is not deleted
    // here.
    auto* html = new QMimeData;
    html->setHtml(QStringLiteral("<a href=\"") + QString::fromStdString(Watch("h")) + QStringLiteral("\">x</a>"));
    QGuiApplication::clipboard()->setMimeData(html, QClipboard::Clipboard);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Entries().empty());
}

// A 10 MiB text with a control byte every 97 characters adds nothing; 100,000 numbered addresses
// plus one with a 1 MiB tail add 100,001 entries, none cut short.
TEST_F(WatcherTest, BigAndBinaryClipboardsAreTakenWhole) {
    ShowWatching();
    std::string binary(10 * 1024 * 1024, 'x');
    for (std::size_t i = 0; i < binary.size(); i += 97)
        binary[i] = static_cast<char>(i % 32); // NULs and other controls, some line feeds
    Copy(binary);
    EXPECT_TRUE(Entries().empty());

    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += Watch(std::to_string(i)) + "\n";
    many += Watch(std::string(1024 * 1024, 'L'));
    Copy(many);
    ASSERT_EQ(Entries().size(), 100001u);
    // The last entry keeps all 1,048,576 characters of its tail.
    EXPECT_EQ(Entries().back().size(), Watch("").size() + 1024 * 1024);
    EXPECT_EQ(Selected(), 100000);
    // With more than five entries the column is expected at 355.
    EXPECT_EQ(window->lvMain->columnWidth(0), 355);
}

// --- Paste ---------------------------------------------------------------

struct PasteCase {
    const char* name;
    Lines listed;
    std::string clipboard; // empty: the clipboard holds nothing
    bool dontAsk;
    MsgResult answer;  // to the question, if asked
    const char* typed; // into the dialog, null: cancel it
    // Whether the question box is expected to appear.
    bool asked;
    // How many times the add-URL dialog is expected to open.
    int dialogs;
    Lines expected;
    int selected;
};

std::ostream& operator<<(std::ostream& os, const PasteCase& c) { return os << c.name; }

class PasteTest : public ::testing::TestWithParam<PasteCase>, public MainWindowFixture {};

TEST_P(PasteTest, ClickOnPaste) {
    const PasteCase& c = GetParam();
    window->show();
    // The watcher is off so that Copy below does not fill the list before Paste is clicked.
    window->cbAutoCopy->setChecked(false); // only Paste takes from the clipboard here
    AddEntries(c.listed);
    if (!c.listed.empty())
        Select(0);
    if (!c.clipboard.empty())
        Copy(c.clipboard);
    // When set, the rows expect no question and the dialog to open straight away.
    window->FDontAskAddUrl = c.dontAsk;

    ScriptedMessageBoxes boxes;
    boxes.Answer(c.answer);
    // A null typed value clicks Cancel; otherwise the text is set and OK clicked.
    DialogHand<TfrmAddurl> dialogs([&](TfrmAddurl* d) {
        if (!c.typed) {
            QTest::mouseClick(d->bCancel, Qt::LeftButton);
            return;
        }
        d->eUrl->setText(QString::fromStdString(c.typed));
        QTest::mouseClick(d->bOK, Qt::LeftButton);
    });
    QTest::mouseClick(window->bPaste, Qt::LeftButton);

    // When asked, exactly one information box with Yes and No buttons, Yes as default, carrying
    // the fixed question.
    if (c.asked) {
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, kQuestion);
        EXPECT_EQ(boxes.shown[0].caption, "Clipvane");
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Information);
        EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::YesNo);
        EXPECT_EQ(boxes.shown[0].defaultButton, MsgResult::Yes);
    } else {
        EXPECT_TRUE(boxes.shown.empty());
    }
    EXPECT_EQ(dialogs.openings(), c.dialogs);
    // For a stream cache line the list and the selection stay as they were; for a listed address
    // the last entry is selected before the question.
    EXPECT_EQ(Entries(), c.expected);
    EXPECT_EQ(Selected(), c.selected);
}

// clang-format off
const PasteCase kPasteCases[] = {
    {.name = "NewAddressesAdded", .listed = {Watch("a")}, .clipboard = Watch("b") + "\r\n" + Watch("c"),
     .dontAsk = false, .answer = MsgResult::Yes, .typed = nullptr, .asked = false, .dialogs = 0,
     .expected = {Watch("a"), Watch("b"), Watch("c")}, .selected = 2},
    {.name = "ListedAddressAsksAndNoStops", .listed = {Watch("a")}, .clipboard = Watch("A"), .dontAsk = false,
     .answer = MsgResult::No, .typed = nullptr, .asked = true, .dialogs = 0, .expected = {Watch("a")}, .selected = 0},
    {.name = "ListedAddressSelectsTheLastEntryBeforeAsking", .listed = {Watch("a"), Watch("b")},
     .clipboard = Watch("a"), .dontAsk = false, .answer = MsgResult::No, .typed = nullptr, .asked = true, .dialogs = 0,
     .expected = {Watch("a"), Watch("b")}, .selected = 1},
    {.name = "ListedAddressAsksAndYesOpensTheDialog", .listed = {Watch("a")}, .clipboard = Watch("a"), .dontAsk = false,
     .answer = MsgResult::Yes, .typed = "http://youtube.com/watch?v=t", .asked = true, .dialogs = 1,
     .expected = {Watch("a"), "http://youtube.com/watch?v=t"}, .selected = 1},
    {.name = "EmptyClipboardAsks", .listed = {}, .clipboard = "", .dontAsk = false, .answer = MsgResult::Yes,
     .typed = "http://youtube.com/watch?v=t", .asked = true, .dialogs = 1, .expected = {"http://youtube.com/watch?v=t"},
     .selected = 0},
    {.name = "NoVideoAddressAsks", .listed = {}, .clipboard = "hello.com", .dontAsk = false, .answer = MsgResult::No,
     .typed = nullptr, .asked = true, .dialogs = 0, .expected = {}, .selected = -1},
    {.name = "DontAskOpensTheDialogAtOnce", .listed = {}, .clipboard = "nothing", .dontAsk = true,
     .answer = MsgResult::No, .typed = "http://youtube.com/watch?v=t", .asked = false, .dialogs = 1,
     .expected = {"http://youtube.com/watch?v=t"}, .selected = 0},
    {.name = "StreamCacheStopsSilentlyAndKeepsTheSelection", .listed = {Watch("a"), Watch("b")},
     .clipboard = "  http://v1.LSCACHE2.c.youtube.com/videoplayback\n" + Watch("c"), .dontAsk = false,
     .answer = MsgResult::Yes, .typed = nullptr, .asked = false, .dialogs = 0, .expected = {Watch("a"), Watch("b")},
     .selected = 0},
    {.name = "DialogTypedListedAddressAddsNothing", .listed = {Watch("a"), Watch("b")}, .clipboard = "",
     .dontAsk = true, .answer = MsgResult::Yes, .typed = "HTTP://WWW.YOUTUBE.COM/WATCH?V=A", .asked = false,
     .dialogs = 1, .expected = {Watch("a"), Watch("b")}, .selected = 1},
    {.name = "DialogKeepsLeadingBlanks", .listed = {}, .clipboard = "", .dontAsk = true, .answer = MsgResult::Yes,
     .typed = "   http://youtube.com/watch?v=sp", .asked = false, .dialogs = 1,
     .expected = {"   http://youtube.com/watch?v=sp"}, .selected = 0},
    {.name = "DialogCancelledAddsNothing", .listed = {Watch("a")}, .clipboard = "", .dontAsk = true,
     .answer = MsgResult::Yes, .typed = nullptr, .asked = false, .dialogs = 1, .expected = {Watch("a")}, .selected = 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Paste, PasteTest, ::testing::ValuesIn(kPasteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The list menu's paste action behaves like the button: a new address on the clipboard is added
// without any question.
TEST(PasteMenuTest, ListMenuEntryPastesToo) {
    MainWindowFixture f;
    f.window->show();
    f.window->cbAutoCopy->setChecked(false);
    MainWindowFixture::Copy(Watch("menu"));
    ScriptedMessageBoxes boxes;
    f.window->miPaste->trigger();
    EXPECT_EQ(f.Entries(), Lines{Watch("menu")});
    EXPECT_TRUE(boxes.shown.empty());
}

// An image on the clipboard counts as nothing usable, so the question is asked; answering No opens
// no dialog and adds nothing.
TEST(PasteMenuTest, PictureOnTheClipboardCountsAsNothingUsable) {
    MainWindowFixture f;
    f.window->show();
    f.window->cbAutoCopy->setChecked(false);
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
    ScriptedMessageBoxes boxes;
    boxes.Answer(MsgResult::No);
    DialogHand<TfrmAddurl> dialogs;
    QTest::mouseClick(f.window->bPaste, Qt::LeftButton);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, kQuestion);
    EXPECT_EQ(dialogs.openings(), 0);
    EXPECT_TRUE(f.Entries().empty());
}

// Checks captions and tooltips word for word, and that the list has one column, a hidden header
// and single selection.
TEST(IntakeTextsTest, HintsAndCaptionsOfTheIntakeControls) {
    MainWindowFixture f;
    EXPECT_EQ(f.window->bPaste->text(), "Paste");
    EXPECT_EQ(f.window->bPaste->toolTip().toStdString(),
              "The address must be included 'http://www.youtube.com/watch?v='. Othwise the "
              "software will consider "
              "as the wrong address and don't paste.");
    EXPECT_EQ(f.window->bRemove->text(), "Remove");
    EXPECT_EQ(f.window->bRemove->toolTip(), "Remove the selected item");
    EXPECT_EQ(f.window->cbAutoCopy->text(), "Enable auto copy from clipboard");
    EXPECT_EQ(f.window->lvMain->toolTip(), "Show popup menu on right click");
    EXPECT_EQ(f.window->lvMain->columnCount(), 1);
    EXPECT_TRUE(f.window->lvMain->isHeaderHidden());
    EXPECT_EQ(f.window->lvMain->selectionMode(), QAbstractItemView::SingleSelection);
}

// --- Remove, Remove All and the column width ------------------------------

struct RemoveCase {
    const char* name;
    int count;
    // Negative means the selection is cleared before Remove.
    int selected; // -1: none
    Lines expected;
    // The row expected selected after Remove, -1 for none.
    int selectedAfter;
};

std::ostream& operator<<(std::ostream& os, const RemoveCase& c) { return os << c.name; }

class RemoveTest : public ::testing::TestWithParam<RemoveCase>, public MainWindowFixture {};

// Builds n distinct addresses numbered from 0, e.g. n = 3 gives addresses 0, 1 and 2.
Lines firstEntries(int n) {
    Lines out;
    for (int i = 0; i < n; ++i)
        out.push_back(Watch(std::to_string(i)));
    return out;
}

// After Remove the entry that takes the removed row's place is selected: removing row 1 of 3
// selects the old row 2, now at 1; removing the last selects the new last.
TEST_P(RemoveTest, SelectsTheEntryThatTakesThePlace) {
    const RemoveCase& c = GetParam();
    window->show();
    AddEntries(firstEntries(c.count));
    // With nothing selected, Remove must leave the list unchanged.
    if (c.selected >= 0)
        Select(c.selected);
    else
        window->lvMain->clearSelection();
    QTest::mouseClick(window->bRemove, Qt::LeftButton);
    EXPECT_EQ(Entries(), c.expected);
    EXPECT_EQ(Selected(), c.selectedAfter);
}

INSTANTIATE_TEST_SUITE_P(Remove, RemoveTest,
                         ::testing::Values(RemoveCase{"LastOfFiveSelectsNewLast", 5, 4, firstEntries(4), 3},
                                           RemoveCase{"MiddleSelectsTheOneMovedUp", 3, 1, {Watch("0"), Watch("2")}, 1},
                                           RemoveCase{"FirstSelectsTheNewFirst", 3, 0, {Watch("1"), Watch("2")}, 0},
                                           RemoveCase{"OnlyEntryLeavesNoSelection", 1, 0, {}, -1},
                                           RemoveCase{"NothingSelectedDoesNothing", 3, -1, firstEntries(3), -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Removing row 6 of 7 leaves six entries with row 5 selected; Remove All then empties the list
// without a question and the column goes back to 374.
TEST(RemoveMenuTest, RemoveItemAndRemoveAllFromTheListMenu) {
    MainWindowFixture f;
    f.window->show();
    f.AddEntries(firstEntries(7));
    f.Select(6);
    ScriptedMessageBoxes boxes;
    f.window->miRemoveItem->trigger();
    EXPECT_EQ(f.Entries(), firstEntries(6));
    EXPECT_EQ(f.Selected(), 5);
    f.window->miRemoveAll->trigger();
    EXPECT_TRUE(f.Entries().empty());
    EXPECT_EQ(f.Selected(), -1);
    EXPECT_TRUE(boxes.shown.empty()) << "Remove All asks nothing";
    EXPECT_EQ(f.window->lvMain->columnWidth(0), 374);
}

// Five copied addresses keep the column at 374, the sixth narrows it to 355, and removing one to
// return to five widens it to 374 again.
TEST(ColumnWidthTest, NarrowsAtTheSixthEntryAndWidensAtFive) {
    MainWindowFixture f;
    f.ShowWatching();
    for (int i = 0; i < 5; ++i)
        MainWindowFixture::Copy(Watch(std::to_string(i)));
    ASSERT_EQ(f.Entries().size(), 5u);
    EXPECT_EQ(f.window->lvMain->columnWidth(0), 374);
    MainWindowFixture::Copy(Watch("sixth"));
    ASSERT_EQ(f.Entries().size(), 6u);
    EXPECT_EQ(f.window->lvMain->columnWidth(0), 355);
    f.Select(2);
    QTest::mouseClick(f.window->bRemove, Qt::LeftButton);
    EXPECT_EQ(f.window->lvMain->columnWidth(0), 374);
}

} // namespace
} // namespace clipvane::test
