/*
 * Builds the fixed-size main window and ties its controls to their handlers. The constructor makes
 * the controls at fixed positions, then the menus, then the signal connections, then the desktop
 * setup, and finally runs FormCreate, which makes the converter and reads the settings into the
 * fields. The fields reach the controls only in FormShow, which runs once on the first show the
 * program itself asks for. FormClose saves the settings, stops watching the clipboard and frees
 * the converter, and runs at most once. The destructor frees the converter only when no close came
 * first. A custom WM_BRING_FORWARD event restores and raises the window.
 */
#include "app/main_window.h"

#include "common/site_constants.h"
#include "convert/convert_process.h"
#include "convert/converter_leftovers.h"
#include "convert/presets.h"
#include "platform/single_instance.h"
#include "platform/window_message.h"
#include "ui/jpeg_image.h"
#include "ui/shift_image.h"
#include "ui/url_label.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>

#include <functional>

namespace clipvane {

// Set at the end of the constructor, just before FormCreate, and cleared by the destructor only
// while it still points at that window.
TfrmMain* frmMain = nullptr;

namespace {

// An example of the address form the list expects, shown beside the list.
constexpr const char* kExampleWatchUrl = "http://www.youtube.com/watch?v=Zx8qTVa4Hb0";

// The quality submenu, in tag order.
struct QualityItem {
    VideoQuality quality;
    const char* name;
    const char* caption;
    // A pointer to member, so createMenus can store each new action straight into its own field of
    // the window.
    QAction* TfrmMain::*action;
};

// The order must match QualityItems(), because both are read as tag order. Each action's data
// becomes NumberOf(quality), and FormShow compares that with FQuality.
constexpr QualityItem kQualityItems[] = {
    {VideoQuality::Normal, "miNormal", "Normal", &TfrmMain::miNormal},
    {VideoQuality::HQ, "miHQ", "HQ", &TfrmMain::miHQ},
    {VideoQuality::HD720p, "miHD720p", "HD 720p", &TfrmMain::miHD720p},
    {VideoQuality::HD1080p, "miHD1080p", "HD 1080p", &TfrmMain::miHD1080p},
    {VideoQuality::BestAvailable, "miBestAvailable", "Best Available", &TfrmMain::miBestAvailable},
};

// Clicks on plain labels and pictures, routed to the window's handlers.
class ClickFilter final : public QObject {
public:
    // onClick receives the watched object, so one filter can serve several widgets and tell them
    // apart.
    ClickFilter(QObject* parent, std::function<void(QObject*)> onClick)
        : QObject(parent), onClick_(std::move(onClick)) {}

protected:
    // Only a left-button release counts as a click. Presses pass through untouched, and returning
    // false lets every other event go on to the widget.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(e);
            auto* w = qobject_cast<QWidget*>(watched);
            // The release must land inside the widget's own rect, so pressing and then dragging
            // off before letting go is not a click. The cast yields null for objects that are not
            // widgets, and those are never treated as clicked.
            if (me->button() == Qt::LeftButton && w && w->rect().contains(me->position().toPoint())) {
                onClick_(watched);
                // The click is consumed here, so the widget itself never sees that release.
                return true;
            }
        }
        return false;
    }

private:
    std::function<void(QObject*)> onClick_;
};

// The label is owned by its Qt parent, and the geometry is in the parent's coordinates.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    return l;
}

// An empty hint leaves the button with no tooltip at all.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect geometry,
                        const QString& hint = {}) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    return b;
}

// The hand cursor is the only visual hint that a plain label or picture can be clicked.
void OnClick(QWidget* w, ClickFilter* filter) {
    w->installEventFilter(filter);
    w->setCursor(Qt::PointingHandCursor);
}

} // namespace

