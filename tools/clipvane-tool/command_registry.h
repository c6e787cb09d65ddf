#pragma once
// clipvane-tool subcommands register themselves here: one file per command
// family, each holding a static Registration.

#include <functional>
#include <string>
#include <vector>

namespace clipvane::tool {

// Runs with the arguments after the subcommand name; returns the exit status.
// Wrong usage returns kUsage after printing nothing: the caller prints the usage line.
using CommandFn = std::function<int(const std::vector<std::string>& args)>;
inline constexpr int kUsage = 2;

struct Command {
    std::string name;
    std::string usage; // arguments, as shown after the command name
    CommandFn run;
};

std::vector<Command>& Commands();

struct Registration {
    Registration(std::string name, std::string usage, CommandFn run) {
        Commands().push_back({std::move(name), std::move(usage), std::move(run)});
    }
};

} // namespace clipvane::tool
