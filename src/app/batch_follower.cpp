/*
 * Turns a BatchRunner's two signals into what the user sees outside the runner's window. The
 * constructor saves the main window's title and wires entryStarted to a retitle built from
 * BatchProgressText, and finished to announce. announce picks the folder to name and hands
 * BatchNotice's result to the current notifier, and the destructor puts the saved title back. The
 * follower therefore has to be created before the first entry starts.
 */
#include "app/batch_follower.h"

#include "jobs/batch_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace clipvane {
namespace {

// count(3, "file", "files") gives "3 files"; only exactly 1 takes the singular form.
std::string count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A folder as the user would type it: absolute, without a trailing delimiter.
std::string cleanFolder(const QString& folder) {
    // absoluteFilePath resolves a relative folder against the working directory, and cleanPath
    // then drops ".", "..", doubled separators and the trailing slash.
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()).toStdString();
}

} // namespace

DesktopNotice BatchNotice(std::size_t savedFiles, std::size_t failedEntries, const std::string& folder) {
    DesktopNotice notice;
    notice.summary = "All entries done";
    // Example: 2 saved, 1 failed, folder /home/u/Videos gives "2 files saved in /home/u/Videos"
    // then "1 entry failed" on a second line.
    notice.body =
        savedFiles == 0 ? std::string("No file was saved") : count(savedFiles, "file", "files") + " saved in " + folder;
    if (failedEntries > 0)
        notice.body += "\n" + count(failedEntries, "entry", "entries") + " failed";
    notice.folder = folder;
    return notice;
}

std::string BatchProgressText(int index, int total) {
    return "(" + std::to_string(index + 1) + "/" + std::to_string(total) + ")";
}

BatchFollower::BatchFollower(QWidget& main, BatchRunner& runner, std::string outputFolder)
    : main_(main), outputFolder_(std::move(outputFolder)), mainTitle_(main.windowTitle()) {
    connect(&runner, &BatchRunner::entryStarted, this, [this](int index, int total, const std::string&) {
        main_.setWindowTitle(mainTitle_ + QLatin1Char(' ') + QString::fromStdString(BatchProgressText(index, total)));
    });
    // The runner's failure report waits for the user: the desktop hears
    // about the end first.
    connect(&runner, &BatchRunner::finished, this, [this](const BatchSummary& summary) { announce(summary); });
}

BatchFollower::~BatchFollower() { main_.setWindowTitle(mainTitle_); }

void BatchFollower::announce(const BatchSummary& summary) {
    if (summary.end != BatchEnd::Completed)
        return; // stopped or closed before the end: the user was there
    // With saved files, the folder of the last one is named; otherwise the folder Start checked.
    const std::string folder =
        summary.savedFiles.empty()
            ? cleanFolder(QString::fromStdString(outputFolder_))
            : cleanFolder(QFileInfo(QString::fromStdString(summary.savedFiles.back())).absolutePath());
    CurrentNotifier().Notify(BatchNotice(summary.savedFiles.size(), summary.failures.size(), folder));
}

} // namespace clipvane