TfrmMain::TfrmMain(MainWindowEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
    setObjectName(QStringLiteral("frmMain"));
    // Fixed single border, system menu and minimise box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // A fixed size means kClientWidth and kClientHeight hold for the whole run, which the layout
    // arithmetic below relies on.
    setFixedSize(kClientWidth, kClientHeight);
    setWindowIcon(QIcon(JpegPicture(QStringLiteral("program_icon"))));
    createControls();
    createMenus();
    connectHandlers();
    setupDesktop();
    // With no primary screen the window keeps the position Qt gives it. Otherwise it is centred in
    // the available area by integer division: an area of 1920x1040 at the origin gives x =
    // (1920-486)/2 = 717 and y = (1040-427)/2 = 306.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.left() + (area.width() - kClientWidth) / 2, area.top() + (area.height() - kClientHeight) / 2);
    }
    frmMain = this;
    // Runs last, once every control, menu and connection exists, because it touches pLine, lUpdate
    // and bSelectFile and reads the settings.
    FormCreate(this);
}

TfrmMain::~TfrmMain() {
    // The children die after this destructor, and the list's model reports
    // its rows going away: nothing may reach the handlers of a half-destroyed
    // window.
    lvMain->model()->disconnect(this);
    QGuiApplication::clipboard()->disconnect(this);
    if (!closed_) {
        // Destroyed without a close (a test, or the program ending oddly):
        // the converter still has to go.
        FreeConvertProcess();
    }
    // Another window may have taken the global since, so it is only cleared when it still names
    // this one.
    if (frmMain == this)
        frmMain = nullptr;
}

