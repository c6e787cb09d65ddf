#pragma once
// Where settings.ini lives: beside the executable, like the program always
// did; when that folder cannot be written, or is the folder the package
// installs programs into (a system-wide install, even for a user who could
// write there, such as root), in the user's configuration folder instead, and
// the default output folder is then the user's videos folder rather than the
// program's folder.
//
// Pure C++, no state.

#include <string>

namespace clipvane {

struct SettingsLocation {
    std::string settingsPath;           // full path of settings.ini
    std::string defaultOutputDirectory; // ends in '/'
};

struct SettingsLocationInputs {
    std::string executableFolder;
    bool executableFolderWritable = true;
    std::string installedBinFolder; // where an installed package puts the program; empty for none
    std::string xdgConfigHome;      // $XDG_CONFIG_HOME, may be empty or relative (then ignored)
    std::string home;               // $HOME
    std::string videosFolder;       // the user's videos folder
    std::string overrideFolder;     // $CLIPVANE_SETTINGS_DIR: a private folder for tests and portable use
};

SettingsLocation ResolveSettingsLocation(const SettingsLocationInputs& in);

// True when a file can be created in `folder` right now.
bool FolderIsWritable(const std::string& folder);

// The path with exactly one trailing '/' (empty stays empty).
std::string WithTrailingSlash(std::string path);

} // namespace clipvane
