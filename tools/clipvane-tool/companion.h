#pragma once
// Commands that need a GUI application object (the browser engine, the job
// runner window) run in a companion program, since the tool itself only makes
// a core application. The tool hands over by exec, so the companion's output
// and exit status are the command's.
//
// Where the companions are: beside the tool in the build tree; in the
// installed layout, in the package's own helper folder
// (bin/../libexec/clipvane), out of the users' PATH.

#include <string>
#include <vector>

namespace clipvane::tool {

// Replaces this process with `program` and `args`. Returns only on failure,
// with 1 after printing why.
int ExecCompanion(const std::string& program, const std::vector<std::string>& args);

} // namespace clipvane::tool
