// TfrmMain: the job list and how addresses enter and leave it (Paste, the
// clipboard watcher, the add-address dialog, Remove, Remove All).
#include "app/addurl_dialog.h"
#include "app/main_window.h"
#include "common/message_box.h"
#include "common/url_intake.h"

#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QList>
#include <QMenu>
#include <QMimeData>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <memory>

namespace clipvane {

namespace {

constexpr int kNarrowFrom = 6;   // entries from which the scroll bar needs room
constexpr int kWideColumn = 374; // up to five entries
constexpr int kNarrowColumn = 355;

// Appends all texts in one go, so that a huge clipboard costs one model
// notification instead of one per entry.
void appendEntries(QTreeWidget* list, const std::vector<std::string>& texts) {
    if (texts.empty())
        return;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& t : texts)
        items.append(new QTreeWidgetItem(QStringList{QString::fromStdString(t)}));
    list->addTopLevelItems(items);
}

// Selects entry `index`, or nothing when it is out of range.
void selectEntry(QTreeWidget* list, int index) {
    list->clearSelection();
    QTreeWidgetItem* item = list->topLevelItem(index);
    list->setCurrentItem(item);
    if (item) {
        item->setSelected(true);
        list->scrollToItem(item);
    }
}

void selectLastEntry(QTreeWidget* list) {
    if (list->topLevelItemCount() > 0)
        selectEntry(list, list->topLevelItemCount() - 1);
}

int selectedIndex(const QTreeWidget* list) {
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.first());
}

// The clipboard's text, if it holds any. Only the clipboard proper counts:
// the X11 primary selection changes with every mouse selection.
bool clipboardText(std::string& text) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return false;
    text = data->text().toStdString();
    return true;
}

} // namespace

FoldedEntrySet TfrmMain::ListedEntries() const {
    FoldedEntrySet set;
    const int n = lvMain->topLevelItemCount();
    for (int i = 0; i < n; ++i)
        set.Insert(lvMain->topLevelItem(i)->text(0).toStdString());
    return set;
}

std::vector<std::string> TfrmMain::ExtractNewUrls(const std::string& text) const {
    return clipvane::ExtractNewUrls(text, ListedEntries());
}

ClipboardIntake TfrmMain::ReadIntakeText(const std::string& text) const {
    return ReadClipboardText(text, ListedEntries());
}

void TfrmMain::AppendIntake(const ClipboardIntake& intake) {
    appendEntries(lvMain, intake.urls);
    selectLastEntry(lvMain);
    lvMainChange(this);
}

void TfrmMain::bPasteClick(QObject* /*Sender*/) {
    bool added = false;
    std::string text;
    if (clipboardText(text)) {
        // One page address on its own is taken too: pressing Paste for it is
        // deliberate, unlike the watcher seeing every copied link.
        const ClipboardIntake intake = ReadPastedText(text, ListedEntries());
        if (intake.streamCache)
            return;
        AppendIntake(intake);
        added = !intake.urls.empty();
    }
    if (added)
        return;

    if (!FDontAskAddUrl &&
        AskYesNo("There is no proper URL on the clipboard. Do you want to add URL manually?") != MsgResult::Yes)
        return;

    auto dialog = std::make_unique<TfrmAddurl>(this, FDontAskAddUrl);
    if (dialog->exec() == QDialog::Accepted) {
        const std::string url = dialog->Url();
        if (!ListedEntries().Contains(url))
            appendEntries(lvMain, {url});
        selectLastEntry(lvMain);
        lvMainChange(this);
    }
}

void TfrmMain::WMDrawClipboard() {
    // No viewer chain on this desktop: every window hears the clipboard
    // itself, so there is nobody to pass the notification on to.

    // The window's own switch and its own enabled state count, not the window's:
    // while a batch window is up the list still fills behind it.
    if (!cbAutoCopy->isChecked() || !cbAutoCopy->isEnabledTo(this))
        return;
    std::string text;
    if (!clipboardText(text))
        return;
    const ClipboardIntake intake = ReadIntakeText(text);
    if (intake.streamCache)
        return;
    AppendIntake(intake);
}

void TfrmMain::cbAutoCopyClick(QObject* /*Sender*/) { FAutoCopy = cbAutoCopy->isChecked(); }

void TfrmMain::bRemoveClick(QObject* /*Sender*/) {
    const int i = selectedIndex(lvMain);
    if (i < 0)
        return;
    const int n = lvMain->topLevelItemCount();
    const int next = i < n - 1 ? i : n - 2;
    delete lvMain->takeTopLevelItem(i);
    selectEntry(lvMain, next);
    lvMainChange(this);
}

void TfrmMain::miRemoveAllClick(QObject* /*Sender*/) {
    lvMain->clear();
    lvMainChange(this);
}

void TfrmMain::lvMainChange(QObject* /*Sender*/) {
    // A stretching last section would size the column to the view and
    // override the width chosen here.
    lvMain->header()->setStretchLastSection(false);
    lvMain->setColumnWidth(0, lvMain->topLevelItemCount() < kNarrowFrom ? kWideColumn : kNarrowColumn);
}

} // namespace clipvane
