#pragma once
// Where settings.ini lives: beside the executable, like the program always
// did, but only for a program in its build tree that can write there. An
// installed program (whoever runs it, root included) never writes beside
// itself: its settings go to the user's configuration folder, and the default
// output folder is then the user's videos folder rather than the program's.
//
// Pure C++, no state.

#include <string>

namespace clipvane {

struct SettingsLocation {
    std::string settingsPath;           // full path of settings.ini
    std::string defaultOutputDirectory; // ends in '/'
};

// The file the build writes beside the programs it makes; an install never
// copies it, so a program without it is an installed one.
inline constexpr const char* kBuildTreeMarkerName = "clipvane-build-tree";

struct SettingsLocationInputs {
    std::string executableFolder;
    bool executableFolderWritable = true;
    bool buildTreeMarker = false; // kBuildTreeMarkerName lies beside the program
    std::string installPrefix;    // the prefix the program was built for (CMAKE_INSTALL_PREFIX); may be empty
    std::string xdgConfigHome;    // $XDG_CONFIG_HOME, may be empty or relative (then ignored)
    std::string home;             // $HOME
    std::string videosFolder;     // the user's videos folder
    std::string overrideFolder;   // $CLIPVANE_SETTINGS_DIR: a private folder for tests and portable use
};

// Whether the program in `executableFolder` counts as installed: it lies
// under `installPrefix` or a system folder (/usr, /bin, /sbin, /opt, /snap),
// or has no build-tree marker beside it.
bool IsInstalledProgram(const std::string& executableFolder, const std::string& installPrefix, bool buildTreeMarker);

SettingsLocation ResolveSettingsLocation(const SettingsLocationInputs& in);

// True when a file can be created in `folder` right now.
bool FolderIsWritable(const std::string& folder);

// The path with exactly one trailing '/' (empty stays empty).
std::string WithTrailingSlash(std::string path);

} // namespace clipvane