// All positions are absolute, in the 486x427 client area.
void TfrmMain::createControls() {
    // Banner with logo, title and the update link on it.
    imgTitle = MakeLabel(this, "imgTitle", {}, {0, 0, kClientWidth, 50});
    imgTitle->setPixmap(JpegPicture(QStringLiteral("banner")));
    imgTitle->setScaledContents(true);

    Image1 = MakeLabel(this, "Image1", {}, {8, 5, 40, 40});
    Image1->setPixmap(JpegPicture(QStringLiteral("logo")));
    Image1->setScaledContents(true);

    lTitle = MakeLabel(this, "lTitle", QString::fromLatin1(ProductName), {56, 4, 160, 24});
    QFont titleFont = lTitle->font();
    titleFont.setBold(true);
    lTitle->setFont(titleFont);
    lTitleHint =
        MakeLabel(this, "lTitleHint", QStringLiteral("Download and convert videos from YouTube"), {56, 27, 280, 18});

    lUpdate = new TURLLabel(QStringLiteral("Check for updates..."), this);
    lUpdate->setObjectName(QStringLiteral("lUpdate"));
    lUpdate->setGeometry(370, 17, 106, 16);
    lUpdate->setCursor(Qt::PointingHandCursor);
    lUpdate->SetURL(QString::fromLatin1(MakerUpdatePage));
    lUpdate->SetFontHoverColor(Qt::red);
    lUpdate->SetFontLinkColor(Qt::white);
    iUpdate = MakeLabel(this, "iUpdate", {}, {350, 17, 16, 16});
    iUpdate->setPixmap(JpegPicture(QStringLiteral("update")));

    pLine = new QFrame(this);
    pLine->setObjectName(QStringLiteral("pLine"));
    pLine->setGeometry(2, 50, kClientWidth, 2);

    // The job list and its buttons.
    lVideo = MakeLabel(this, "lVideo", QStringLiteral("Paste video URL (Example: "), {12, 58, 150, 18});
    // The three labels are chained: lVideo is sized to its text, lUrl starts at lVideo's right
    // edge, and lUrlEnd at lUrl's, so the line reads as one sentence whatever the font's widths.
    lVideo->adjustSize();
    lUrl = MakeLabel(this, "lUrl", QString::fromLatin1(kExampleWatchUrl), {12 + lVideo->width(), 58, 200, 18});
    lUrl->adjustSize();
    lUrlEnd = MakeLabel(this, "lUrlEnd", QStringLiteral(")"), {lUrl->x() + lUrl->width(), 58, 10, 18});

    lvMain = new QTreeWidget(this);
    lvMain->setObjectName(QStringLiteral("lvMain"));
    lvMain->setGeometry(12, 80, 378, 150);
    lvMain->setColumnCount(1);
    lvMain->setHeaderHidden(true);
    lvMain->setRootIsDecorated(false);
    lvMain->setSelectionMode(QAbstractItemView::SingleSelection);
    lvMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // 374 of the list's 378 pixels, leaving room for its frame.
    lvMain->setColumnWidth(0, 374);
    lvMain->setToolTip(QStringLiteral("Show popup menu on right click"));
    // A custom policy makes right-clicks emit customContextMenuRequested, which opens PopupMenu2.
    // Without it the list would fall through to the window's contextMenuEvent and PopupMenu1.
    lvMain->setContextMenuPolicy(Qt::CustomContextMenu);

    bPaste = MakeButton(this, "bPaste", "Paste", {396, 80, 84, 26},
                        QStringLiteral("The address must be included '") + QString::fromLatin1(PrimarySiteHome) +
                            QStringLiteral("/watch?v='. Othwise the software will consider as the "
                                           "wrong address and don't paste."));
    bRemove = MakeButton(this, "bRemove", "Remove", {396, 112, 84, 26}, QStringLiteral("Remove the selected item"));
    bSelectFile =
        MakeButton(this, "bSelectFile", "Browser...", {396, 144, 84, 26}, QStringLiteral("Select local video file"));
    bSelectFile->setVisible(false); // the download mode is the designed one

    ShiftImage1 = new TShiftImage(this);
    ShiftImage1->setObjectName(QStringLiteral("ShiftImage1"));
    ShiftImage1->setGeometry(390, 204, 24, 24);
    ShiftImage1->setCursor(Qt::PointingHandCursor);
    ShiftImage1->SetNoFocusedPicture(JpegPicture(QStringLiteral("menu")));
    ShiftImage1->SetFocusedPicture(JpegPicture(QStringLiteral("menu_hot")));
    ShiftImage1->setToolTip(QStringLiteral("Click to popup the menu"));
    lbEAddress = MakeLabel(this, "lbEAddress", QStringLiteral("Advanced"), {417, 208, 68, 16});
    lbEAddress->setToolTip(QStringLiteral("Click to popup the menu"));
    QFont linkFont = lbEAddress->font();
    linkFont.setBold(true);
    linkFont.setUnderline(true);
    lbEAddress->setFont(linkFont);
    // Placed 3 pixels right of the menu icon: 390 + 24 + 3 = 417, the same x it was given above.
    lbEAddress->setGeometry(ShiftImage1->x() + ShiftImage1->width() + 3, 208, 68, 16);

    cbAutoCopy = new QCheckBox(QStringLiteral("Enable auto copy from clipboard"), this);
    cbAutoCopy->setObjectName(QStringLiteral("cbAutoCopy"));
    cbAutoCopy->setGeometry(12, 236, 300, 20);

    // Output folder and format.
    lOutputFolder = MakeLabel(this, "lOutputFolder", QStringLiteral("Output Folder:"), {12, 266, 86, 18});
    eOutputFolder = new QLineEdit(this);
    eOutputFolder->setObjectName(QStringLiteral("eOutputFolder"));
    eOutputFolder->setGeometry(100, 263, 290, 24);
    bBrowser = MakeButton(this, "bBrowser", "Browser...", {396, 262, 84, 26},
                          QStringLiteral("Set your default output folder"));

    lConvertTo = MakeLabel(this, "lConvertTo", QStringLiteral("Convert to:"), {12, 297, 86, 18});
    cbFormat = new QComboBox(this);
    cbFormat->setObjectName(QStringLiteral("cbFormat"));
    cbFormat->setGeometry(100, 294, 290, 24);
    cbFormat->setEditable(false);
    // The items follow ConversionPresets() in order, because GetFormatArguments passes the current
    // index to PresetArguments.
    for (const ConversionPreset& preset : ConversionPresets())
        cbFormat->addItem(QString::fromUtf8(preset.label));
    cbFormat->setCurrentIndex(0);

    // Work modes: one group.
    gbMode = new QGroupBox(this);
    gbMode->setObjectName(QStringLiteral("gbMode"));
    gbMode->setGeometry(12, 324, 378, 94);
    rbDownload = new QRadioButton(QStringLiteral("Download video from YouTube"), gbMode);
    rbDownload->setObjectName(QStringLiteral("rbDownload"));
    rbDownload->setGeometry(12, 12, 350, 22);
    // Checked before connectHandlers runs, so no mode handler fires for this first check.
    rbDownload->setChecked(true);
    rbDownloadConvert = new QRadioButton(QStringLiteral("Download and convert video from YouTube"), gbMode);
    rbDownloadConvert->setObjectName(QStringLiteral("rbDownloadConvert"));
    rbDownloadConvert->setGeometry(12, 37, 350, 22);
    rbConvert = new QRadioButton(QStringLiteral("Convert video from local FLV file"), gbMode);
    rbConvert->setObjectName(QStringLiteral("rbConvert"));
    rbConvert->setGeometry(12, 62, 350, 22);

    bStart = MakeButton(this, "bStart", "Start...", {396, 330, 84, 26});
    bShowFiles = MakeButton(this, "bShowFiles", "Show Files...", {396, 361, 84, 26});
    bExit = MakeButton(this, "bExit", "Exit", {396, 392, 84, 26});

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog1->setNameFilters({QStringLiteral("Flv files(*.flv)"), QStringLiteral(" Any file(*.*)")});
    OpenDialog1->setOption(QFileDialog::ReadOnly, false);
}

