#pragma once
// Commands that need a GUI application object (the browser engine, the job
// runner window) run in a companion program beside clipvane-tool, which
// itself only makes a core application. The tool hands over by exec, so the
// companion's output and exit status are the command's.

#include <string>
#include <vector>

namespace clipvane::tool {

// Replaces this process with `program` (a file name in the tool's own folder)
// and `args`. Returns only on failure, with 1 after printing why.
int ExecCompanion(const std::string& program, const std::vector<std::string>& args);

} // namespace clipvane::tool
