#include "jobs/page_tool_options.h"

#include <charconv>

namespace clipvane {

namespace {

bool readInt(const std::string& text, int low, int high, int& value) {
    int parsed = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
    if (text.empty() || ec != std::errc() || ptr != end || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

} // namespace

bool ParsePageToolOptions(const std::vector<std::string>& args, PageToolOptions& options,
                          std::vector<std::string>& rest) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            rest.push_back(arg);
            continue;
        }
        if (i + 1 >= args.size())
            return false;
        const std::string& value = args[++i];
        if (arg == "--quality") {
            if (!readInt(value, 0, 4, options.work.quality))
                return false;
        } else if (arg == "--job-mode") {
            if (!readInt(value, 0, 2, options.work.FJobMode))
                return false;
        } else if (arg == "--file-name") {
            options.work.eFileName = value;
        } else if (arg == "--download-url") {
            options.work.eDownloadUrl = value;
        } else {
            return false;
        }
    }
    return true;
}

std::string FormatPageResult(PageOutcome outcome, const WatchPageWork& work) {
    return std::string("outcome ") + PageOutcomeName(outcome) + "\nfile-name " + work.eFileName +
           "\ndownload-url " + work.eDownloadUrl + "\njob-mode " + std::to_string(work.FJobMode) + "\n";
}

} // namespace clipvane
