/*
 * Runs one `download` batch through BatchRunner without a user. RunBatchCommand makes the output
 * folder, builds the host and the options, asks the given maker for a view, and then attaches
 * ToolBoxes, StepWatch and StopOnSignals to the view's runner before calling Run. ToolBoxes
 * answers the boxes, StepWatch times the steps and presses Stop when a page step overruns, and
 * StopOnSignals turns SIGINT, SIGTERM and SIGHUP into Stop through a pipe that the event loop
 * reads. MakeHeadlessBatchView supplies a runner with NoBrowser page browsers, run in a local
 * event loop that ends on the runner's closed signal.
 */
#include "batch_command.h"

#include "common/media_url.h"
#include "common/message_box.h"
#include "convert/convert_process.h"
#include "convert/presets.h"
#include "jobs/batch_host.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace clipvane::tool {
namespace {

// Without a Stop button, a page that never loads would hold the batch for
// ever; one page step (two polls of 30 s and the loads) gets this long.
constexpr int kPageStepDeadlineMs = 180000;

// from_chars must consume the whole text, so "1x", " 1" and "+1" all fail, and an overflowing
// number fails too. A value outside low..high also fails, though `value` has already been written;
// every caller then returns nullopt, so that value is never used.
bool parseInt(const std::string& text, int low, int high, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// Answers every box without a user: Yes to the overwrite question, OK to
// anything else. What a box says goes to standard error, except the report
// of failure lines at the end, which the tool prints itself.
class ToolBoxes final : public MessageBoxes {
public:
    // Becomes the installed box handler for its lifetime, and the destructor uninstalls it with
    // nullptr rather than restoring an earlier handler.
    explicit ToolBoxes(const BatchRunner& runner) : runner_(runner) { InstallMessageBoxes(this); }
    ~ToolBoxes() override { InstallMessageBoxes(nullptr); }

    MsgResult Show(const MessageRequest& request) override {
        if (request.buttons == MsgButtons::YesNo)
            return MsgResult::Yes;
        if (!runner_.Closing())
            std::fprintf(stderr, "clipvane-tool: %s\n", request.text.c_str());
        return MsgResult::Ok;
    }

private:
    const BatchRunner& runner_;
};

// Follows the runner's steps: prints how long each page step and transfer
// took (--timing), and presses Stop when a page step overruns.
class StepWatch final : public QObject {
public:
    StepWatch(BatchRunner& runner, bool timing) : runner_(runner), timing_(timing) {
        // Each entry keeps its address for the give-up message, opens a "page" step (closing any
        // step still open) and arms the deadline afresh.
        connect(&runner, &BatchRunner::entryStarted, this, [this](int, int, const std::string& address) {
            address_ = address;
            begin("page");
            deadline_.start(kPageStepDeadlineMs);
        });
        // Any panel change ends the deadline, since the page step has left the page panel. Only
        // Transfer opens a new timed step; after any other panel the page step stays open until
        // the next begin or end.
        connect(&runner, &BatchRunner::panelChanged, this, [this](RunnerPanel panel) {
            deadline_.stop();
            if (panel == RunnerPanel::Transfer)
                begin("transfer");
        });
        connect(&runner, &BatchRunner::transferEnded, this, [this] { end(); });
        // Closes whatever step is still open when the batch ends.
        connect(&runner, &BatchRunner::finished, this, [this] {
            deadline_.stop();
            end();
        });
        // A single shot, so one overrun presses Stop once; the next entryStarted arms it again.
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
    // Prints nothing without --timing. Because step_ is cleared here, each step prints at most
    // once even when end runs twice, for example "page-ms 1520" from transferEnded followed by
    // finished.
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

// Shared by the signal handler and the notifier: [0] is the read end and [1] the write end, both
// -1 until the pipe is made.
int signalPipe[2] = {-1, -1};

// The handler only writes one byte, and any Stop happens later in the event loop. With the write
// end non-blocking, a full pipe drops the byte instead of blocking inside the handler.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGINT, SIGTERM and SIGHUP press the runner's Stop, from the event loop.
class StopOnSignals final : public QObject {
public:
    explicit StopOnSignals(BatchRunner& runner) {
        // The pipe is made once per process, so a later StopOnSignals reuses the one already made.
        if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return; // no pipe: the signals keep their default action
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(sig, &action, nullptr);
        // Parented to this object, so it is deleted along with it.
        notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [&runner] {
            // The read end is non-blocking, so the loop drains every pending byte and stops at the
            // first failed read: a burst of signals costs one Stop per activation.
            char drained[16];
            while (::read(signalPipe[0], drained, sizeof drained) > 0) {
            }
            std::fprintf(stderr, "clipvane-tool: stopped\n");
            runner.Stop();
        });
    }

private:
    QSocketNotifier* notifier_ = nullptr;
};

// Stands in for the page browsers in a batch that loads no page.
class NoBrowser final : public BrowserControl {
public:
    void Navigate(const std::string&) override {}
    void Navigate2(const std::string&) override {}
    // Reports ready state 0, and every capture fails.
    int ReadyState() const override { return 0; }
    CaptureStatus CaptureDocument(std::string&, const std::function<bool()>&) override { return CaptureStatus::Failed; }
    void SetOffline(bool) override {}
    std::string LoadFailure() const override { return "no browser engine"; }
};

class HeadlessView final : public BatchView {
public:
    explicit HeadlessView(std::unique_ptr<BatchRunner> runner) : runner_(std::move(runner)) {}
    BatchRunner& Runner() override { return *runner_; }
    // Blocks in a local event loop until the runner emits closed; the connection is made before
    // Begin starts the batch.
    void Run() override {
        QEventLoop loop;
        QObject::connect(runner_.get(), &BatchRunner::closed, &loop, &QEventLoop::quit);
        runner_->Begin();
        loop.exec();
    }

private:
    std::unique_ptr<BatchRunner> runner_;
};

} // namespace

// Options may appear anywhere. An option that needs a value but comes last falls through to the
// unknown-option check and fails, while a lone "-" counts as positional. The first positional is
// the folder and the rest are addresses: "out a b" gives folder "out" and addresses "a" and "b".
std::optional<BatchCommand> ParseBatchCommand(const std::vector<std::string>& args) {
    BatchCommand command;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        int number = 0;
        if (a == "--mode" && hasValue) {
            // The download modes only: `clipvane-tool convert` converts local files.
            if (!parseInt(args[++i], NumberOf(JobMode::Download), NumberOf(JobMode::DownloadAndConvert), number))
                return std::nullopt;
            command.mode = *JobModeFromNumber(number);
        } else if (a == "--quality" && hasValue) {
            if (!parseInt(args[++i], NumberOf(VideoQuality::Normal), NumberOf(VideoQuality::BestAvailable), number))
                return std::nullopt;
            command.quality = *VideoQualityFromNumber(number);
        } else if (a == "--preset" && hasValue) {
            // Keeps the index within 0..kPresetCount-1, so the later
            // ConversionPresets()[command.preset] stays in range.
            if (!parseInt(args[++i], 0, kPresetCount - 1, command.preset))
                return std::nullopt;
        } else if (a == "--timing") {
            command.timing = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return std::nullopt;
        } else {
            rest.push_back(a);
        }
    }
    // Needs a folder and at least one address.
    if (rest.size() < 2)
        return std::nullopt;
    command.folder = rest[0];
    command.addresses.assign(rest.begin() + 1, rest.end());
    return command;
}

// Checks each address in its LaunchAddress form, the same rewrite RunBatchCommand gives its
// entries.
bool NeedsBrowserEngine(const BatchCommand& command) {
    for (const std::string& address : command.addresses) {
        if (EntryNeedsBrowser(LaunchAddress(address)))
            return true;
    }
    return false;
}

std::unique_ptr<BatchView> MakeHeadlessBatchView(const BatchHost& host, TConvertProcess& converter,
                                                 std::vector<std::string> entries, BatchOptions options) {
    return std::make_unique<HeadlessView>(
        std::make_unique<BatchRunner>(host, converter, std::move(entries), std::move(options),
                                      std::make_unique<NoBrowser>(), std::make_unique<NoBrowser>(), nullptr));
}

int RunBatchCommand(const BatchCommand& command, const std::string& visitorCookie, const BatchViewMaker& makeView) {
    std::error_code error;
    // The error from create_directories is not acted on; is_directory decides instead, so an
    // existing folder passes and a path naming a file gives status 1.
    std::filesystem::create_directories(command.folder, error);
    if (!std::filesystem::is_directory(command.folder, error)) {
        std::fprintf(stderr, "clipvane-tool: cannot create the output folder %s\n", command.folder.c_str());
        return 1;
    }
    // The lambdas capture by reference, so the host reads `command` and `visitorCookie` on every
    // call; both outlive the view, which is destroyed when this function returns.
    const FunctionBatchHost host([&command] { return command.folder; }, [&command] { return command.quality; },
                                 [&visitorCookie] { return visitorCookie; });
    std::vector<std::string> entries;
    for (const std::string& address : command.addresses)
        entries.push_back(LaunchAddress(address));

    TConvertProcess converter;
    const std::unique_ptr<BatchView> view =
        makeView(host, converter, std::move(entries),
                 BatchOptions{.mode = command.mode,
                              .outputExt = ExtensionFromLabel(ConversionPresets()[command.preset].label),
                              .convertArgs = PresetArguments(command.preset)});
    BatchRunner& runner = view->Runner();
    // Made after the view and destroyed before it, in reverse order, so none of these three ever
    // refers to a runner that is gone.
    const ToolBoxes boxes(runner);
    const StepWatch watch(runner, command.timing);
    const StopOnSignals stop(runner);
    view->Run();

    const BatchSummary& summary = runner.Summary();
    for (const std::string& path : summary.savedFiles)
        std::printf("saved %s\n", path.c_str());
    for (const std::string& line : summary.failures)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    // A Stop, whether by signal or by deadline, gives status 1 if it leaves the runner's result at
    // Abort, even with no failure lines.
    return summary.failures.empty() && runner.Result() != ModalResult::Abort ? 0 : 1;
}

} // namespace clipvane::tool
