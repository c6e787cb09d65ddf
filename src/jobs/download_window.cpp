/*
 * Shows a BatchRunner's progress in a fixed-size dialog with three panels (page lookup, transfer,
 * conversion), only one of them visible at a time. Nearly every change to labels, bars and panels
 * comes from the runner's signals, wired once in connectRunner; the window itself only passes Stop
 * and close requests back to the runner. The first non-spontaneous show resets the view, centres
 * the dialog and only then calls Begin, so the batch starts with the window already up. During a
 * transfer, repaints are batched by holding back update requests and reposting one from a
 * single-shot timer. The dialog ends only when the runner emits closed, and the runner's
 * ModalResult becomes the dialog's result.
 */
#include "jobs/download_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace clipvane {
namespace {

constexpr const char* kProductCaption = "Clipvane";

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Each widget is placed at fixed pixel coordinates and is owned by its parent. The height defaults
// to one text line of 17 pixels.
QLabel* label(QWidget* parent, const char* text, int x, int y, int w, int h = 17) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setGeometry(x, y, w, h);
    return l;
}

QPushButton* stopButton(QWidget* parent, int x, int y) {
    auto* b = new QPushButton(QStringLiteral("Stop"), parent);
    b->setGeometry(x, y, 75, 25);
    return b;
}

// Panels start hidden; showPanel later picks the one that is shown and sizes the dialog to it.
QFrame* panel(QWidget* parent, int w, int h) {
    auto* p = new QFrame(parent);
    p->setGeometry(0, 0, w, h);
    p->hide();
    return p;
}

} // namespace

TfrmDownload::TfrmDownload(QWidget* owner, std::unique_ptr<BatchRunner> runner)
    : QDialog(owner), runner_(std::move(runner)) {
    setWindowTitle(QString::fromUtf8(kProductCaption));
    // A fixed dialog without the context-help button; its size follows the shown panel.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    createControls();
    // The timer reposts the held-back update request at low priority. By the time it fires, the
    // hold interval has passed, so holdRepaint lets that request through.
    repaintTimer_ = new QTimer(this);
    repaintTimer_->setSingleShot(true);
    connect(repaintTimer_, &QTimer::timeout, this, [this] {
        // The held-back request, once its time has come.
        QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });
    connectRunner();
}

TfrmDownload::~TfrmDownload() {
    // The runner may still report while it goes; nothing of the window is left to show it.
    if (runner_)
        runner_->disconnect(this);
}

void TfrmDownload::createControls() {
    Panel1 = panel(this, 430, 96);
    Label1 = label(Panel1, "Get html from the URL, please wait...", 12, 12, 406);
    lUrl = label(Panel1, "", 12, 34, 406);
    lUrl->setTextFormat(Qt::PlainText);
    bStop = stopButton(Panel1, 343, 62);

    Panel2 = panel(this, 430, 204);
    lFileName = label(Panel2, "", 12, 10, 406);
    lFileName->setTextFormat(Qt::PlainText);
    ProgressBar1 = new QProgressBar(Panel2);
    ProgressBar1->setGeometry(12, 32, 406, 20);
    // Until the runner reports a size, the bar runs against the runner's initial total.
    // setTransferTotal replaces that maximum later.
    ProgressBar1->setRange(0, static_cast<int>(BatchRunner::kInitialTransferTotal));
    ProgressBar1->setValue(0);
    gbDetails = new QGroupBox(QStringLiteral("Details"), Panel2);
    gbDetails->setGeometry(12, 60, 406, 100);
    Label2 = label(gbDetails, "Download Size: ", 16, 22, 196);
    lReceiveData = label(gbDetails, "", 214, 22, 184);
    Label3 = label(gbDetails, "Estimating time remaining: ", 16, 46, 196);
    lEstimateTime = label(gbDetails, "", 214, 46, 184);
    Label4 = label(gbDetails, "Download Speed\xEF\xBC\x9A", 16, 70, 196); // full-width colon
    lReceiveSpeed = label(gbDetails, "", 214, 70, 184);
    Button1 = stopButton(Panel2, 343, 170);

    Panel3 = panel(this, 430, 180);
    gbConverting = new QGroupBox(QStringLiteral("Converting"), Panel3);
    gbConverting->setGeometry(12, 8, 406, 130);
    lConvertName = label(gbConverting, "", 12, 22, 382);
    lConvertName->setTextFormat(Qt::PlainText);
    ProgressBar2 = new QProgressBar(gbConverting);
    ProgressBar2->setGeometry(12, 46, 382, 20);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    Label5 = label(gbConverting, "Time elapsed: ", 40, 76, 120);
    lTimeElapsed = label(gbConverting, "00:00", 160, 76, 100);
    Label6 = label(gbConverting, "Time estimated: ", 40, 100, 120);
    lTimeEstimated = label(gbConverting, "00:00", 160, 100, 100);
    Button2 = stopButton(Panel3, 343, 146);

    // All three Stop buttons do the same thing. Turning off auto-default keeps the Enter key from
    // pressing one of them by accident.
    for (QPushButton* b : {bStop, Button1, Button2}) {
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this] { bStopClick(this); });
    }
}

