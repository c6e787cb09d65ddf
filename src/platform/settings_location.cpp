#include "platform/settings_location.h"

#include <unistd.h>

namespace clipvane {

std::string WithTrailingSlash(std::string path) {
    if (path.empty())
        return path;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.back() != '/')
        path += '/';
    return path;
}

bool FolderIsWritable(const std::string& folder) {
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

namespace {

// Folders whose programs belong to the system: nothing is written there for
// a user, whoever that user is.
constexpr const char* kSystemFolders[] = {"/usr/", "/bin/", "/sbin/", "/opt/", "/snap/"};

bool isWithin(const std::string& folder, const std::string& parent) {
    return folder.compare(0, parent.size(), parent) == 0;
}

} // namespace

bool IsInstalledProgram(const std::string& executableFolder, const std::string& installPrefix, bool buildTreeMarker) {
    const std::string folder = WithTrailingSlash(executableFolder);
    if (!buildTreeMarker)
        return true;
    // "/" as the prefix would make every program an installed one.
    const std::string prefix = WithTrailingSlash(installPrefix);
    if (prefix.size() > 1 && isWithin(folder, prefix))
        return true;
    for (const char* system : kSystemFolders)
        if (isWithin(folder, system))
            return true;
    return false;
}

SettingsLocation ResolveSettingsLocation(const SettingsLocationInputs& in) {
    const std::string exeFolder = WithTrailingSlash(in.executableFolder);
    if (!in.overrideFolder.empty())
        return {WithTrailingSlash(in.overrideFolder) + "settings.ini", exeFolder};
    if (in.executableFolderWritable && !IsInstalledProgram(in.executableFolder, in.installPrefix, in.buildTreeMarker))
        return {exeFolder + "settings.ini", exeFolder};

    std::string config;
    if (!in.xdgConfigHome.empty() && in.xdgConfigHome.front() == '/')
        config = WithTrailingSlash(in.xdgConfigHome);
    else if (!in.home.empty())
        config = WithTrailingSlash(in.home) + ".config/";
    else
        config = "/tmp/"; // no home at all: still a place that exists
    std::string videos = in.videosFolder.empty() ? WithTrailingSlash(in.home) : in.videosFolder;
    return {config + "clipvane/settings.ini", WithTrailingSlash(videos)};
}

} // namespace clipvane
