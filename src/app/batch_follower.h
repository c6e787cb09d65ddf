#pragma once
// BatchFollower: what the main window does around a running batch, beyond
// the batch itself. While the runner works, the main window's title carries
// its progress ("Clipvane 2.8 (2/5)"), so the batch can be followed from the
// task bar. When the runner has been through all its entries, the desktop is
// told how many files were saved and where, and how many entries failed. The
// notice goes out as the runner finishes, before its failure report waits for
// the user; a batch the user stopped or closed is not announced.
//
// User-interface thread only. Lives on the stack of Start around the modal
// show of the runner's window; the main window and the runner outlive it.

#include "platform/desktop_notifier.h"

#include <QObject>
#include <QString>
#include <cstddef>
#include <string>

class QWidget;

namespace clipvane {

class BatchRunner;
struct BatchSummary;

class BatchFollower final : public QObject {
public:
    // `outputFolder`: the folder Start checked, named in the notice when no
    // file was saved.
    BatchFollower(QWidget& main, BatchRunner& runner, std::string outputFolder);
    ~BatchFollower() override;
    BatchFollower(const BatchFollower&) = delete;
    BatchFollower& operator=(const BatchFollower&) = delete;

private:
    // Tells the desktop if the runner went through all its entries.
    void announce(const BatchSummary& summary);

    QWidget& main_;
    std::string outputFolder_;
    QString mainTitle_;
};

// The notice for a batch that went through all its entries: `savedFiles`
// files written into `folder` (where the notice's action opens), and
// `failedEntries` failure lines.
DesktopNotice BatchNotice(std::size_t savedFiles, std::size_t failedEntries, const std::string& folder);

// The progress shown after the main window's title: "(2/5)" for entry 1
// (from 0) of 5.
std::string BatchProgressText(int index, int total);

} // namespace clipvane
