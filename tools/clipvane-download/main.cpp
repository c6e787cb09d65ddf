// clipvane-download: one batch of the download modes through the program's own
// job runner window, offscreen, with the questions answered (overwrite: Yes;
// anything else: OK). Started by `clipvane-tool download`, which cannot host
// the window or the browser engine itself. Prints every file the batch wrote
// ("saved PATH"), then every failure line; exits 0 without failure lines, 1
// with them, 2 on wrong usage.
//
// SIGINT, SIGTERM and SIGHUP press Stop: the converter is stopped and what
// arrived stays, as in the window.
#include "common/media_url.h"
#include "common/message_box.h"
#include "common/site_constants.h"
#include "convert/convert_process.h"
#include "convert/presets.h"
#include "jobs/batch_host.h"
#include "jobs/download_window.h"
#include "platform/web/cookie_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

using namespace clipvane;

constexpr const char* kUsageText =
    "usage: clipvane-tool download [--mode 0|1] [--quality 0-4] [--preset N] [--timing] OUTPUT_FOLDER ADDRESS...\n";

// Without a Stop button, a page that never loads would hold the batch for
// ever; one page step (two polls of 30 s and the loads) gets this long.
constexpr int kPageStepDeadlineMs = 180000;

struct Options {
    JobMode mode = JobMode::Download;
    VideoQuality quality = VideoQuality::Normal;
    int preset = 0;
    bool timing = false;
    std::string folder;
    std::vector<std::string> addresses;
};

bool parseInt(const std::string& text, int low, int high, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

bool parseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        int number = 0;
        if (a == "--mode" && hasValue) {
            // The download modes only: `clipvane-tool convert` converts local files.
            if (!parseInt(argv[++i], NumberOf(JobMode::Download), NumberOf(JobMode::DownloadAndConvert), number))
                return false;
            options.mode = *JobModeFromNumber(number);
        } else if (a == "--quality" && hasValue) {
            if (!parseInt(argv[++i], NumberOf(VideoQuality::Normal), NumberOf(VideoQuality::BestAvailable), number))
                return false;
            options.quality = *VideoQualityFromNumber(number);
        } else if (a == "--preset" && hasValue) {
            if (!parseInt(argv[++i], 0, kPresetCount - 1, options.preset))
                return false;
        } else if (a == "--timing") {
            options.timing = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() < 2)
        return false;
    options.folder = rest[0];
    options.addresses.assign(rest.begin() + 1, rest.end());
    return true;
}

// Answers every box without a user: Yes to the overwrite question, OK to
// anything else. What a box says goes to standard error, except the report
// of failure lines at the end, which the tool prints itself.
class ToolBoxes final : public MessageBoxes {
public:
    const BatchRunner* runner = nullptr;

    MsgResult Show(const MessageRequest& request) override {
        if (request.buttons == MsgButtons::YesNo)
            return MsgResult::Yes;
        if (runner == nullptr || !runner->Closing())
            std::fprintf(stderr, "clipvane-tool: %s\n", request.text.c_str());
        return MsgResult::Ok;
    }
};

// Follows the runner's steps: prints how long each page step and transfer
// took (--timing), and presses Stop when a page step overruns.
class StepWatch final : public QObject {
public:
    StepWatch(BatchRunner& runner, bool timing) : runner_(runner), timing_(timing) {
        connect(&runner, &BatchRunner::entryStarted, this, [this](int, int, const std::string& address) {
            if (runner_.Mode() == JobMode::Convert)
                return;
            address_ = address;
            begin("page");
            deadline_.start(kPageStepDeadlineMs);
        });
        connect(&runner, &BatchRunner::panelChanged, this, [this](RunnerPanel panel) {
            deadline_.stop();
            if (panel == RunnerPanel::Transfer)
                begin("transfer");
        });
        connect(&runner, &BatchRunner::transferEnded, this, [this] { end(); });
        connect(&runner, &BatchRunner::finished, this, [this] {
            deadline_.stop();
            end();
        });
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] {
            std::fprintf(stderr, "clipvane-tool: gave up waiting for the page of %s\n", address_.c_str());
            runner_.Stop();
        });
    }

private:
    // A step begins; the one before it, if still open, ends here.
    void begin(const char* step) {
        end();
        step_ = step;
        clock_.restart();
    }
    void end() {
        if (timing_ && step_ != nullptr)
            std::fprintf(stderr, "%s-ms %lld\n", step_, static_cast<long long>(clock_.elapsed()));
        step_ = nullptr;
    }

    BatchRunner& runner_;
    std::string address_;
    bool timing_;
    const char* step_ = nullptr;
    QElapsedTimer clock_;
    QTimer deadline_;
};

// The engine and the offscreen platform chat on standard error (debug notes,
// a size-hint warning per dialog); the tool's own lines must stay readable.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg || message.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(kUsageText, stderr);
        return 2;
    }
    // Headless unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(quietQtMessages);
    QApplication app(argc, argv);

    std::error_code error;
    std::filesystem::create_directories(options.folder, error);
    if (!std::filesystem::is_directory(options.folder, error)) {
        std::fprintf(stderr, "clipvane-tool: cannot create the output folder %s\n", options.folder.c_str());
        return 1;
    }

    ToolBoxes boxes;
    InstallMessageBoxes(&boxes);
    // As Start does: the site's visitor cookie from the browser's store.
    const std::string cookie = VisitorCookieFromCookieText(BrowserCookieText(PrimarySiteHome));
    const std::string folder = options.folder;
    FunctionBatchHost host([&folder] { return folder; }, [&options] { return options.quality; },
                           [&cookie] { return cookie; });
    std::vector<std::string> entries;
    for (const std::string& address : options.addresses)
        entries.push_back(LaunchAddress(address));

    TConvertProcess converter;
    int status = 0;
    {
        TfrmDownload window(nullptr, host, converter, entries,
                            BatchOptions{.mode = options.mode,
                                         .outputExt = ExtensionFromLabel(ConversionPresets()[options.preset].label),
                                         .convertArgs = PresetArguments(options.preset)});
        BatchRunner& runner = window.Runner();
        StepWatch watch(runner, options.timing);
        boxes.runner = &runner;

        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            for (int sig : {SIGINT, SIGTERM, SIGHUP})
                ::sigaction(sig, &action, nullptr);
        }
        QSocketNotifier stopRequest(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&stopRequest, &QSocketNotifier::activated, &window, [&runner] {
            char drained[16];
            while (::read(signalPipe[0], drained, sizeof drained) > 0) {
            }
            std::fprintf(stderr, "clipvane-tool: stopped\n");
            runner.Stop();
        });

        window.exec();
        const BatchSummary& summary = runner.Summary();
        for (const std::string& path : summary.savedFiles)
            std::printf("saved %s\n", path.c_str());
        for (const std::string& line : summary.failures)
            std::printf("%s\n", line.c_str());
        status = summary.failures.empty() && runner.Result() != ModalResult::Abort ? 0 : 1;
    }
    boxes.runner = nullptr;
    InstallMessageBoxes(nullptr);
    std::fflush(stdout);
    return status;
}
