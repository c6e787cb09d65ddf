// clipvane-tool: developer entry points into the program's own code, one
// subcommand per piece (address rules, presets, converter, HTTP, page parsing).
#include "command_registry.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace clipvane::tool {

std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

} // namespace clipvane::tool

namespace {

void printUsage() {
    std::fprintf(stderr, "usage: clipvane-tool COMMAND [ARGS...]\n");
    for (const auto& c : clipvane::tool::Commands())
        std::fprintf(stderr, "       clipvane-tool %s %s\n", c.name.c_str(), c.usage.c_str());
}

} // namespace

int main(int argc, char** argv) {
    // A core application gives commands an event loop (sockets, timers) without a display.
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        printUsage();
        return clipvane::tool::kUsage;
    }
    for (const auto& c : clipvane::tool::Commands()) {
        if (c.name == argv[1]) {
            std::vector<std::string> args(argv + 2, argv + argc);
            const int rc = c.run(args);
            if (rc == clipvane::tool::kUsage)
                std::fprintf(stderr, "usage: clipvane-tool %s %s\n", c.name.c_str(), c.usage.c_str());
            return rc;
        }
    }
    printUsage();
    return clipvane::tool::kUsage;
}
