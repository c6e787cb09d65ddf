#include "platform/settings_location.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace clipvane {
namespace {

struct LocationCase {
    const char* name;
    SettingsLocationInputs in;
    const char* settingsPath;
    const char* defaultOutput;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const LocationCase& row, std::ostream* os) { *os << row.name; }

class Location : public ::testing::TestWithParam<LocationCase> {};

TEST_P(Location, FollowsTheRule) {
    const SettingsLocation got = ResolveSettingsLocation(GetParam().in);
    EXPECT_EQ(got.settingsPath, GetParam().settingsPath);
    EXPECT_EQ(got.defaultOutputDirectory, GetParam().defaultOutput);
}

SettingsLocationInputs Inputs(const char* exe, bool writable, const char* xdg, const char* home,
                              const char* videos, const char* override = "", const char* installed = "") {
    SettingsLocationInputs in;
    in.executableFolder = exe;
    in.executableFolderWritable = writable;
    in.xdgConfigHome = xdg;
    in.home = home;
    in.videosFolder = videos;
    in.overrideFolder = override;
    in.installedBinFolder = installed;
    return in;
}

INSTANTIATE_TEST_SUITE_P(
    Rule, Location,
    ::testing::Values(
        LocationCase{"BesideWritableProgram", Inputs("/opt/cv/bin", true, "/x", "/home/u", "/home/u/Videos"),
                     "/opt/cv/bin/settings.ini", "/opt/cv/bin/"},
        LocationCase{"TrailingSlashesFolded", Inputs("/opt/cv/bin//", true, "", "/home/u", ""),
                     "/opt/cv/bin/settings.ini", "/opt/cv/bin/"},
        LocationCase{"SystemInstallUsesXdgConfig",
                     Inputs("/usr/bin", false, "/home/u/.cfg", "/home/u", "/home/u/Videos"),
                     "/home/u/.cfg/clipvane/settings.ini", "/home/u/Videos/"},
        LocationCase{"SystemInstallWithoutXdgUsesDotConfig",
                     Inputs("/usr/bin", false, "", "/home/u", "/home/u/Videos"),
                     "/home/u/.config/clipvane/settings.ini", "/home/u/Videos/"},
        LocationCase{"RelativeXdgIgnored", Inputs("/usr/bin", false, "cfg", "/home/u", "/home/u/Videos/"),
                     "/home/u/.config/clipvane/settings.ini", "/home/u/Videos/"},
        LocationCase{"NoVideosFolderFallsBackToHome", Inputs("/usr/bin", false, "", "/home/u", ""),
                     "/home/u/.config/clipvane/settings.ini", "/home/u/"},
        LocationCase{"OverrideWins", Inputs("/usr/bin", false, "/x", "/home/u", "/v", "/tmp/s"),
                     "/tmp/s/settings.ini", "/usr/bin/"},
        LocationCase{"RootFolder", Inputs("/", true, "", "", ""), "/settings.ini", "/"},
        LocationCase{"InstalledProgramRunByRootStillUsesXdg",
                     Inputs("/usr/bin", true, "", "/root", "/root/Videos", "", "/usr/bin"),
                     "/root/.config/clipvane/settings.ini", "/root/Videos/"},
        LocationCase{"InstalledFolderSpelledWithSlash",
                     Inputs("/usr/local/bin", true, "/c", "/home/u", "/v", "", "/usr/local/bin/"),
                     "/c/clipvane/settings.ini", "/v/"},
        LocationCase{"BuildTreeIsNoInstall",
                     Inputs("/src/clipvane/build/bin", true, "/c", "/home/u", "/v", "", "/usr/bin"),
                     "/src/clipvane/build/bin/settings.ini", "/src/clipvane/build/bin/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FolderIsWritable, TellsMissingFromPresent) {
    char tmpl[] = "/tmp/clipvane-loc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    EXPECT_TRUE(FolderIsWritable(tmpl));
    EXPECT_FALSE(FolderIsWritable(std::string(tmpl) + "/missing"));
    EXPECT_FALSE(FolderIsWritable(""));
    ::rmdir(tmpl);
}

} // namespace
} // namespace clipvane
