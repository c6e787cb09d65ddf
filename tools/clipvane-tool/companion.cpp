#include "companion.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace clipvane::tool {
namespace {

// Beside the tool first (the build tree), then the installed helper folder,
// given relative to the tool's folder so that an install anywhere finds it.
std::string FindCompanion(const std::string& toolPath, const std::string& program) {
    const std::string folder = toolPath.substr(0, toolPath.rfind('/') + 1);
    const std::string beside = folder + program;
    const std::string installed = folder + CLIPVANE_INSTALLED_COMPANION_DIR "/" + program;
    if (::access(beside.c_str(), X_OK) != 0 && ::access(installed.c_str(), X_OK) == 0)
        return installed;
    return beside; // also the one named when neither is there
}

} // namespace

int ExecCompanion(const std::string& program, const std::vector<std::string>& args) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "clipvane-tool: cannot find my own folder\n");
        return 1;
    }
    self[n] = '\0';
    std::string helper = FindCompanion(self, program);
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    argv.push_back(helper.data());
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    ::execv(helper.c_str(), argv.data());
    std::fprintf(stderr, "clipvane-tool: cannot start %s: %s\n", helper.c_str(), std::strerror(errno));
    return 1;
}

} // namespace clipvane::tool
