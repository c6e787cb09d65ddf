// The job list beyond its buttons: tips for entries the column cuts off, and
// addresses or files dropped on the window.
#include "app/app_test_support.h"
#include "app/main_window.h"
#include "common/site_constants.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QMimeData>
#include <QRadioButton>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace clipvane::test {
namespace {

// --- Tips ---------------------------------------------------------------------------

class ListTipTest : public ::testing::Test, public MainWindowFixture {
protected:
    // Shows the window so that the list has a laid-out viewport and rows with sizes.
    void SetUp() override { window->show(); }
    // Hides any tip left showing, so it cannot leak into the next test.
    void TearDown() override { QToolTip::hideText(); }

    // The tip shown when the pointer rests on entry `row`.
    std::string tipOver(int row) {
        // Hidden first, so a visible tip afterwards can only come from this event.
        QToolTip::hideText();
        QWidget* viewport = window->lvMain->viewport();
        const QRect entry = window->lvMain->visualItemRect(window->lvMain->topLevelItem(row));
        // A long entry's rectangle can reach past the viewport, so x is clamped to the middle of
        // the viewport; y stays on the row's centre.
        const QPoint at(std::min(entry.center().x(), viewport->width() / 2), entry.center().y());
        // Sends the tooltip help event Qt sends when the pointer rests, with both local and global
        // positions.
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &help);
        // An empty string means no tip was shown.
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
    }
};

// Entries of 120 characters and a path with a 100-character folder are cut off by the column, so
// their tips show the whole text.
TEST_F(ListTipTest, CutOffEntryShowsItsWholeText) {
    const std::string longEntry = Watch(std::string(120, 'x'));
    const std::string longPath = "/home/me/" + std::string(100, 'v') + "/clip.flv";
    AddEntries({Watch("short"), longEntry, longPath});

    EXPECT_EQ(tipOver(1), longEntry);
    EXPECT_EQ(tipOver(2), longPath);
    // An entry shown whole keeps the list's own hint.
    EXPECT_EQ(tipOver(0), "Show popup menu on right click");
}

// --- Drops --------------------------------------------------------------------------

// Where a drop at `at` (window coordinates) lands: the deepest widget there
// that takes drops, as the desktop delivers it.
QWidget* DropTarget(QWidget* window, QPoint at) {
    // Falls back to the window when no child sits at the point.
    QWidget* w = window->childAt(at);
    if (w == nullptr)
        w = window;
    // Climbs parents until a widget takes drops; it stops at the window even when the window takes
    // none.
    while (w != nullptr && !w->acceptDrops() && !w->isWindow())
        w = w->parentWidget();
    return w;
}

struct DropCase {
    const char* name;
    int mode;
    // Entries listed before the drop; "<f>" is expanded as in entries.
    std::vector<std::string> listed;
    // Fills the drop's data; `folder` is a temporary folder holding a.flv,
    // b.flv and the folder "sub".
    std::function<void(QMimeData&, const std::string& folder)> fill;
    // Whether both the drag enter and the drop are accepted.
    bool accepted;
    // The list afterwards; "<f>" stands for the folder.
    std::vector<std::string> entries;
    // Selected row after the drop; -1 means no row is selected.
    int selected;
};

class DropTest : public ::testing::TestWithParam<DropCase>, public MainWindowFixture {
protected:
    // Creates two empty files and a subfolder, the only files the drop cases use besides a missing
    // one.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* name : {"a.flv", "b.flv"}) {
            QFile file(dir_.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QDir(dir_.path()).mkdir("sub"));
        window->show();
    }
    std::string folder() const { return dir_.path().toStdString(); }
    // Replaces only a leading "<f>", so "<f>/b.flv" becomes the temporary folder's path followed
    // by "/b.flv". Each text is copied, so the input stays unchanged.
    std::vector<std::string> expand(const std::vector<std::string>& texts) const {
        std::vector<std::string> out;
        for (std::string t : texts) {
            if (t.rfind("<f>", 0) == 0)
                t.replace(0, 3, folder());
            out.push_back(t);
        }
        return out;
    }
};

// Each case picks a mode, fills the list, then sends the drag enter and the drop that the desktop
// would send when something is dropped on the list.
TEST_P(DropTest, AddsAsPasteOrTheFileButtonWould) {
    const DropCase& c = GetParam();
    QRadioButton* modes[] = {window->rbDownload, window->rbDownloadConvert, window->rbConvert};
    modes[c.mode]->click();
    AddEntries(expand(c.listed));
    QMimeData data;
    c.fill(data, folder());
    ScriptedMessageBoxes boxes;

    // Dropped on the list, the drop reaches the window.
    const QPoint at = window->lvMain->geometry().center();
    QWidget* target = DropTarget(window.get(), at);
    // Nothing under the list takes drops, so the drop reaches the window itself.
    ASSERT_EQ(target, window.get());
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted);
    if (c.accepted) {
        // Of the offered copy, move and link actions, only copy is chosen.
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction) << "the pointer offers a copy, never a move";
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_EQ(drop.isAccepted(), c.accepted);

    EXPECT_EQ(Entries(), expand(c.entries));
    EXPECT_EQ(Selected(), c.selected);
    EXPECT_TRUE(boxes.shown.empty()) << "a drop never asks anything";
}

