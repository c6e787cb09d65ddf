// TfrmMain: what a desktop program is expected to offer around its controls:
// keyboard shortcuts, a Tab order through every control, links that work
// from the keyboard and for screen readers, tips for list entries the column
// cuts off, and addresses or files dropped on the window.
#include "app/main_window.h"
#include "ui/keyboard_link.h"
#include "ui/list_tip_delegate.h"
#include "ui/url_label.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QUrl>

namespace clipvane {
namespace {

// The texts a drop may carry addresses in: its plain text (what a browser
// gives for a dragged link or a selection), then its web links, one a line.
std::vector<std::string> droppedTexts(const QMimeData& data) {
    std::vector<std::string> texts;
    if (data.hasText())
        texts.push_back(data.text().toStdString());
    std::string links;
    for (const QUrl& url : data.urls())
        if (url.isValid() && !url.isLocalFile())
            links += url.toString(QUrl::FullyEncoded).toStdString() + "\n";
    if (!links.empty())
        texts.push_back(links);
    return texts;
}

// The local files of a drop, as full paths; folders are not files to convert.
std::vector<std::string> droppedFiles(const QMimeData& data) {
    std::vector<std::string> files;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo file(url.toLocalFile());
        if (file.isFile())
            files.push_back(file.absoluteFilePath().toStdString());
    }
    return files;
}

// What Paste would take from the first of the drop's texts that holds new
// addresses; nothing when none does.
ClipboardIntake droppedAddresses(const TfrmMain& w, const QMimeData& data) {
    for (const std::string& text : droppedTexts(data)) {
        ClipboardIntake intake = w.ReadIntakeText(text);
        if (!intake.streamCache && !intake.urls.empty())
            return intake;
    }
    return {};
}

// Whether dropping `data` adds anything in the window's current mode: the
// pointer then offers a copy, and otherwise shows that the drop is refused.
bool dropAdds(const TfrmMain& w, const QMimeData* data) {
    if (data == nullptr)
        return false;
    if (w.rbConvert->isChecked())
        return !w.NewLocalFiles(droppedFiles(*data)).empty();
    return !droppedAddresses(w, *data).urls.empty();
}

} // namespace

void TfrmMain::setupDesktop() {
    // The list's commands act where the list has the focus; Delete and Ctrl+V
    // in the output folder's edit stay the edit's own. The menus that list
    // these commands show their keys.
    miPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    miPaste->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    lvMain->addAction(miPaste);
    miRemoveItem->setShortcut(QKeySequence(Qt::Key_Delete));
    miRemoveItem->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    lvMain->addAction(miRemoveItem);
    About1->setShortcut(QKeySequence(Qt::Key_F1));
    About1->setShortcutContext(Qt::WindowShortcut);
    addAction(About1);
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* exit = new QShortcut(keys, this);
        connect(exit, &QShortcut::activated, this, [this] { bExitClick(bExit); });
    }

    MakeKeyboardLink(lTitle, [this] { lTitleClick(lTitle); });
    MakeKeyboardLink(lUpdate, [this] { lUpdate->Click(); });
    // A click opens the menu at the pointer; from the keyboard the pointer may
    // be anywhere, so the menu opens under the link.
    MakeKeyboardLink(lbEAddress,
                     [this] { PopupMenu1->popup(lbEAddress->mapToGlobal(QPoint(0, lbEAddress->height()))); });

    // Top to bottom, left to right within a row. Hidden and disabled controls
    // are skipped by Tab on their own.
    QWidget* const tabOrder[] = {
        lTitle,     lUpdate,       lvMain,   bPaste,   bSelectFile, bRemove,           lbEAddress,
        cbAutoCopy, eOutputFolder, bBrowser, cbFormat, rbDownload,  rbDownloadConvert, rbConvert,
        bStart,     bShowFiles,    bExit};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // The window opens with the list in focus, as it always has: a key
    // pressed at start-up must not open a web page.
    lvMain->setFocus();

    // Tab enters the mode group at the checked mode, wherever the focus was
    // in it before; the arrow keys move within the group.
    QRadioButton* const modes[] = {rbDownload, rbDownloadConvert, rbConvert};
    const auto tabToCheckedMode = [modes] {
        for (QRadioButton* mode : modes)
            mode->setFocusPolicy(mode->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    for (QRadioButton* mode : modes)
        connect(mode, &QRadioButton::toggled, this, tabToCheckedMode);
    tabToCheckedMode();

    lvMain->setItemDelegate(new TListTipDelegate(lvMain));
    setAcceptDrops(true);
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void TfrmMain::dragMoveEvent(QDragMoveEvent* e) {
    if (!dropAdds(*this, e->mimeData())) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

void TfrmMain::dropEvent(QDropEvent* e) {
    const QMimeData* data = e->mimeData();
    if (!dropAdds(*this, data)) {
        e->ignore();
        return;
    }
    if (rbConvert->isChecked())
        AddLocalFiles(droppedFiles(*data));
    else
        AppendIntake(droppedAddresses(*this, *data));
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

} // namespace clipvane