void TfrmMain::createMenus() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Homepage1 = PopupMenu1->addAction(QStringLiteral("&Home Page"));
    Homepage1->setObjectName(QStringLiteral("Homepage1"));
    PopupMenu1->addSeparator();
    miQuality = PopupMenu1->addMenu(QStringLiteral("Youtube Download Quality"));
    miQuality->setObjectName(QStringLiteral("miQuality"));
    for (const QualityItem& item : kQualityItems) {
        QAction* a = miQuality->addAction(QString::fromLatin1(item.caption));
        a->setObjectName(QString::fromLatin1(item.name));
        a->setCheckable(true);
        // Normal is checked until FormShow applies the stored quality.
        a->setChecked(item.quality == VideoQuality::Normal);
        a->setData(NumberOf(item.quality));
        // Stores the action into the field named by the table, for example miHQ.
        this->*item.action = a;
    }
    PopupMenu1->addSeparator();
    miSetYouTubeaccount = PopupMenu1->addAction(QStringLiteral("&Set YouTube Account"));
    miSetYouTubeaccount->setObjectName(QStringLiteral("miSetYouTubeaccount"));
    miSetYouTubeaccount->setVisible(false);
    PopupMenu1->addSeparator();
    About1 = PopupMenu1->addAction(QStringLiteral("&About..."));
    About1->setObjectName(QStringLiteral("About1"));

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    miPaste = PopupMenu2->addAction(QStringLiteral("&Paste from Clipboard or Add URL"));
    miPaste->setObjectName(QStringLiteral("miPaste"));
    miBrowser = PopupMenu2->addAction(QStringLiteral("&Browser"));
    miBrowser->setObjectName(QStringLiteral("miBrowser"));
    miBrowser->setVisible(false);
    PopupMenu2->addSeparator();
    miRemoveItem = PopupMenu2->addAction(QStringLiteral("&Remove Item"));
    miRemoveItem->setObjectName(QStringLiteral("miRemoveItem"));
    PopupMenu2->addSeparator();
    miRemoveAll = PopupMenu2->addAction(QStringLiteral("Remove &All"));
    miRemoveAll->setObjectName(QStringLiteral("miRemoveAll"));
}

