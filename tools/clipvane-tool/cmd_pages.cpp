// Page commands: one parse of a saved watch page, and a title as a file name.
#include "command_registry.h"
#include "companion.h"

#include "jobs/file_naming.h"
#include "jobs/page_tool_options.h"
#include "jobs/watch_page_parser.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace clipvane::tool {
namespace {

const Registration parsePage("parse-page",
                             "[--quality Q] [--file-name TEXT] [--download-url TEXT] [--job-mode N] ADDRESS PAGE_FILE",
                             [](const std::vector<std::string>& args) {
                                 PageToolOptions options;
                                 std::vector<std::string> rest;
                                 if (!ParsePageToolOptions(args, options, rest) || rest.size() != 2)
                                     return kUsage;
                                 std::ifstream in(rest[1], std::ios::binary);
                                 if (!in) {
                                     std::fprintf(stderr, "clipvane-tool: cannot read %s\n", rest[1].c_str());
                                     return 1;
                                 }
                                 std::stringstream page;
                                 page << in.rdbuf();
                                 // No window: the age-restriction box answers itself and Stop has nothing to stop.
                                 const PageOutcome outcome = ParseWatchPage(rest[0], page.str(), options.work, [] {});
                                 std::printf("%s", FormatPageResult(outcome, options.work).c_str());
                                 return 0;
                             });

const Registration fileName("file-name", "TITLE", [](const std::vector<std::string>& args) {
    if (args.size() != 1)
        return kUsage;
    std::printf("%s\n", TitleToFileName(args[0]).c_str());
    return 0;
});

// The browser engine needs a GUI application object, which this tool does not
// make; the page step runs in the companion program beside it instead.
const Registration fetchPage("fetch-page",
                             "[--quality Q] [--file-name TEXT] [--download-url TEXT] [--job-mode N] ADDRESS",
                             [](const std::vector<std::string>& args) {
                                 if (args.empty())
                                     return kUsage;
                                 return ExecCompanion("clipvane-fetch-page", args);
                             });

// What an ordinary page offers and what would be chosen, in the browser
// engine, through the companion program as fetch-page does.
const Registration findMedia("find-media", "[--quality N] ADDRESS", [](const std::vector<std::string>& args) {
    if (args.empty())
        return kUsage;
    return ExecCompanion("clipvane-find-media", args);
});

} // namespace
} // namespace clipvane::tool