// Puts the text in as plain text.
void Text(QMimeData& data, const std::string& text) { data.setText(QString::fromStdString(text)); }

// Strings starting with "http" go in as web links; all others go in as local file links.
void Files(QMimeData& data, const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    for (const std::string& p : paths)
        urls.push_back(p.rfind("http", 0) == 0 ? QUrl(QString::fromStdString(p))
                                               : QUrl::fromLocalFile(QString::fromStdString(p)));
    data.setUrls(urls);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Drops, DropTest,
    ::testing::Values(
        DropCase{.name = "TextWithAddresses", .mode = 0, .listed = {Watch("old")},
                 .fill = [](QMimeData& d, const std::string&) {
                     // The second spelling of the listed address is not added, the line that is no
                     // address is skipped, and the repeated new address is added once and selected
                     // at row 1.
                     Text(d, Watch("OLD") + "\r\nnot an address\r\n" + Watch("new") +
                                 "\r\n" + Watch("new"));
                 },
                 .accepted = true, .entries = {Watch("old"), Watch("new")}, .selected = 1},
        DropCase{.name = "BrowserLinkWithoutText", .mode = 1, .listed = {},
                 .fill = [](QMimeData& d, const std::string&) { Files(d, {Watch("link")}); },
                 .accepted = true, .entries = {Watch("link")}, .selected = 0},
        DropCase{.name = "LinkTitleAsTextAndTheLink", .mode = 0, .listed = {},
                 .fill = [](QMimeData& d, const std::string&) {
                     // The title text is ignored and only the link is taken.
                     Text(d, "A clip's title");
                     Files(d, {Watch("titled")});
                 },
                 .accepted = true, .entries = {Watch("titled")}, .selected = 0},
        DropCase{.name = "TextWithoutAddress", .mode = 0, .listed = {Watch("old")},
                 .fill = [](QMimeData& d, const std::string&) { Text(d, "hello.com world"); },
                 .accepted = false, .entries = {Watch("old")}, .selected = -1},
        DropCase{.name = "OnlyListedAddresses", .mode = 0, .listed = {Watch("old")},
                 .fill = [](QMimeData& d, const std::string&) { Text(d, Watch("old")); },
                 .accepted = false, .entries = {Watch("old")}, .selected = -1},
        DropCase{.name = "StreamCacheText", .mode = 0, .listed = {},
                 .fill = [](QMimeData& d, const std::string&) {
                     // Text with a stream cache address is refused as a whole; the valid address
                     // after it is not added.
                     Text(d, std::string(StreamCacheHost) + "/x\n" + Watch("after"));
                 },
                 .accepted = false, .entries = {}, .selected = -1},
        DropCase{.name = "FilesInADownloadMode", .mode = 0, .listed = {},
                 .fill = [](QMimeData& d, const std::string& f) { Files(d, {f + "/a.flv"}); },
                 .accepted = false, .entries = {}, .selected = -1},
        DropCase{.name = "FilesInTheConvertMode", .mode = 2, .listed = {"<f>/A.FLV"},
                 .fill = [](QMimeData& d, const std::string& f) {
                     // A.FLV stops a.flv from being added; the subfolder, the web address and the
                     // missing file are skipped; b.flv is added once. In this mode nothing gets
                     // selected.
                     Files(d, {f + "/a.flv", f + "/sub", Watch("web"), f + "/b.flv",
                               f + "/b.flv", f + "/missing.flv"});
                 },
                 .accepted = true, .entries = {"<f>/A.FLV", "<f>/b.flv"}, .selected = -1},
        DropCase{.name = "OnlyListedFiles", .mode = 2, .listed = {"<f>/a.flv"},
                 .fill = [](QMimeData& d, const std::string& f) {
                     // Everything here is either listed already or not a file, so the drop is
                     // refused.
                     Files(d, {f + "/a.flv", f + "/sub"});
                 },
                 .accepted = false, .entries = {"<f>/a.flv"}, .selected = -1},
        DropCase{.name = "AddressInTheConvertMode", .mode = 2, .listed = {},
                 .fill = [](QMimeData& d, const std::string&) { Text(d, Watch("x")); },
                 .accepted = false, .entries = {}, .selected = -1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace clipvane::test
