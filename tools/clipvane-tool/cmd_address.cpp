// Address commands: the gate of the job list and the rewrite done at launch.
#include "command_registry.h"

#include "common/media_url.h"

#include <cstdio>

namespace clipvane::tool {
namespace {

const Registration isVideoUrl("is-video-url", "TEXT", [](const std::vector<std::string>& args) {
    if (args.size() != 1)
        return kUsage;
    std::printf("%s\n", IsJobAddress(args[0]) ? "yes" : "no");
    return 0;
});

const Registration normalize("normalize", "TEXT", [](const std::vector<std::string>& args) {
    if (args.size() != 1)
        return kUsage;
    std::printf("%s\n", LaunchAddress(args[0]).c_str());
    return 0;
});

} // namespace
} // namespace clipvane::tool
