// download: one batch of the download modes (batch_command.h).
#include "batch_command.h"
#include "command_registry.h"
#include "companion.h"

namespace clipvane::tool {
namespace {

// Stream and manifest addresses run here; a page needs the browser engine
// and the window, which run in the companion program beside the tool.
const Registration download("download", kBatchUsage, [](const std::vector<std::string>& args) {
    const std::optional<BatchCommand> command = ParseBatchCommand(args);
    if (!command)
        return kUsage;
    if (NeedsBrowserEngine(*command))
        return ExecCompanion("clipvane-download", args);
    return RunBatchCommand(*command, std::string(), MakeHeadlessBatchView);
});

} // namespace
} // namespace clipvane::tool