void TfrmDownload::connectRunner() {
    BatchRunner* r = runner_.get();
    connect(r, &BatchRunner::viewReset, this, [this](RunnerPanel p) { resetView(p); });
    connect(r, &BatchRunner::entryStarted, this, &TfrmDownload::showEntry);
    connect(r, &BatchRunner::panelChanged, this, [this](RunnerPanel p) {
        showPanel(panelOf(p));
        // The transfer panel comes up centred over the main window.
        if (p == RunnerPanel::Transfer)
            centreOverOwner();
    });
    connect(r, &BatchRunner::pageNote, this, [this](const std::string& text) { Label1->setText(qs(text)); });
    // The name is kept so the retry message can rebuild the whole line later.
    connect(r, &BatchRunner::transferStarted, this, [this](const std::string& fileName) {
        transferName_ = fileName;
        const QString name = qs("Downloading: " + fileName + " ...");
        lFileName->setText(name);
        lFileName->setToolTip(name);
        transferring_ = true;
    });
    // Which try comes next, and why the last one failed.
    connect(r, &BatchRunner::transferRetrying, this, [this](int retry, const std::string& reason, int) {
        // For example, retry 1 shows "(try 2: reason)". The pause length is not shown.
        const QString text =
            qs("Downloading: " + transferName_ + " ... (try " + std::to_string(retry + 1) + ": " + reason + ")");
        lFileName->setText(text);
        lFileName->setToolTip(text);
    });
    // Clearing the flag lifts the repaint hold, and update() paints the last texts at once instead
    // of waiting for the timer.
    connect(r, &BatchRunner::transferEnded, this, [this] {
        transferring_ = false;
        update();
    });
    connect(r, &BatchRunner::transferSizeKnown, this, &TfrmDownload::setTransferTotal);
    connect(r, &BatchRunner::transferProgress, this, &TfrmDownload::showTransferProgress);
    connect(r, &BatchRunner::conversionStarted, this, [this](const std::string& outputName) {
        const QString name = qs(outputName);
        lConvertName->setText(name);
        lConvertName->setToolTip(name);
    });
    connect(r, &BatchRunner::conversionProgress, this, &TfrmDownload::showConversionProgress);
    // The int cast of the runner's result is what exec() returns to the caller.
    connect(r, &BatchRunner::closed, this, [this](ModalResult result) { QDialog::done(static_cast<int>(result)); });
}

QFrame* TfrmDownload::panelOf(RunnerPanel p) const {
    switch (p) {
    case RunnerPanel::Page: return Panel1;
    case RunnerPanel::Transfer: return Panel2;
    case RunnerPanel::Conversion: return Panel3;
    }
    // Reached only for a value outside the three enumerators; it falls back to the page panel.
    return Panel1;
}

void TfrmDownload::showPanel(QFrame* shown) {
    for (QFrame* p : {Panel1, Panel2, Panel3})
        if (p != shown)
            p->hide();
    shown->move(0, 0);
    shown->show();
    // The dialog takes the shown panel's size, so it grows or shrinks on each switch.
    setFixedSize(shown->size());
}

void TfrmDownload::centreOverOwner() {
    QWidget* owner = parentWidget();
    if (owner == nullptr)
        return;
    const QRect o = owner->geometry();
    // Centres the client area over the owner's geometry. For example, an owner at left 100 and 800
    // wide with the dialog 430 wide gives x = 100 + 185 = 285.
    const QPoint client(o.left() + (o.width() - width()) / 2, o.top() + (o.height() - height()) / 2);
    // move() places the frame; keep the client areas' centres together.
    move(client - (geometry().topLeft() - pos()));
}

