#pragma once
// Option reading and result printing shared by the developer tool's page
// commands (parse-page, fetch-page), kept here so that they can be tested.

#include "jobs/watch_page_parser.h"

#include <string>
#include <vector>

namespace clipvane {

struct PageToolOptions {
    WatchPageWork work; // starting values of the working strings and quality
    PageToolOptions() { work.FJobMode = JobMode::DownloadAndConvert; }
};

// Reads --quality Q (0..4), --file-name TEXT, --download-url TEXT and
// --job-mode N (0..2) from `args`; the other arguments go to `rest` in order.
// False on an unknown option, a missing value or a value out of range.
bool ParsePageToolOptions(const std::vector<std::string>& args, PageToolOptions& options,
                          std::vector<std::string>& rest);

// "outcome NAME\nfile-name TEXT\ndownload-url TEXT\njob-mode N\n".
std::string FormatPageResult(PageOutcome outcome, const WatchPageWork& work);

} // namespace clipvane
