// Program entry: the single-instance rule first, then the main window.
// The command line is not read, except for --version and --help, which answer
// and end before anything else (no display, socket or settings needed).
#include "app/main_window.h"
#include "convert/termination_cleanup.h"

#include "common/message_box.h"
#include "common/site_constants.h"
#include "platform/freedesktop_notifier.h"
#include "platform/qt_message_boxes.h"
#include "platform/settings_location.h"
#include "platform/single_instance.h"
#include "ui/style_sheet.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

namespace {

using namespace clipvane;

// Errors that escape an event handler end up here, as the program's general
// error report: one message box with the error's text, and the program goes on.
class ClipvaneApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* e) override {
        try {
            return QApplication::notify(receiver, e);
        } catch (const std::exception& error) {
            ShowError(error.what());
        } catch (...) {
            ShowError("Unknown error");
        }
        return false;
    }
};

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Set CLIPVANE_TRACE to have the program say on standard output when its
// window is up and when a second start brought it forward (used by the tests
// that start the real program twice).
bool Tracing() { return !Env("CLIPVANE_TRACE").empty(); }

void Trace(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// --version and --help print their text and give the exit status; any other
// argument is ignored, as the program has always done.
std::optional<int> AnswerInfoOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", ProductName, ProductVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("Usage: clipvane [--help | --version]\n"
                        "\n"
                        "Downloads videos from video-sharing sites and converts them with ffmpeg.\n"
                        "Started without options, it opens its window, or brings forward the one\n"
                        "already running on this display.\n"
                        "\n"
                        "  --help     print this help and exit\n"
                        "  --version  print the version and exit\n");
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> rc = AnswerInfoOption(argc, argv))
        return *rc;

    const std::string socketPath = SingleInstanceSocketPath(TfrmMain::kWindowClassName);
    // Another instance runs: it has been told to come forward. This process
    // creates no window and reads no settings.
    if (SendToRunningInstance(socketPath))
        return 0;

    // The embedded browser engine shares its GL contexts with the
    // application's; Qt only honours this before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ClipvaneApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(ProductName));
    // Lets the desktop match the window to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(CLIPVANE_APP_ID));
    app.setStyleSheet(ApplicationStyleSheet());

    SingleInstance instance;
    if (instance.Listen(socketPath) == SingleInstance::ListenResult::OtherInstance)
        return 0; // started at the same moment as another one, which won

    QtMessageBoxes boxes;
    InstallMessageBoxes(&boxes);
    // Ended by a signal (a logout, kill, Ctrl+C), the program takes a running
    // converter and its half-written output with it.
    InstallTerminationCleanup();
    // The end of a batch is announced on the desktop, when it has a
    // notification service; without one nothing is said.
    FreedesktopNotifier notifier(QDBusConnection::sessionBus());
    InstallNotifier(&notifier);

    SettingsLocationInputs inputs;
    inputs.executableFolder = QCoreApplication::applicationDirPath().toStdString();
    inputs.executableFolderWritable = FolderIsWritable(inputs.executableFolder);
    inputs.buildTreeMarker =
        QFileInfo::exists(QDir(QString::fromStdString(inputs.executableFolder)).filePath(kBuildTreeMarkerName));
    inputs.installPrefix = CLIPVANE_INSTALL_PREFIX;
    inputs.xdgConfigHome = Env("XDG_CONFIG_HOME");
    inputs.home = QDir::homePath().toStdString();
    inputs.videosFolder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString();
    inputs.overrideFolder = Env("CLIPVANE_SETTINGS_DIR");
    const SettingsLocation location = ResolveSettingsLocation(inputs);
    if (location.settingsPath.rfind(WithTrailingSlash(inputs.executableFolder), 0) != 0)
        QDir().mkpath(QFileInfo(QString::fromStdString(location.settingsPath)).absolutePath());

    int rc = 0;
    {
        TfrmMain window(
            {QString::fromStdString(location.settingsPath), QString::fromStdString(location.defaultOutputDirectory)});
        instance.SetReceiver(&window);
        if (Tracing()) {
            QObject::connect(&window, &TfrmMain::broughtForward, [] { Trace("WM_BRING_FORWARD"); });
            QTimer::singleShot(0, [] { Trace("ready"); });
        }
        window.show();
        rc = app.exec();
        instance.SetReceiver(nullptr);
    }
    InstallNotifier(nullptr);
    InstallMessageBoxes(nullptr);
    return rc;
}
