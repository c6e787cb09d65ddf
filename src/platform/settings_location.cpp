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

SettingsLocation ResolveSettingsLocation(const SettingsLocationInputs& in) {
    const std::string exeFolder = WithTrailingSlash(in.executableFolder);
    if (!in.overrideFolder.empty())
        return {WithTrailingSlash(in.overrideFolder) + "settings.ini", exeFolder};
    const bool installed = !in.installedBinFolder.empty() && exeFolder == WithTrailingSlash(in.installedBinFolder);
    if (in.executableFolderWritable && !installed)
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
