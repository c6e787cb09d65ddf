#pragma once
// BatchFollower: what the main window does around a running batch, beyond
// the batch itself. While the job runner works, the main window's title
// carries the runner's progress ("Clipvane 2.8 (2/5)"), so the batch can be
// followed from the task bar. When the runner has been through all its
// entries, the desktop is told how many files were saved and where, and how
// many entries failed. The notice goes out as the runner begins to close,
// before its failure report waits for the user, and at the latest when the
// runner's modal show returns; a batch the user stopped or closed is not
// announced.
//
// User-interface thread only. Lives on the stack of Start around the modal
// show of the runner; both windows outlive it.

#include "platform/desktop_notifier.h"

#include <QObject>
#include <QString>
#include <cstddef>
#include <string>

class QWidget;

namespace clipvane {

class TfrmDownload;

class BatchFollower final : public QObject {
public:
    // `entries`: how many entries the runner was given; `outputFolder`: the
    // folder Start checked, named in the notice when no file was saved.
    BatchFollower(QWidget& main, TfrmDownload& runner, std::size_t entries, std::string outputFolder);
    ~BatchFollower() override;
    BatchFollower(const BatchFollower&) = delete;
    BatchFollower& operator=(const BatchFollower&) = delete;

    // The runner's modal show has returned.
    void Finished();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Tells the desktop, once, if the runner went through all its entries.
    void announce();

    QWidget& main_;
    TfrmDownload& runner_;
    std::size_t entries_;
    std::string outputFolder_;
    QString mainTitle_;
    bool announced_ = false;
};

// The notice for a batch that went through all its entries: `savedFiles`
// files written into `folder` (where the notice's action opens), and
// `failedEntries` failure lines.
DesktopNotice BatchNotice(std::size_t savedFiles, std::size_t failedEntries, const std::string& folder);

// The progress at the end of a job runner caption: "(2/5)" for
// "Clipvane (2/5)"; empty when the caption carries none.
std::string CaptionProgress(const std::string& caption);

} // namespace clipvane
