// Preset commands: what the format list hands to the converter.
#include "command_registry.h"

#include "convert/presets.h"

#include <charconv>
#include <cstdio>

namespace clipvane::tool {
namespace {

// The argument string between brackets, so that its closing blank shows.
// An index outside the table prints "[]", as a list without selection gives.
const Registration presetArgs("preset-args", "INDEX", [](const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty())
        return kUsage;
    const std::string& text = args[0];
    int index = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (ec != std::errc() || end != text.data() + text.size())
        return kUsage;
    std::printf("[%s]\n", PresetArguments(index).c_str());
    return 0;
});

const Registration presetExt("preset-ext", "LABEL", [](const std::vector<std::string>& args) {
    if (args.size() != 1)
        return kUsage;
    std::printf("%s\n", ExtensionFromLabel(args[0]).c_str());
    return 0;
});

} // namespace
} // namespace clipvane::tool