// Brings every label and bar back to its starting state before a new entry or run, then shows one
// panel.
void TfrmDownload::resetView(RunnerPanel shown) {
    ProgressBar1->setValue(0);
    ProgressBar2->setValue(0);
    for (QFrame* p : {Panel1, Panel2, Panel3}) {
        p->move(0, 0);
        p->hide();
    }
    setWindowTitle(QString::fromUtf8(kProductCaption));
    lFileName->clear();
    lFileName->setToolTip(QString());
    lReceiveData->clear();
    lEstimateTime->clear();
    lReceiveSpeed->clear();
    showPanel(panelOf(shown));
}

void TfrmDownload::showEntry(int index, int total, const std::string& address) {
    // "Clipvane (3/10)" for the third of ten entries.
    setWindowTitle(
        qs(std::string(kProductCaption) + " (" + std::to_string(index + 1) + "/" + std::to_string(total) + ")"));
    lUrl->setText(qs(address));
}

void TfrmDownload::showTransferProgress(const TransferProgress& progress) {
    lReceiveData->setText(qs(progress.receivedText));
    setTransferPosition(progress.received);
    if (progress.speedText)
        lReceiveSpeed->setText(qs(*progress.speedText));
    if (progress.timeLeftText)
        lEstimateTime->setText(qs(*progress.timeLeftText));
}

void TfrmDownload::showConversionProgress(const ConversionProgress& progress) {
    if (progress.percent)
        ProgressBar2->setValue(*progress.percent);
    lTimeElapsed->setText(qs(progress.timeElapsed));
    lTimeEstimated->setText(qs(progress.timeEstimated));
}

void TfrmDownload::setTransferTotal(std::int64_t bytes) {
    // QProgressBar takes int values, so large byte counts are halved until they fit. For example,
    // 5,000,000,000 bytes needs a shift of 2, giving a maximum of 1,250,000,000.
    barShift_ = 0;
    while ((bytes >> barShift_) > INT_MAX)
        ++barShift_;
    ProgressBar1->setMaximum(static_cast<int>(bytes >> barShift_));
}

void TfrmDownload::setTransferPosition(std::int64_t bytes) {
    // The position uses the same shift as the maximum. A count that still exceeds INT_MAX after
    // the shift is clamped to INT_MAX.
    ProgressBar1->setValue(static_cast<int>(std::min<std::int64_t>(bytes >> barShift_, INT_MAX)));
}

bool TfrmDownload::holdRepaint(QEvent* e) {
    if (e->type() != QEvent::UpdateRequest)
        return false;
    // Data can arrive thousands of times a second; every piece changes the
    // texts, but painting them that often would take longer than the
    // download. The changed texts are painted together a little later.
    if (transferring_ && lastPaint_.isValid() && lastPaint_.elapsed() < kTransferRepaintMs) {
        // One timer covers the rest of the interval; further requests inside the interval are
        // simply dropped (return true), since the timer's repost will paint them all.
        if (!repaintTimer_->isActive())
            repaintTimer_->start(kTransferRepaintMs - static_cast<int>(lastPaint_.elapsed()));
        return true;
    }
    // This request is painted, and the interval counts from now.
    lastPaint_.restart();
    return false;
}

void TfrmDownload::bStopClick(QObject*) { runner_->Stop(); }

bool TfrmDownload::event(QEvent* e) {
    if (holdRepaint(e))
        return true;
    return QDialog::event(e);
}

void TfrmDownload::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only the first programmatic show starts the batch. Later shows, and spontaneous ones such as
    // a restore from minimized, leave the runner alone.
    if (shown_ || e->spontaneous())
        return;
    shown_ = true;
    // A conversion-only job opens straight on the conversion panel, and every other mode opens on
    // the page panel.
    resetView(runner_->Mode() == JobMode::Convert ? RunnerPanel::Conversion : RunnerPanel::Page);
    centreOverOwner();
    // Started last, after the first panel is laid out and the window is placed, since the runner's
    // signals update these widgets.
    runner_->Begin();
}

void TfrmDownload::closeEvent(QCloseEvent* e) {
    // The close box asks; the window closes once the running step is over.
    e->ignore();
    runner_->RequestClose();
}

// Escape calls reject(); routing it to the runner keeps the dialog open until the runner emits
// closed.
void TfrmDownload::reject() { runner_->RequestClose(); }

} // namespace clipvane