// Each handler receives the control that fired it as Sender. The window is the context of every
// connection, so Qt drops them when the window's QObject goes away.
void TfrmMain::connectHandlers() {
    connect(bExit, &QPushButton::clicked, this, [this] { bExitClick(bExit); });
    connect(bPaste, &QPushButton::clicked, this, [this] { bPasteClick(bPaste); });
    connect(miPaste, &QAction::triggered, this, [this] { bPasteClick(miPaste); });
    connect(cbAutoCopy, &QCheckBox::clicked, this, [this] { cbAutoCopyClick(cbAutoCopy); });
    connect(bRemove, &QPushButton::clicked, this, [this] { bRemoveClick(bRemove); });
    connect(miRemoveItem, &QAction::triggered, this, [this] { bRemoveClick(miRemoveItem); });
    connect(miRemoveAll, &QAction::triggered, this, [this] { miRemoveAllClick(miRemoveAll); });
    // Inserted rows, removed rows and a full reset all call lvMainChange.
    connect(lvMain->model(), &QAbstractItemModel::rowsInserted, this, [this] { lvMainChange(lvMain); });
    connect(lvMain->model(), &QAbstractItemModel::rowsRemoved, this, [this] { lvMainChange(lvMain); });
    connect(lvMain->model(), &QAbstractItemModel::modelReset, this, [this] { lvMainChange(lvMain); });
    // The request point is relative to the viewport, so it is mapped to screen coordinates for the
    // popup.
    connect(lvMain, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu2->popup(lvMain->viewport()->mapToGlobal(at)); });

    // The mode follows the check however it came: a click, the arrow keys or
    // a screen reader's toggle action, which checks without clicking.
    connect(rbDownload, &QRadioButton::toggled, this, [this](bool checked) {
        // Only the button becoming checked runs a handler. The toggled(false) of the button losing
        // its check is ignored, so each change runs exactly one mode handler.
        if (checked)
            rbDownloadClick(rbDownload);
    });
    connect(rbDownloadConvert, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            rbDownloadConvertClick(rbDownloadConvert);
    });
    connect(rbConvert, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            rbConvertClick(rbConvert);
    });
    connect(bStart, &QPushButton::clicked, this, [this] { bStartClick(bStart); });
    connect(bBrowser, &QPushButton::clicked, this, [this] { bBrowserClick(bBrowser); });
    connect(bShowFiles, &QPushButton::clicked, this, [this] { bShowFilesClick(bShowFiles); });
    connect(bSelectFile, &QPushButton::clicked, this, [this] { bSelectFileClick(bSelectFile); });
    connect(miBrowser, &QAction::triggered, this, [this] { bSelectFileClick(miBrowser); });
    // Each lambda captures its own action, so mi_QalityClick receives the item that was triggered.
    for (QAction* item : QualityItems())
        connect(item, &QAction::triggered, this, [this, item] { mi_QalityClick(item); });

    connect(Homepage1, &QAction::triggered, this, [this] { Homepage1Click(Homepage1); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(About1); });
    connect(miSetYouTubeaccount, &QAction::triggered, this, [this] { miSetYouTubeaccountClick(miSetYouTubeaccount); });

    // One filter serves the three clickable widgets and picks the handler by comparing the sender.
    auto* clicks = new ClickFilter(this, [this](QObject* sender) {
        if (sender == Image1)
            Homepage1Click(Image1);
        else if (sender == lTitle)
            lTitleClick(lTitle);
        else if (sender == lbEAddress)
            iAboutClick(sender);
    });
    OnClick(Image1, clicks);
    OnClick(lTitle, clicks);
    OnClick(lbEAddress, clicks);
    // The menu icon emits its own clicked signal, so it needs no filter.
    connect(ShiftImage1, &TShiftImage::clicked, this, [this] { iAboutClick(ShiftImage1); });
}

// The same order as kQualityItems.
std::vector<QAction*> TfrmMain::QualityItems() const { return {miNormal, miHQ, miHD720p, miHD1080p, miBestAvailable}; }

void TfrmMain::FormCreate(QObject* /*Sender*/) {
    // pLine was created at x = 2; this moves it flush to the left edge.
    pLine->move(0, pLine->y());
    // The desktop tells every interested window about clipboard changes; the
    // check box is still unchecked here, so text already on the clipboard at
    // start-up never enters the list.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { WMDrawClipboard(); });
    setWindowTitle(QString::fromLatin1(ProductName) + QLatin1Char(' ') + QString::fromLatin1(ProductVersion));
    FUserName.clear();
    FPassword.clear();
    FVisitorCookie.clear();
    // The converter exists from here on; FormClose or the destructor frees it.
    CreateConvertProcess();
    // Loads the fields only. The controls are set from them in FormShow.
    ReadWriteSettings(true);
    lUpdate->SetFontColor(Qt::white);
    // bSelectFile now sits exactly where bPaste does, at (396, 80).
    bSelectFile->move(bPaste->pos());
}

