#pragma once
// TfrmDownload: the modal window that shows one batch. The batch itself is
// carried out by its BatchRunner; the window shows the panel of the step that
// runs (page, transfer, conversion), the texts and bars the runner reports,
// the batch caption "Clipvane (3/10)", and sends its three Stop buttons and
// its close box to the runner. It closes when the runner says the batch is
// over, with the runner's result as its modal result.
//
// User-interface thread only. Created by the main window (its Qt owner) and
// deleted by it after exec() returns. The window owns its runner and its
// controls.

#include "jobs/batch_runner.h"

#include <QDialog>
#include <QElapsedTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QTimer;

namespace clipvane {

class TfrmDownload : public QDialog {
    Q_OBJECT
public:
    // Shortest time between two repaints of the window while a transfer runs.
    static constexpr int kTransferRepaintMs = 40;

    // A window for a batch of `entries` whose page browsers and page search
    // are the embedded browser engine's (download_window_engine.cpp, built
    // only with the engine: clipvane_job_runner).
    TfrmDownload(QWidget* owner, const BatchHost& host, TConvertProcess& converter,
                 const std::vector<std::string>& entries, BatchOptions options);
    // A window that shows `runner` (with browsers of another engine, or
    // scripted ones); needs no engine.
    TfrmDownload(QWidget* owner, std::unique_ptr<BatchRunner> runner);
    ~TfrmDownload() override;

    BatchRunner& Runner() { return *runner_; }
    const BatchRunner& Runner() const { return *runner_; }

    // --- Panels and controls (Qt children of the window) ---------------------
    QFrame* Panel1 = nullptr; // page retrieval
    QLabel* Label1 = nullptr;
    QLabel* lUrl = nullptr;
    QPushButton* bStop = nullptr;

    QFrame* Panel2 = nullptr; // transfer
    QLabel* lFileName = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QGroupBox* gbDetails = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lReceiveData = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* lEstimateTime = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* lReceiveSpeed = nullptr;
    QPushButton* Button1 = nullptr;

    QFrame* Panel3 = nullptr; // conversion
    QGroupBox* gbConverting = nullptr;
    QLabel* lConvertName = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* lTimeElapsed = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* lTimeEstimated = nullptr;
    QPushButton* Button2 = nullptr;

    // All three Stop buttons.
    void bStopClick(QObject* Sender);

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void createControls();
    void connectRunner();
    QFrame* panelOf(RunnerPanel panel) const;
    void resetView(RunnerPanel panel);
    void showPanel(QFrame* panel);
    void centreOverOwner();
    void showEntry(int index, int total, const std::string& address);
    void showTransferProgress(const TransferProgress& progress);
    void showConversionProgress(const ConversionProgress& progress);
    // The bar's range and position in bytes; counts past the bar's own
    // 31-bit range are scaled down together.
    void setTransferTotal(std::int64_t bytes);
    void setTransferPosition(std::int64_t bytes);
    // Holds repaints back to a few per second while a transfer runs.
    bool holdRepaint(QEvent* e);

    std::unique_ptr<BatchRunner> runner_;
    bool shown_ = false;
    int barShift_ = 0; // bytes per bar step, as a power of two
    bool transferring_ = false;
    std::string transferName_; // the running transfer's output name
    QElapsedTimer lastPaint_;
    QTimer* repaintTimer_ = nullptr;
};

} // namespace clipvane
