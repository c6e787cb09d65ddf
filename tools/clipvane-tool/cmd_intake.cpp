// Intake command: what the clipboard watcher would add to a given job list.
#include "command_registry.h"
#include "common/url_intake.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace clipvane::tool {
namespace {

// True unless the stream went bad, so an empty stream gives empty text and true.
bool readAll(std::istream& in, std::string& out) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = std::move(buffer).str();
    return !in.bad();
}

// The job list: one entry per line of the file, the line end (LF or CR LF)
// not part of it; empty lines hold no entry.
FoldedEntrySet readJobList(const std::string& content) {
    // The text is split on LF, and one trailing CR is removed from each line. "a\r\n\r\nb" gives
    // "a" and "b": the middle line is empty once its CR goes. A last line with no LF still counts.
    FoldedEntrySet listed;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t lf = content.find('\n', start);
        if (lf == std::string::npos)
            lf = content.size();
        std::string_view line(content.data() + start, lf - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            listed.Insert(line);
        // Past the last LF, start exceeds the size and the loop ends.
        start = lf + 1;
    }
    return listed;
}

const Registration extractUrls("extract-urls", "[LIST_FILE]  (clipboard text on standard input)",
                               [](const std::vector<std::string>& args) {
                                   if (args.size() > 1)
                                       return kUsage;
                                   FoldedEntrySet listed;
                                   // Without a list file, no entry counts as already listed.
                                   if (args.size() == 1) {
                                       std::ifstream file(args[0], std::ios::binary);
                                       std::string content;
                                       if (!file || !readAll(file, content)) {
                                           std::fprintf(stderr, "clipvane-tool: cannot read job list %s\n",
                                                        args[0].c_str());
                                           return 1;
                                       }
                                       listed = readJobList(content);
                                   }
                                   std::string text;
                                   // Called before the first read from std::cin, where the
                                   // standard defines its effect.
                                   std::ios::sync_with_stdio(false);
                                   if (!readAll(std::cin, text)) {
                                       std::fprintf(stderr, "clipvane-tool: cannot read standard input\n");
                                       return 1;
                                   }
                                   for (const std::string& entry : ExtractNewUrls(text, listed)) {
                                       std::fwrite(entry.data(), 1, entry.size(), stdout);
                                       std::fputc('\n', stdout);
                                   }
                                   // A failed flush, such as one on a closed pipe or a full disk,
                                   // gives status 1.
                                   return std::fflush(stdout) == 0 ? 0 : 1;
                               });

} // namespace
} // namespace clipvane::tool
