// download: one batch of the download modes through the job runner window.
#include "command_registry.h"
#include "companion.h"

namespace clipvane::tool {
namespace {

// The window and the browser engine need a GUI application object, which this
// tool does not make; the batch runs in the companion program beside it.
const Registration download("download", "[--mode 0|1] [--quality 0-4] [--preset N] [--timing] OUTPUT_FOLDER ADDRESS...",
                            [](const std::vector<std::string>& args) {
                                if (args.size() < 2)
                                    return kUsage;
                                return ExecCompanion("clipvane-download", args);
                            });

} // namespace
} // namespace clipvane::tool
