#include "app/batch_follower.h"

#include "jobs/download_window.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QWidget>
#include <algorithm>
#include <cctype>

namespace clipvane {
namespace {

std::string count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A folder as the user would type it: absolute, without a trailing delimiter.
std::string cleanFolder(const QString& folder) {
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()).toStdString();
}

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

DesktopNotice BatchNotice(std::size_t savedFiles, std::size_t failedEntries, const std::string& folder) {
    DesktopNotice notice;
    notice.summary = "All entries done";
    notice.body =
        savedFiles == 0 ? std::string("No file was saved") : count(savedFiles, "file", "files") + " saved in " + folder;
    if (failedEntries > 0)
        notice.body += "\n" + count(failedEntries, "entry", "entries") + " failed";
    notice.folder = folder;
    return notice;
}

std::string CaptionProgress(const std::string& caption) {
    const std::size_t open = caption.rfind(" (");
    if (open == std::string::npos || caption.back() != ')')
        return {};
    const std::string inside = caption.substr(open + 2, caption.size() - open - 3);
    const std::size_t slash = inside.find('/');
    if (slash == std::string::npos || !allDigits(inside.substr(0, slash)) || !allDigits(inside.substr(slash + 1)))
        return {};
    return caption.substr(open + 1);
}

BatchFollower::BatchFollower(QWidget& main, TfrmDownload& runner, std::size_t entries, std::string outputFolder)
    : main_(main), runner_(runner), entries_(entries), outputFolder_(std::move(outputFolder)),
      mainTitle_(main.windowTitle()) {
    runner_.installEventFilter(this);
    // The runner's failure report waits for the user: the desktop hears
    // about the end first.
    connect(&runner_, &TfrmDownload::batchEnding, this, [this] { announce(); });
}

BatchFollower::~BatchFollower() {
    runner_.removeEventFilter(this);
    main_.setWindowTitle(mainTitle_);
}

void BatchFollower::Finished() { announce(); }

bool BatchFollower::eventFilter(QObject* watched, QEvent* e) {
    if (watched == &runner_ && e->type() == QEvent::WindowTitleChange) {
        // Between entries the runner's caption drops its progress for a
        // moment; the title keeps the last progress rather than flicker.
        const std::string progress = CaptionProgress(runner_.windowTitle().toStdString());
        if (!progress.empty())
            main_.setWindowTitle(mainTitle_ + QLatin1Char(' ') + QString::fromStdString(progress));
    }
    return QObject::eventFilter(watched, e);
}

void BatchFollower::announce() {
    if (announced_)
        return;
    announced_ = true;
    if (runner_.FIndex < 0 || static_cast<std::size_t>(runner_.FIndex) < entries_)
        return; // stopped or closed before the end: the user was there
    const TfrmDownload::BatchSummary& summary = runner_.Summary();
    const std::size_t failed = summary.failures.size();
    const std::string folder =
        summary.savedFiles.empty()
            ? cleanFolder(QString::fromStdString(outputFolder_))
            : cleanFolder(QFileInfo(QString::fromStdString(summary.savedFiles.back())).absolutePath());
    CurrentNotifier().Notify(BatchNotice(summary.savedFiles.size(), failed, folder));
}

} // namespace clipvane
