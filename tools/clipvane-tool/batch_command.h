#pragma once
// `clipvane-tool download`: one batch of the download modes through the
// program's own batch runner, with the questions answered (overwrite: Yes;
// anything else: OK). Prints every file the batch wrote ("saved PATH"), then
// every failure line; the status is 0 without failure lines, 1 with them or
// after a Stop, 2 on wrong usage. SIGINT, SIGTERM and SIGHUP press Stop: what
// arrived stays, as in the window.
//
// A batch of stream and manifest addresses runs in the tool's own process
// (a core application, no window, no browser engine); a batch with a page in
// it runs in the companion program clipvane-download, which hosts the job
// runner window and the browser engine. Both go through RunBatchCommand.

#include "jobs/batch_choices.h"
#include "jobs/batch_runner.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clipvane::tool {

inline constexpr const char* kBatchUsage =
    "[--mode 0|1] [--quality 0-4] [--preset N] [--timing] OUTPUT_FOLDER ADDRESS...";

struct BatchCommand {
    JobMode mode = JobMode::Download;
    VideoQuality quality = VideoQuality::Normal;
    int preset = 0;
    bool timing = false; // print how long each page step and transfer took
    std::string folder;
    std::vector<std::string> addresses;
};

// The command's arguments (after "download"); none on wrong usage.
std::optional<BatchCommand> ParseBatchCommand(const std::vector<std::string>& args);

// Whether some address of the batch needs the browser engine.
bool NeedsBrowserEngine(const BatchCommand& command);

// Whatever shows a batch's runner and runs it until the batch is over.
class BatchView {
public:
    virtual ~BatchView() = default;
    virtual BatchRunner& Runner() = 0;
    // Runs the batch to its end, dispatching events meanwhile.
    virtual void Run() = 0;
};

using BatchViewMaker = std::function<std::unique_ptr<BatchView>(
    const BatchHost& host, TConvertProcess& converter, std::vector<std::string> entries, BatchOptions options)>;

// A runner without a window or page browsers, in an event loop of its own:
// for batches that need no browser engine.
std::unique_ptr<BatchView> MakeHeadlessBatchView(const BatchHost& host, TConvertProcess& converter,
                                                 std::vector<std::string> entries, BatchOptions options);

// Runs `command` in a view made by `makeView`, with `visitorCookie` as the
// site's visitor cookie; returns the exit status.
int RunBatchCommand(const BatchCommand& command, const std::string& visitorCookie, const BatchViewMaker& makeView);

} // namespace clipvane::tool
