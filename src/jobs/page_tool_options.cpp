/*
 * Reads the developer tool's "--name value" pairs into a WatchPageWork and prints a parse outcome
 * as line-oriented text. readChoice maps a number to an enum through the matching FromNumber
 * function, and it fails when the number names no choice.
 */
#include "jobs/page_tool_options.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace clipvane {

namespace {

// A choice given by its number: the whole text a decimal number that names one.
template <typename Choice>
bool readChoice(const std::string& text, std::optional<Choice> (*fromNumber)(std::int64_t), Choice& value) {
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, number);
    // The whole text must be a plain decimal: "2x" stops short of end, and "+2" or " 2" fail in
    // from_chars. For example, "3" gives 3, which goes on to fromNumber.
    if (text.empty() || ec != std::errc() || ptr != end)
        return false;
    const std::optional<Choice> choice = fromNumber(number);
    if (!choice)
        return false;
    value = *choice;
    return true;
}

} // namespace

bool ParsePageToolOptions(const std::vector<std::string>& args, PageToolOptions& options,
                          std::vector<std::string>& rest) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-", "x" and "-q" all go to rest unchanged, in their original order.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            rest.push_back(arg);
            continue;
        }
        // An option given as the last argument has no value and fails the whole parse.
        if (i + 1 >= args.size())
            return false;
        // The next argument is always consumed as the value, even when it begins with "--".
        const std::string& value = args[++i];
        if (arg == "--quality") {
            // Returning false leaves in `options` whatever earlier options already set.
            if (!readChoice(value, VideoQualityFromNumber, options.work.quality))
                return false;
        } else if (arg == "--job-mode") {
            if (!readChoice(value, JobModeFromNumber, options.work.FJobMode))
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
    // The job mode is printed as its number through NumberOf, the same form that --job-mode reads.
    return std::string("outcome ") + PageOutcomeName(outcome) + "\nfile-name " + work.eFileName + "\ndownload-url " +
           work.eDownloadUrl + "\njob-mode " + std::to_string(NumberOf(work.FJobMode)) + "\n";
}

} // namespace clipvane
