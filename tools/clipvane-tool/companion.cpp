#include "companion.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace clipvane::tool {

int ExecCompanion(const std::string& program, const std::vector<std::string>& args) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "clipvane-tool: cannot find my own folder\n");
        return 1;
    }
    self[n] = '\0';
    std::string helper(self);
    helper = helper.substr(0, helper.rfind('/') + 1) + program;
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
