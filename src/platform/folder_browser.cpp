/*
 * Runs the output-folder chooser and centres it on its screen. BrowseForFolder uses the installed
 * FolderChooser, or else a stack DesktopFolderChooser. The desktop chooser opens a Qt-drawn
 * directory dialog with an InitialisedNotifier event filter. The filter's first Show event calls
 * BrowseCallback, which moves the dialog by CentredOrigin. InstallFolderChooser swaps the chooser
 * pointer, which lives in a function-local static.
 */
#include "platform/folder_browser.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

namespace clipvane {
namespace {

// Tells the callback once the dialog is on screen and has its final size.
class InitialisedNotifier final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the first Show moves the dialog; any later Show event passes through untouched.
        if (event->type() == QEvent::Show && !sent_) {
            sent_ = true;
            BrowseCallback(static_cast<QWidget*>(watched), kBrowseInitialized);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool sent_ = false;
};

class DesktopFolderChooser final : public FolderChooser {
public:
    std::optional<std::string> ChooseFolder(const std::string& title, const std::string& root) override {
        QString start = QString::fromStdString(root);
        // Falls back from the given root to the desktop folder, then to the home folder, whenever
        // the candidate is empty or not an existing directory.
        if (start.isEmpty() || !QFileInfo(start).isDir())
            start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (!QFileInfo(start).isDir())
            start = QDir::homePath();

        QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(title), start);
        dialog.setFileMode(QFileDialog::Directory);
        // Our own dialog, so the centring below applies on every desktop.
        dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        dialog.setWindowModality(Qt::ApplicationModal);
        InitialisedNotifier notifier;
        dialog.installEventFilter(&notifier);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        // An accepted dialog with no selection, or an empty one, still counts as a cancel.
        if (chosen.isEmpty() || chosen.front().isEmpty())
            return std::nullopt;
        return QDir::toNativeSeparators(chosen.front()).toStdString();
    }
};

FolderChooser*& installedChooser() {
    static FolderChooser* chooser = nullptr;
    return chooser;
}

} // namespace

FolderChooser* InstallFolderChooser(FolderChooser* chooser) {
    FolderChooser* previous = installedChooser();
    installedChooser() = chooser;
    return previous;
}

bool BrowseForFolder(const std::string& title, const std::string& root, std::string& path) {
    // The clearing happens before the chooser runs, so a cancel leaves path empty when it named no
    // folder. The chooser itself never sees path.
    if (path.empty() || !QFileInfo(QString::fromStdString(path)).isDir())
        path.clear();
    DesktopFolderChooser desktop;
    FolderChooser* chooser = installedChooser() ? installedChooser() : &desktop;
    std::optional<std::string> chosen = chooser->ChooseFolder(title, root);
    if (!chosen)
        return false;
    path = *chosen;
    return true;
}

// Example: a 1920x1080 screen and a 600x401 dialog give (660, 339), since 679 / 2 truncates to
// 339. A dialog 11 wider than the screen gives a left of -5.
ScreenPoint CentredOrigin(int screenWidth, int screenHeight, int clientWidth, int clientHeight) {
    // C++ division truncates towards zero, as the placement rule asks.
    return {(screenWidth - clientWidth) / 2, (screenHeight - clientHeight) / 2};
}

int BrowseCallback(QWidget* browser, unsigned notification) {
    if (notification != kBrowseInitialized || browser == nullptr)
        return 0;
    QScreen* screen = browser->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return 0;
    // geometry is in desktop-wide coordinates, so the origin is offset by the screen's top-left
    // corner to land on the dialog's own monitor.
    const QRect area = screen->geometry();
    const ScreenPoint origin = CentredOrigin(area.width(), area.height(), browser->width(), browser->height());
    // Size and stacking stay; moving does not activate the window.
    browser->move(area.left() + origin.left, area.top() + origin.top);
    return 0;
}

} // namespace clipvane
