#pragma once
// TfrmMain: the program's main window. It lives on the user-interface thread
// from start-up to the end of the run; every control below is a Qt child of
// the window (owned by it). Other windows reach it through `frmMain`.
//
// The handlers are split by feature over several files:
//   main_window.cpp   construction, FormCreate/FormShow/FormClose, WMBringForward, bExitClick,
//                     GetFormatArguments/GetFormatExtension
//   main_settings.cpp ReadWriteSettings
//   main_intake.cpp   job list and address intake (paste, clipboard watcher, remove)
//   main_launch.cpp   modes, Start, folder browser, Show Files, local files, quality menu
//   main_menu.cpp     window menu, links, about box, account dialog
//   main_desktop.cpp  keyboard shortcuts, Tab order, keyboard links, list tips, drops
// The batch's progress in the title and its end notice: batch_follower.cpp.

#include "common/url_intake.h"
#include "jobs/batch_choices.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace clipvane {

class TConvertProcess;
class TShiftImage;
class TURLLabel;

// Where the window keeps its settings and what it falls back to. main.cpp fills
// it from the settings location rule; tests point it into a temporary folder.
struct MainWindowEnvironment {
    QString settingsPath;           // full path of settings.ini
    QString defaultOutputDirectory; // used when the file has no OutputDirectory key; ends in '/'
};

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 486;
    static constexpr int kClientHeight = 427;
    // The class-name text by which a second start finds this window.
    static constexpr const char* kWindowClassName = "Clipvane Made by Quorvane Software";

    // Runs FormCreate: the settings are read here, the window is not shown yet.
    explicit TfrmMain(MainWindowEnvironment environment, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // --- Controls (owned by the window through their Qt parent) ---------------
    QLabel* imgTitle = nullptr;    // banner picture
    QLabel* Image1 = nullptr;      // product logo, opens MakerProductPage
    QLabel* lTitle = nullptr;      // product name, opens MakerSiteHome
    QLabel* lTitleHint = nullptr;  // "Download and convert videos from YouTube"
    TURLLabel* lUpdate = nullptr;  // URL label "Check for updates..."
    QLabel* iUpdate = nullptr;     // update icon
    QFrame* pLine = nullptr;       // thin separator under the banner
    QLabel* lVideo = nullptr;      // "Paste video URL (Example: " / per mode
    QLabel* lUrl = nullptr;        // example watch-page address
    QLabel* lUrlEnd = nullptr;     // ")"
    QTreeWidget* lvMain = nullptr; // the job list: one column, no header
    QPushButton* bPaste = nullptr;
    QPushButton* bSelectFile = nullptr;
    QPushButton* bRemove = nullptr;
    QCheckBox* cbAutoCopy = nullptr;
    QLabel* lOutputFolder = nullptr;
    QLineEdit* eOutputFolder = nullptr;
    QPushButton* bBrowser = nullptr;
    QLabel* lConvertTo = nullptr;
    QComboBox* cbFormat = nullptr;
    QGroupBox* gbMode = nullptr; // holds the three mode radio buttons (one group)
    QRadioButton* rbDownload = nullptr;
    QRadioButton* rbDownloadConvert = nullptr;
    QRadioButton* rbConvert = nullptr;
    QPushButton* bStart = nullptr;
    QPushButton* bShowFiles = nullptr;
    QPushButton* bExit = nullptr;
    TShiftImage* ShiftImage1 = nullptr; // menu icon; hover swaps its two pictures
    QLabel* lbEAddress = nullptr;       // "Advanced"

    // Window menu: "&Home Page", -, "Youtube Download Quality" >, -, "&Set YouTube Account", -, "&About..."
    QMenu* PopupMenu1 = nullptr;
    QAction* Homepage1 = nullptr;
    QMenu* miQuality = nullptr; // "Youtube Download Quality"
    // The quality items; each one's tag (QAction::data) is its quality's number.
    QAction* miNormal = nullptr;
    QAction* miHQ = nullptr;
    QAction* miHD720p = nullptr;
    QAction* miHD1080p = nullptr;
    QAction* miBestAvailable = nullptr;
    QAction* miSetYouTubeaccount = nullptr; // hidden as designed, never shown
    QAction* About1 = nullptr;

    // Job list menu: "&Paste from Clipboard or Add URL", "&Browser", -, "&Remove Item", -, "Remove &All"
    QMenu* PopupMenu2 = nullptr;
    QAction* miPaste = nullptr;
    QAction* miBrowser = nullptr;
    QAction* miRemoveItem = nullptr;
    QAction* miRemoveAll = nullptr;

    QFileDialog* OpenDialog1 = nullptr; // FLV filter, several files

    // The five quality items in tag order.
    std::vector<QAction*> QualityItems() const;

    // --- Fields, in their design order ---------------------------------------
    bool FAutoCopy = false;
    QObject* FNextViewer = nullptr; // no viewer chain on this desktop: stays null
    std::string FOutputDirectory;   // UTF-8
    // The stored mode; empty when the file named none (the designed mode stays).
    std::optional<JobMode> FMode = JobMode::Download;
    std::int32_t FConvertFormat = 0;
    std::string FUserName;
    std::string FPassword;
    VideoQuality FQuality = VideoQuality::Normal;
    bool FDontAskAddUrl = false;
    std::string FVisitorCookie;

    const MainWindowEnvironment& Environment() const { return environment_; }

    // The program's one converter, owned by this window: made in FormCreate,
    // freed in FormClose (or with the window, when it goes without a close),
    // null outside that span. Each batch window borrows it while it runs.
    TConvertProcess* ConvertProcess() const { return convertProcess_.get(); }

    // --- Lifecycle (main_window.cpp) -----------------------------------------
    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender);
    void WMBringForward();
    void bExitClick(QObject* Sender);

    // --- Settings (main_settings.cpp) ----------------------------------------
    // Load = true reads the file into the fields; false takes the fields from the
    // controls and writes the file. Never raises and never reports.
    void ReadWriteSettings(bool Load);

    // --- Presets of the format list (main_window.cpp) ------------------------
    std::string GetFormatArguments() const;
    std::string GetFormatExtension() const;

    // --- Job list and address intake (main_intake.cpp) -----------------------
    void bPasteClick(QObject* Sender);
    void WMDrawClipboard();
    void cbAutoCopyClick(QObject* Sender);
    void bRemoveClick(QObject* Sender);
    void miRemoveAllClick(QObject* Sender);
    void lvMainChange(QObject* Sender);
    // Lines of `text` that are video addresses not yet listed, without repeats.
    std::vector<std::string> ExtractNewUrls(const std::string& text) const;
    // The job list's entries, for the list's equality rule.
    FoldedEntrySet ListedEntries() const;
    // What Paste makes of `text` as the clipboard's text, without taking anything.
    ClipboardIntake ReadIntakeText(const std::string& text) const;
    // Takes `intake` as Paste does: appends its addresses, selects the last entry.
    void AppendIntake(const ClipboardIntake& intake);

    // --- Modes, Start, folders, local files, quality (main_launch.cpp) -------
    void rbDownloadClick(QObject* Sender);
    void rbDownloadConvertClick(QObject* Sender);
    void rbConvertClick(QObject* Sender);
    void bStartClick(QObject* Sender);
    void bBrowserClick(QObject* Sender);
    void bShowFilesClick(QObject* Sender);
    void bSelectFileClick(QObject* Sender);
    void mi_QalityClick(QObject* Sender);
    // The mode of the checked mode button (none only while no button is checked).
    std::optional<JobMode> CheckedMode() const;
    // The paths the list does not hold yet (letter case ignored), without
    // repeats and empty paths, in their order.
    std::vector<std::string> NewLocalFiles(const std::vector<std::string>& paths) const;
    // Appends NewLocalFiles(paths) as the file button does; the selection stays.
    void AddLocalFiles(const std::vector<std::string>& paths);

    // --- Window menu, links, about box, account (main_menu.cpp) --------------
    void iAboutClick(QObject* Sender);
    void Homepage1Click(QObject* Sender);
    void lTitleClick(QObject* Sender);
    void About1Click(QObject* Sender);
    void miSetYouTubeaccountClick(QObject* Sender);

signals:
    // Fired after WMBringForward has shown and raised the window.
    void broughtForward();

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    // Addresses dropped in the download modes, local files in the convert mode (main_desktop.cpp).
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void createControls();
    void createMenus();
    void connectHandlers();
    // Shortcuts, Tab order, keyboard links, list tips and drops (main_desktop.cpp).
    void setupDesktop();
    void CreateConvertProcess();
    void FreeConvertProcess();

    MainWindowEnvironment environment_;
    std::unique_ptr<TConvertProcess> convertProcess_;
    bool formShown_ = false;
    bool closed_ = false;
};

// The one main window of the run (null before it is created and after it is destroyed).
extern TfrmMain* frmMain;

} // namespace clipvane