void TfrmMain::FormShow(QObject* /*Sender*/) {
    // Without a stored mode the designed mode stays checked and no handler runs.
    if (FMode) {
        // Calling the handler after setChecked makes it run even when the button was already
        // checked, as rbDownload is from the start, where setChecked emits nothing. For a button
        // that was not checked, the toggled connection has already run the handler, so it runs
        // twice in a row.
        switch (*FMode) {
        case JobMode::Download:
            rbDownload->setChecked(true);
            rbDownloadClick(rbDownload);
            break;
        case JobMode::DownloadAndConvert:
            rbDownloadConvert->setChecked(true);
            rbDownloadConvertClick(rbDownloadConvert);
            break;
        case JobMode::Convert:
            rbConvert->setChecked(true);
            rbConvertClick(rbConvert);
            break;
        }
    }
    eOutputFolder->setText(QString::fromStdString(FOutputDirectory));
    // A conversion that a kill cut short left its half-made output behind.
    RemoveConverterLeftovers(FOutputDirectory);
    // A stored index outside the list's range gives -1, which means no selection. With five
    // presets, for example, a stored 5 gives -1.
    cbFormat->setCurrentIndex(FConvertFormat >= 0 && FConvertFormat < cbFormat->count() ? FConvertFormat : -1);
    cbAutoCopy->setChecked(FAutoCopy);
    imgTitle->setGeometry(0, 0, width(), 50);
    lUpdate->adjustSize();
    // Right-aligns the update link 10 pixels from the edge, with its icon 20 pixels to its left. A
    // link 106 wide gives x = 486 - 106 - 10 = 370, and the icon then sits at 350.
    lUpdate->move(width() - lUpdate->width() - 10, lUpdate->y());
    iUpdate->move(lUpdate->x() - 20, iUpdate->y());
    // The actions are checkable, but no action group is made for them here, so this loop sets
    // every item's check itself: only the item whose tag equals FQuality ends up checked.
    for (QAction* item : QualityItems())
        item->setChecked(item->data().toInt() == NumberOf(FQuality));
}

void TfrmMain::FormClose(QObject* /*Sender*/) {
    // A second close does nothing, and closed_ also tells the destructor that the converter is
    // already gone.
    if (closed_)
        return;
    closed_ = true;
    // Nothing that goes wrong here may keep the window open or reach the user.
    try {
        ReadWriteSettings(false);
    } catch (...) {
    }
    // Drops every clipboard connection to this window, so clipboard changes after the close reach
    // no handler.
    disconnect(QGuiApplication::clipboard(), nullptr, this, nullptr);
    FNextViewer = nullptr;
    FreeConvertProcess();
}

void TfrmMain::WMBringForward() {
    show();
    // Clears only the minimised bit and keeps any other state, such as maximised.
    if (windowState() & Qt::WindowMinimized)
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
    emit broughtForward();
}

// close() goes through closeEvent, and so through FormClose.
void TfrmMain::bExitClick(QObject* /*Sender*/) { close(); }

void TfrmMain::CreateConvertProcess() { convertProcess_ = std::make_unique<TConvertProcess>(); }

void TfrmMain::FreeConvertProcess() { convertProcess_.reset(); }

// Passes the current index unchanged, which is -1 when FormShow found no valid stored format.
std::string TfrmMain::GetFormatArguments() const { return PresetArguments(cbFormat->currentIndex()); }

// The extension is derived from the shown label's text, not from the index.
std::string TfrmMain::GetFormatExtension() const { return ExtensionFromLabel(cbFormat->currentText().toStdString()); }

bool TfrmMain::event(QEvent* e) {
    // WM_BRING_FORWARD is compared as a plain event number, and the event is consumed once
    // handled.
    if (static_cast<int>(e->type()) == WM_BRING_FORWARD) {
        WMBringForward();
        return true;
    }
    return QWidget::event(e);
}

void TfrmMain::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The settings are applied once: showing the window again later (bring
    // forward after a hide) must not undo what the user typed meanwhile.
    if (!e->spontaneous() && !formShown_) {
        formShown_ = true;
        FormShow(this);
    }
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    FormClose(this);
    // Always accepted, so nothing can veto the close once FormClose has run.
    e->accept();
}

// Right-clicks anywhere outside the job list open the window menu at the pointer.
void TfrmMain::contextMenuEvent(QContextMenuEvent* e) { PopupMenu1->popup(e->globalPos()); }

} // namespace clipvane
