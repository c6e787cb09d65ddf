// TfrmMain: the choices that shape a batch (mode, output folder, local files,
// quality) and the launch of the job runner window.

#include "app/main_window.h"

#include "app/batch_follower.h"
#include "common/media_url.h"
#include "common/message_box.h"
#include "common/site_constants.h"
#include "convert/convert_process.h"
#include "jobs/batch_host.h"
#include "jobs/download_window.h"
#include "platform/file_dialogs.h"
#include "platform/folder_browser.h"
#include "platform/shell.h"
#include "platform/web/cookie_store.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

namespace clipvane {
namespace {

// Pairs of a label and a pattern, separated by bars, passed to RunOpenFilesDialog.
constexpr const char* kLocalFileFilter = "Flv files(*.flv)|*.flv| Any file(*.*)|*.*";
// Follows the folder and a comma, e.g. "/tmp/out, the output directory does not exist."
constexpr const char* kFolderMissing = " the output directory does not exist.";

std::string textOf(const QString& text) { return text.toStdString(); }

// An empty path counts as missing.
bool folderExists(const std::string& path) { return !path.empty() && QFileInfo(QString::fromStdString(path)).isDir(); }

// Creates the folder and every missing parent. An empty text, a path through
// a file or a folder we may not write into all fail.
bool createFolder(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code error;
    // The error-code overload does not throw; its result is ignored and success is judged by
    // looking for the folder afterwards, so an already existing folder also counts.
    std::filesystem::create_directories(std::filesystem::path(path), error);
    return folderExists(path);
}

// The table of control states of the three modes, by the mode's number.
struct ModeView {
    bool formatEnabled;
    const char* videoCaption;
    bool addressExample;
    bool pasteVisible;
    bool autoCopyEnabled;
    bool autoCopyGrey;
    bool selectFileVisible;
    bool menuPasteVisible;
    bool menuBrowserVisible;
};

// Rows are indexed by NumberOf(mode) and fields follow ModeView's order. The third row (Convert)
// swaps the address caption for "Select video file:", hides Paste, disables and greys auto-copy,
// and shows Select File and the browser menu item.
constexpr ModeView kModeViews[3] = {
    {false, "Enter video URL (Example: ", true, true, true, false, false, true, false},
    {true, "Enter video URL (Example: ", true, true, true, false, false, true, false},
    {true, "Select video file:", false, false, false, true, true, false, true},
};

} // namespace

namespace {

void applyMode(TfrmMain& w, JobMode mode) {
    const ModeView& v = kModeViews[NumberOf(mode)];
    w.lConvertTo->setEnabled(v.formatEnabled);
    w.cbFormat->setEnabled(v.formatEnabled);
    w.lVideo->setText(QString::fromUtf8(v.videoCaption));
    w.lUrl->setVisible(v.addressExample);
    w.lUrlEnd->setVisible(v.addressExample);
    w.bPaste->setVisible(v.pasteVisible);
    w.cbAutoCopy->setEnabled(v.autoCopyEnabled);
    QPalette palette = w.cbAutoCopy->palette();
    // Outside Convert the application's own text colour for the check box is put back, undoing an
    // earlier grey.
    const QColor text =
        v.autoCopyGrey ? QColor(128, 128, 128) : QApplication::palette(w.cbAutoCopy).color(QPalette::WindowText);
    // Disabled text takes the same grey, so the look does not depend on the style.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    w.cbAutoCopy->setPalette(palette);
    w.bSelectFile->setVisible(v.selectFileVisible);
    w.miPaste->setVisible(v.menuPasteVisible);
    w.miBrowser->setVisible(v.menuBrowserVisible);
}

} // namespace

void TfrmMain::rbDownloadClick(QObject*) { applyMode(*this, JobMode::Download); }

void TfrmMain::rbDownloadConvertClick(QObject*) { applyMode(*this, JobMode::DownloadAndConvert); }

void TfrmMain::rbConvertClick(QObject*) { applyMode(*this, JobMode::Convert); }

// nullopt when no mode is checked; Start then falls back to Download.
std::optional<JobMode> TfrmMain::CheckedMode() const {
    if (rbDownload->isChecked())
        return JobMode::Download;
    if (rbDownloadConvert->isChecked())
        return JobMode::DownloadAndConvert;
    if (rbConvert->isChecked())
        return JobMode::Convert;
    return std::nullopt;
}

void TfrmMain::bStartClick(QObject*) {
    try {
        const bool empty = lvMain->topLevelItemCount() == 0;
        if ((rbDownload->isChecked() || rbDownloadConvert->isChecked()) && empty) {
            ShowInfo("Please enter video URL!");
            return;
        }
        if (rbConvert->isChecked() && empty) {
            ShowInfo("Please select a local video file!");
            return;
        }

        // Read fresh from the edit, so a folder typed without Browse is the one checked.
        FOutputDirectory = textOf(eOutputFolder->text());
        if (!folderExists(FOutputDirectory)) {
            MessageRequest question;
            // E.g. "/tmp/out, the output directory does not exist." followed by "creates a new
            // directory?" on a new line, with Yes as the default.
            question.text = FOutputDirectory + "," + kFolderMissing + "\r\ncreates a new directory?";
            question.icon = MsgIcon::Information;
            question.buttons = MsgButtons::YesNo;
            question.defaultButton = MsgResult::Yes;
            if (CurrentMessageBoxes().Show(question) != MsgResult::Yes)
                return;
            // Answering Yes but failing to create the folder ends Start with an error and no
            // batch.
            if (!createFolder(FOutputDirectory)) {
                ShowError("Cannot create " + FOutputDirectory);
                return;
            }
        }

        // The site's visitor cookie, from the embedded browser's store, until one
        // is found. Converting local files sends no request, so it does not
        // start the browser engine for it.
        if (FVisitorCookie.empty() && CheckedMode() != JobMode::Convert)
            FVisitorCookie = VisitorCookieFromCookieText(BrowserCookieText(PrimarySiteHome));

        // Each list text goes through LaunchAddress on its way into the batch; the list itself is
        // left unchanged.
        std::vector<std::string> batch;
        batch.reserve(static_cast<std::size_t>(lvMain->topLevelItemCount()));
        for (int i = 0; i < lvMain->topLevelItemCount(); ++i)
            batch.push_back(LaunchAddress(textOf(lvMain->topLevelItem(i)->text(0))));

        // A null converter ends Start here, after the folder may already have been created.
        TConvertProcess* converter = ConvertProcess();
        if (converter == nullptr)
            return;
        // The batch reads the live state of this window whenever it needs it.
        FunctionBatchHost host([this] { return textOf(eOutputFolder->text()); }, [this] { return FQuality; },
                               [this] { return FVisitorCookie; });
        // The mode is fixed for the batch, while the output folder, quality and cookie are read
        // live through the host above.
        BatchOptions options{.mode = CheckedMode().value_or(JobMode::Download),
                             .outputExt = GetFormatExtension(),
                             .convertArgs = GetFormatArguments()};
        auto download = std::make_unique<TfrmDownload>(this, host, *converter, batch, std::move(options));
        {
            // Scoped inside the block so the follower's destructor restores the title while the
            // runner it listens to still exists.
            BatchFollower follower(*this, download->Runner(), FOutputDirectory);
            download->exec();
        }
        // Frees the batch window before the list is touched again.
        download.reset();

        if (lvMain->topLevelItemCount() > 0)
            lvMain->setCurrentItem(lvMain->topLevelItem(0));
    } catch (const std::exception& error) {
        // Anything else that goes wrong while the batch is prepared or run
        // ends Start with the general error report, as in the job runner.
        ShowError(error.what());
    }
}

void TfrmMain::bBrowserClick(QObject*) {
    std::string path;
    // The folder browser is opened with no starting folder.
    if (!BrowseForFolder("Please select the directory to add", std::string(), path))
        return;
    eOutputFolder->setText(QString::fromStdString(path));
    // Read back from the edit, so FOutputDirectory matches exactly what the edit shows.
    FOutputDirectory = textOf(eOutputFolder->text());
}

void TfrmMain::bShowFilesClick(QObject*) {
    // The edit's current text counts, so a typed folder is opened without pressing Start first.
    FOutputDirectory = textOf(eOutputFolder->text());
    if (folderExists(FOutputDirectory))
        OpenInShellOrReport(FOutputDirectory);
    else
        ShowError(FOutputDirectory + "," + kFolderMissing);
}

void TfrmMain::bSelectFileClick(QObject*) {
    OpenFilesRequest request;
    request.filter = kLocalFileFilter;
    request.fileName.clear();
    request.allowMultiple = true;
    // nullopt when the dialog was cancelled; an empty choice adds nothing either.
    const std::optional<std::vector<std::string>> chosen = RunOpenFilesDialog(request);
    if (!chosen)
        return;
    AddLocalFiles(*chosen);
}

std::vector<std::string> TfrmMain::NewLocalFiles(const std::vector<std::string>& paths) const {
    // A working copy of the list: Insert is false for a path already in it, so duplicates within
    // `paths` drop out too, e.g. ["a", "a"] against an empty list gives ["a"].
    FoldedEntrySet listed = ListedEntries();
    std::vector<std::string> fresh;
    for (const std::string& path : paths)
        if (!path.empty() && listed.Insert(path))
            fresh.push_back(path);
    return fresh;
}

void TfrmMain::AddLocalFiles(const std::vector<std::string>& paths) {
    // Each item built with the list as its parent is appended at the end.
    for (const std::string& path : NewLocalFiles(paths))
        new QTreeWidgetItem(lvMain, QStringList{QString::fromStdString(path)});
}

void TfrmMain::mi_QalityClick(QObject* Sender) {
    // Null when the sender is not a QAction, e.g. when called directly with another object.
    auto* clicked = qobject_cast<QAction*>(Sender);
    if (clicked == nullptr)
        return;
    // The siblings are the items of the submenu that holds the clicked item.
    QList<QAction*> siblings;
    // associatedObjects holds every menu and widget that shows the action; the last menu found
    // decides the siblings.
    for (QObject* holder : clicked->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(holder))
            siblings = menu->actions();
    // Without a holding menu, the group is the one QualityItems returns.
    if (siblings.isEmpty())
        for (QAction* item : QualityItems())
            siblings.push_back(item);
    // Made checkable here so even a plain item shows the mark; the siblings are unchecked by hand
    // to keep a single checked item.
    clicked->setCheckable(true);
    clicked->setChecked(true);
    for (QAction* item : siblings)
        if (item != clicked && item->isCheckable())
            item->setChecked(false);
    // The item's data holds the quality's number; an unknown number moves the check mark but
    // leaves FQuality unchanged.
    if (const std::optional<VideoQuality> quality = VideoQualityFromNumber(clicked->data().toInt()))
        FQuality = *quality;
}

} // namespace clipvane
