// The main window's life: layout and captions, what FormShow applies for each
// stored mode and quality, the format list, bring-forward and Exit.
#include "app/app_test_support.h"

#include "platform/single_instance.h"
#include "platform/window_message.h"
#include "ui/shift_image.h"
#include "ui/url_label.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTreeWidget>

namespace clipvane::test {
namespace {

using MainWindowLayout = WindowLifecycleFixture;

TEST_F(MainWindowLayout, CaptionSizeAndBorder) {
    TfrmMain& w = Open();
    EXPECT_EQ(w.windowTitle(), "Clipvane 2.8");
    EXPECT_EQ(w.size(), QSize(486, 427));
    // Equal minimum and maximum sizes are what make the window fixed-size.
    EXPECT_EQ(w.minimumSize(), w.maximumSize()); // fixed size
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    // The global frmMain points at the window that is open.
    EXPECT_EQ(frmMain, &w);
    // The convert process already exists once the window is open.
    EXPECT_NE(w.ConvertProcess(), nullptr);
}

TEST_F(MainWindowLayout, ButtonsCarryTheirCaptionsAndHints) {
    TfrmMain& w = Open();
    struct Row {
        QPushButton* button;
        const char* caption;
        const char* hint;
    };
    // clang-format off
    const Row rows[] = {
        {.button = w.bPaste, .caption = "Paste",
         .hint = "The address must be included 'http://www.youtube.com/watch?v='. Othwise the software "
                 "will consider as the wrong address and don't paste."},
        {.button = w.bSelectFile, .caption = "Browser...", .hint = "Select local video file"},
        {.button = w.bRemove, .caption = "Remove", .hint = "Remove the selected item"},
        {.button = w.bBrowser, .caption = "Browser...", .hint = "Set your default output folder"},
        {.button = w.bStart, .caption = "Start...", .hint = ""},
        {.button = w.bShowFiles, .caption = "Show Files...", .hint = ""},
        {.button = w.bExit, .caption = "Exit", .hint = ""},
    };
    // clang-format on
    for (const Row& r : rows) {
        EXPECT_EQ(r.button->text().toStdString(), r.caption);
        // Hints are compared verbatim, spelling included, and an empty expected hint means no
        // tooltip at all.
        EXPECT_EQ(r.button->toolTip().toStdString(), r.hint) << r.caption;
    }
}

TEST_F(MainWindowLayout, LabelsChecksAndRadioButtons) {
    TfrmMain& w = Open();
    EXPECT_EQ(w.lTitle->text(), "Clipvane");
    EXPECT_EQ(w.lTitleHint->text(), "Download and convert videos from YouTube");
    EXPECT_EQ(w.lUpdate->text(), "Check for updates...");
    EXPECT_EQ(w.lUpdate->URL().toStdString().rfind("http://", 0), 0u);
    EXPECT_EQ(w.lUpdate->FontColor(), QColor(Qt::white));
    EXPECT_EQ(w.lUrlEnd->text(), ")");
    EXPECT_TRUE(w.lUrl->text().startsWith("http://www.youtube.com/watch?v="));
    EXPECT_EQ(w.cbAutoCopy->text(), "Enable auto copy from clipboard");
    EXPECT_EQ(w.lOutputFolder->text(), "Output Folder:");
    EXPECT_EQ(w.lConvertTo->text(), "Convert to:");
    EXPECT_EQ(w.rbDownload->text(), "Download video from YouTube");
    EXPECT_EQ(w.rbDownloadConvert->text(), "Download and convert video from YouTube");
    EXPECT_EQ(w.rbConvert->text(), "Convert video from local FLV file");
    EXPECT_EQ(w.lbEAddress->text(), "Advanced");
    EXPECT_TRUE(w.lbEAddress->font().bold());
    EXPECT_TRUE(w.lbEAddress->font().underline());
    EXPECT_EQ(w.lbEAddress->toolTip(), "Click to popup the menu");
    EXPECT_EQ(w.ShiftImage1->toolTip(), "Click to popup the menu");
    EXPECT_FALSE(w.ShiftImage1->NoFocusedPicture().isNull());
    EXPECT_FALSE(w.ShiftImage1->FocusedPicture().isNull());
    EXPECT_EQ(w.lvMain->toolTip(), "Show popup menu on right click");
    // The list is one column with its header hidden, allows a single selection, and cannot be
    // edited in place.
    EXPECT_EQ(w.lvMain->columnCount(), 1);
    EXPECT_TRUE(w.lvMain->isHeaderHidden());
    EXPECT_EQ(w.lvMain->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(w.lvMain->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The three modes form one group: checking one unchecks the others.
    w.rbConvert->click();
    EXPECT_FALSE(w.rbDownload->isChecked());
    EXPECT_FALSE(w.rbDownloadConvert->isChecked());
}

TEST_F(MainWindowLayout, PicturesAndBannerAfterShow) {
    TfrmMain& w = Open();
    // The banner spans the full 486-pixel width of the window at the top.
    EXPECT_EQ(w.imgTitle->geometry(), QRect(0, 0, 486, 50));
    ASSERT_FALSE(w.imgTitle->pixmap().isNull());
    EXPECT_FALSE(w.Image1->pixmap().isNull());
    EXPECT_FALSE(w.iUpdate->pixmap().isNull());
    // The update link ends 10 pixels from the right edge, and its icon sits 20 pixels to its left.
    EXPECT_EQ(w.lUpdate->x() + w.lUpdate->width(), 486 - 10);
    EXPECT_EQ(w.iUpdate->x(), w.lUpdate->x() - 20);
    EXPECT_EQ(w.pLine->x(), 0);
    // bSelectFile shares bPaste's position. The modes below show only one of the two at a time:
    // Convert shows select-file, and the other modes show paste.
    EXPECT_EQ(w.bSelectFile->pos(), w.bPaste->pos());
}

TEST_F(MainWindowLayout, MenusHoldTheirItemsInOrder) {
    TfrmMain& w = Open();
    QStringList window;
    // Separators are recorded as "-" so their positions are part of the expected list.
    for (QAction* a : w.PopupMenu1->actions())
        window << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(window, QStringList({"&Home Page", "-", "Youtube Download Quality", "-", "&Set YouTube Account", "-",
                                   "&About..."}));
    // The account item is in the menu but hidden.
    EXPECT_FALSE(w.miSetYouTubeaccount->isVisible());
    QStringList quality;
    // Each quality item's data holds its tag, and text and tag are compared together. For example,
    // "HD 720p=2" is the item that Quality=2 selects.
    for (QAction* a : w.miQuality->actions())
        quality << a->text() + "=" + QString::number(a->data().toInt());
    EXPECT_EQ(quality, QStringList({"Normal=0", "HQ=1", "HD 720p=2", "HD 1080p=3", "Best Available=4"}));
    QStringList list;
    for (QAction* a : w.PopupMenu2->actions())
        list << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(list,
              QStringList({"&Paste from Clipboard or Add URL", "&Browser", "-", "&Remove Item", "-", "Remove &All"}));
}

// --- FormShow for each stored mode --------------------------------------------

struct ModeCase {
    const char* name;
    const char* stored;
    // A pointer to member naming the radio button that should end up checked.
    QRadioButton* TfrmMain::*checked;
    bool convertEnabled;
    bool pasteVisible;
    bool selectFileVisible;
    bool autoCopyEnabled;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ModeCase& row, std::ostream* os) { *os << row.name; }

class FormShowMode : public WindowLifecycleFixture, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FormShowMode, AppliesTheStoredMode) {
    const ModeCase& c = GetParam();
    WriteSettings(std::string("[Options]\nRadioButton=") + c.stored + "\n");
    TfrmMain& w = Open();
    // w.*c.checked applies the member pointer to this window.
    EXPECT_TRUE((w.*c.checked)->isChecked());
    // The bools add as 0 or 1, so a sum of 1 means exactly one mode is checked.
    int checkedCount = w.rbDownload->isChecked() + w.rbDownloadConvert->isChecked() + w.rbConvert->isChecked();
    EXPECT_EQ(checkedCount, 1);
    EXPECT_EQ(w.cbFormat->isEnabled(), c.convertEnabled);
    EXPECT_EQ(w.lConvertTo->isEnabled(), c.convertEnabled);
    EXPECT_EQ(w.bPaste->isVisible(), c.pasteVisible);
    EXPECT_EQ(w.bSelectFile->isVisible(), c.selectFileVisible);
    EXPECT_EQ(w.cbAutoCopy->isEnabled(), c.autoCopyEnabled);
    // The list menu's paste and browse items follow the visibility of the matching buttons.
    EXPECT_EQ(w.miPaste->isVisible(), c.pasteVisible);
    EXPECT_EQ(w.miBrowser->isVisible(), c.selectFileVisible);
}

// "two" ends like Download, with the format list disabled, because a non-numeric value loads as
// the default 0 and its handler runs. "7" and "-1" leave the list enabled.
INSTANTIATE_TEST_SUITE_P(
    StoredModes, FormShowMode,
    ::testing::Values(ModeCase{"Download", "0", &TfrmMain::rbDownload, false, true, false, true},
                      ModeCase{"DownloadConvert", "1", &TfrmMain::rbDownloadConvert, true, true, false, true},
                      ModeCase{"Convert", "2", &TfrmMain::rbConvert, true, false, true, false},
                      // Unknown values run no handler: the designed state stays.
                      ModeCase{"UnknownSeven", "7", &TfrmMain::rbDownload, true, true, false, true},
                      ModeCase{"Negative", "-1", &TfrmMain::rbDownload, true, true, false, true},
                      ModeCase{"NotANumber", "two", &TfrmMain::rbDownload, false, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Quality check marks ---------------------------------------------------------

struct QualityCase {
    const char* name;
    // With nullptr, no file is written, so the window starts without settings.
    const char* stored; // nullptr: no key
    int checkedTag;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const QualityCase& row, std::ostream* os) { *os << row.name; }

// Any stored value outside 0 to 4, or text, must leave only Normal (tag 0) checked.
class QualityMarks : public WindowLifecycleFixture, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(QualityMarks, ExactlyTheStoredItemIsChecked) {
    if (GetParam().stored)
        WriteSettings(std::string("[Options]\nQuality=") + GetParam().stored + "\n");
    TfrmMain& w = Open();
    // NumberOf turns the loaded quality into its menu tag for the comparison.
    EXPECT_EQ(NumberOf(w.FQuality), GetParam().checkedTag);
    // Every item is checked against the tag, so a second check mark fails the test.
    for (QAction* item : w.QualityItems())
        EXPECT_EQ(item->isChecked(), item->data().toInt() == GetParam().checkedTag) << item->text().toStdString();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Stored, QualityMarks,
                         ::testing::Values(
                             QualityCase{.name = "Missing", .stored = nullptr, .checkedTag = 0},
                             QualityCase{.name = "Normal", .stored = "0", .checkedTag = 0},
                             QualityCase{.name = "HQ", .stored = "1", .checkedTag = 1},
                             QualityCase{.name = "HD720", .stored = "2", .checkedTag = 2},
                             QualityCase{.name = "HD1080", .stored = "3", .checkedTag = 3},
                             QualityCase{.name = "Best", .stored = "4", .checkedTag = 4},
                             QualityCase{.name = "AboveRange", .stored = "9", .checkedTag = 0},
                             QualityCase{.name = "BelowRange", .stored = "-1", .checkedTag = 0},
                             QualityCase{.name = "Text", .stored = "high", .checkedTag = 0}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- The format list and its presets ------------------------------------------------

struct FormatCase {
    const char* name;
    int index;
    const char* extension;
    // Only the start of the argument string is compared.
    const char* argumentsStart;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const FormatCase& row, std::ostream* os) { *os << row.name; }

class FormatList : public WindowLifecycleFixture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatList, SelectedItemGivesArgumentsAndExtension) {
    TfrmMain& w = Open();
    // Eleven formats means valid indices 0 to 10, so the stored ConvertFormat=11 in the settings
    // tests is the first index past the list.
    ASSERT_EQ(w.cbFormat->count(), 11);
    // Index -1 clears the selection.
    w.cbFormat->setCurrentIndex(GetParam().index);
    EXPECT_EQ(w.GetFormatExtension(), GetParam().extension);
    const std::string args = w.GetFormatArguments();
    EXPECT_EQ(args.rfind(GetParam().argumentsStart, 0), 0u) << args;
    // The arguments are empty exactly when no item is selected.
    EXPECT_EQ(args.empty(), GetParam().index < 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Items, FormatList,
    ::testing::Values(
        FormatCase{.name = "Ipod", .index = 0, .extension = ".mov",
                   .argumentsStart = "-s 320x240 -qscale 15 -r 20 -b 500k "},
        FormatCase{.name = "Iphone", .index = 1, .extension = ".mp4", .argumentsStart = "-vcodec mpeg4 "},
        FormatCase{.name = "Psp", .index = 2, .extension = ".mp4", .argumentsStart = "-f psp "},
        FormatCase{.name = "CellPhone", .index = 3, .extension = ".3gp", .argumentsStart = "-vcodec h263 "},
        FormatCase{.name = "Wmv", .index = 4, .extension = ".wmv", .argumentsStart = "-s 320x240 -qscale 15 -b 50k "},
        FormatCase{.name = "Xvid", .index = 5, .extension = ".avi", .argumentsStart = "-vcodec libxvid "},
        FormatCase{.name = "Mpeg4Avi", .index = 6, .extension = ".avi",
                   .argumentsStart = "-vcodec mpeg4 -qscale 15 -s 320x240 -ac 2 "},
        FormatCase{.name = "Mp3", .index = 7, .extension = ".mp3", .argumentsStart = "-ar 44100 -ab 128k -ac 2 "},
        FormatCase{.name = "Wav", .index = 8, .extension = ".wav", .argumentsStart = "-ar 44100 -ab 128k -ac 2 "},
        FormatCase{.name = "Mpg", .index = 9, .extension = ".mpg", .argumentsStart = "-ab 64k "},
        FormatCase{.name = "Wma", .index = 10, .extension = ".wma", .argumentsStart = "-ar 44100 -ab 128k -ac 2 -vn "},
        FormatCase{.name = "NoSelection", .index = -1, .extension = "", .argumentsStart = ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(MainWindowLayout, FormatListIsADropDownWithItemZeroByDesign) {
    TfrmMain& w = Open();
    EXPECT_FALSE(w.cbFormat->isEditable());
    EXPECT_EQ(w.cbFormat->currentIndex(), 0);
    // Item 0 is the designed default that a fresh window shows.
    EXPECT_EQ(w.cbFormat->itemText(0), "Ipod Video (Apple QuickTime MOV)");
    EXPECT_EQ(w.cbFormat->itemText(10), "Windows Media Audio (WMA)");
}

// --- Bring forward, Exit, clipboard at start-up ---------------------------------------

TEST_F(MainWindowLayout, BringForwardRestoresAMinimisedWindow) {
    TfrmMain& w = Open();
    QSignalSpy forward(&w, &TfrmMain::broughtForward);
    w.eOutputFolder->setText("typed meanwhile");
    // The window is both minimised and hidden, so bring-forward has to undo both states.
    w.showMinimized();
    w.hide();
    PostWindowMessage(&w, WM_BRING_FORWARD);
    // The posted message is delivered only when the event loop runs.
    QCoreApplication::processEvents();
    EXPECT_EQ(forward.count(), 1);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.windowState() & Qt::WindowMinimized);
    EXPECT_EQ(w.eOutputFolder->text(), "typed meanwhile"); // the settings are not applied twice
}

// This goes through a real socket in the temporary folder, so the window is reached by way of
// SingleInstance's receiver.
TEST_F(MainWindowLayout, SecondStartOverTheSocketReachesTheWindow) {
    TfrmMain& w = Open();
    QSignalSpy forward(&w, &TfrmMain::broughtForward);
    const std::string socket = dir_.filePath("instance").toStdString();
    SingleInstance instance;
    instance.SetReceiver(&w);
    // Without a listener, the send below has no one to reach.
    ASSERT_EQ(instance.Listen(socket), SingleInstance::ListenResult::Listening);
    ASSERT_TRUE(SendToRunningInstance(socket));
    // The wait of up to ten seconds runs the event loop so the connection can be accepted and
    // passed on.
    EXPECT_TRUE(forward.wait(10000));
}

TEST_F(MainWindowLayout, ExitClosesAndSavesWithoutAnyMessage) {
    TfrmMain& w = Open();
    w.bExit->click();
    EXPECT_FALSE(w.isVisible());
    // The "<missing>" marker would mean Exit closed without saving.
    EXPECT_NE(ReadSettings(), "<missing>");
    // The convert process is released once the window closes.
    EXPECT_EQ(w.ConvertProcess(), nullptr);
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(MainWindowLayout, ClipboardTextAtStartUpStaysOut) {
    WriteSettings("[Copy]\nEnable=1\n");
    QApplication::clipboard()->setText("http://www.youtube.com/watch?v=abcdefghijk");
    // Events are processed before Open so the first clipboard change is handled before the window
    // exists.
    QCoreApplication::processEvents();
    TfrmMain& w = Open();
    // Events left pending at start-up are delivered to the window before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.cbAutoCopy->isChecked());
    // Text already on the clipboard at start-up is not added.
    EXPECT_EQ(w.lvMain->topLevelItemCount(), 0);
    // The next change is the first one the watcher sees.
    QApplication::clipboard()->setText("http://www.youtube.com/watch?v=bcdefghijkl");
    QCoreApplication::processEvents();
    // The list must have exactly one item, so the new URL is added once and the start-up text
    // still stays out.
    ASSERT_EQ(w.lvMain->topLevelItemCount(), 1);
    EXPECT_EQ(w.lvMain->topLevelItem(0)->text(0), "http://www.youtube.com/watch?v=bcdefghijkl");
}

} // namespace
} // namespace clipvane::test
