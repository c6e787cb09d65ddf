/*
 * Checks how ResolveSettingsLocation turns a description of where the program runs into a settings
 * file path and a default output folder, and checks the helpers IsInstalledProgram and
 * FolderIsWritable. The rows expect the settings beside the program when the build-tree marker is
 * there and its folder is neither a system folder nor under the install prefix; in that case the
 * program folder is also the output folder. Otherwise the settings go into the program's subfolder
 * under an absolute XDG config home, or else under ~/.config, and the output is the videos folder
 * or, failing that, home. An override folder takes the settings file but leaves the output at the
 * program folder. Output folders end in a single slash.
 */
#include "platform/settings_location.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace clipvane {
namespace {

// The inputs and the two paths they must give.
struct LocationCase {
    const char* name;
    SettingsLocationInputs in;
    const char* settingsPath;
    const char* defaultOutput;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const LocationCase& row, std::ostream* os) { *os << row.name; }

class Location : public ::testing::TestWithParam<LocationCase> {};

// Some rows carry a rule of their own. InstalledProgramRunByRootStillUsesXdg shows that a writable
// /usr/bin still counts as installed. InstalledUnderAHomePrefix shows that a prefix match
// outweighs the marker. FolderWhoseNameOnlyBeginsLikeASystemOne shows that /usrsrc is not under
// /usr, so folders match by whole path components. RootAsPrefixCountsForNothing shows that a
// prefix of "/" matches nothing.
TEST_P(Location, FollowsTheRule) {
    const SettingsLocation got = ResolveSettingsLocation(GetParam().in);
    // Both paths are compared as whole strings, so a doubled or missing slash fails the row.
    EXPECT_EQ(got.settingsPath, GetParam().settingsPath);
    EXPECT_EQ(got.defaultOutputDirectory, GetParam().defaultOutput);
}

// A program in its build tree (the marker beside it) built for /usr/local,
// unless a row says otherwise.
SettingsLocationInputs Inputs(const char* exe, bool writable, const char* xdg, const char* home, const char* videos,
                              const char* override = "", const char* prefix = "/usr/local", bool marker = true) {
    // Sets every field, so no row depends on the defaults of SettingsLocationInputs itself.
    SettingsLocationInputs in;
    in.executableFolder = exe;
    in.executableFolderWritable = writable;
    in.xdgConfigHome = xdg;
    in.home = home;
    in.videosFolder = videos;
    in.overrideFolder = override;
    in.installPrefix = prefix;
    in.buildTreeMarker = marker;
    return in;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rule, Location,
    ::testing::Values(
        LocationCase{.name = "BesideWritableProgram",
                     .in = Inputs("/home/u/cv/build/bin", true, "/x", "/home/u", "/home/u/Videos"),
                     .settingsPath = "/home/u/cv/build/bin/settings.ini", .defaultOutput = "/home/u/cv/build/bin/"},
        LocationCase{.name = "TrailingSlashesFolded", .in = Inputs("/home/u/cv/bin//", true, "", "/home/u", ""),
                     .settingsPath = "/home/u/cv/bin/settings.ini", .defaultOutput = "/home/u/cv/bin/"},
        LocationCase{.name = "SystemInstallUsesXdgConfig",
                     .in = Inputs("/usr/bin", false, "/home/u/.cfg", "/home/u", "/home/u/Videos"),
                     .settingsPath = "/home/u/.cfg/clipvane/settings.ini", .defaultOutput = "/home/u/Videos/"},
        LocationCase{.name = "SystemInstallWithoutXdgUsesDotConfig",
                     .in = Inputs("/usr/bin", false, "", "/home/u", "/home/u/Videos"),
                     .settingsPath = "/home/u/.config/clipvane/settings.ini", .defaultOutput = "/home/u/Videos/"},
        LocationCase{.name = "RelativeXdgIgnored", .in = Inputs("/usr/bin", false, "cfg", "/home/u", "/home/u/Videos/"),
                     .settingsPath = "/home/u/.config/clipvane/settings.ini", .defaultOutput = "/home/u/Videos/"},
        LocationCase{.name = "NoVideosFolderFallsBackToHome", .in = Inputs("/usr/bin", false, "", "/home/u", ""),
                     .settingsPath = "/home/u/.config/clipvane/settings.ini", .defaultOutput = "/home/u/"},
        LocationCase{.name = "OverrideWins", .in = Inputs("/usr/bin", false, "/x", "/home/u", "/v", "/tmp/s"),
                     .settingsPath = "/tmp/s/settings.ini", .defaultOutput = "/usr/bin/"},
        LocationCase{.name = "RootFolder", .in = Inputs("/", true, "", "", ""), .settingsPath = "/settings.ini",
                     .defaultOutput = "/"},
        LocationCase{.name = "InstalledProgramRunByRootStillUsesXdg",
                     .in = Inputs("/usr/bin", true, "", "/root", "/root/Videos", "", "/usr", false),
                     .settingsPath = "/root/.config/clipvane/settings.ini", .defaultOutput = "/root/Videos/"},
        LocationCase{.name = "InstalledFolderSpelledWithSlash",
                     .in = Inputs("/usr/local/bin", true, "/c", "/home/u", "/v", "", "/usr/local/", false),
                     .settingsPath = "/c/clipvane/settings.ini", .defaultOutput = "/v/"},
        LocationCase{.name = "BuildTreeIsNoInstall",
                     .in = Inputs("/src/clipvane/build/bin", true, "/c", "/home/u", "/v", "", "/usr"),
                     .settingsPath = "/src/clipvane/build/bin/settings.ini",
                     .defaultOutput = "/src/clipvane/build/bin/"},
        // A package made from a tree configured for another prefix: its program
        // lands in /usr/bin all the same, and even a marker copied along counts for nothing there.
        LocationCase{.name = "PackageBuiltForAnotherPrefix",
                     .in = Inputs("/usr/bin", true, "", "/root", "/root/Videos", "", "/usr/local", true),
                     .settingsPath = "/root/.config/clipvane/settings.ini", .defaultOutput = "/root/Videos/"},
        LocationCase{.name = "EachSystemFolder",
                     .in = Inputs("/opt/clipvane/bin", true, "/c", "/home/u", "/v", "", "/usr/local", true),
                     .settingsPath = "/c/clipvane/settings.ini", .defaultOutput = "/v/"},
        LocationCase{.name = "InstalledUnderAHomePrefix",
                     .in = Inputs("/home/u/.local/bin", true, "/c", "/home/u", "/v", "", "/home/u/.local", true),
                     .settingsPath = "/c/clipvane/settings.ini", .defaultOutput = "/v/"},
        LocationCase{.name = "InstalledAnywhereWithoutTheMarker",
                     .in = Inputs("/home/u/apps/clipvane/bin", true, "/c", "/home/u", "/v", "", "/usr/local", false),
                     .settingsPath = "/c/clipvane/settings.ini", .defaultOutput = "/v/"},
        LocationCase{.name = "FolderWhoseNameOnlyBeginsLikeASystemOne",
                     .in = Inputs("/usrsrc/build/bin", true, "/c", "/home/u", "/v", "", "/usr"),
                     .settingsPath = "/usrsrc/build/bin/settings.ini", .defaultOutput = "/usrsrc/build/bin/"},
        LocationCase{.name = "RootAsPrefixCountsForNothing",
                     .in = Inputs("/home/u/build/bin", true, "/c", "/home/u", "/v", "", "/"),
                     .settingsPath = "/home/u/build/bin/settings.ini", .defaultOutput = "/home/u/build/bin/"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(IsInstalledProgram, EverySystemFolderCountsWhateverTheMarker) {
    // With an empty prefix, these folders count as installed whether or not the marker is set, so
    // a system location outweighs a marker copied along with the program.
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin", "/sbin", "/opt/x/bin", "/snap/clipvane/1/bin"}) {
        EXPECT_TRUE(IsInstalledProgram(folder, "", true)) << folder;
        EXPECT_TRUE(IsInstalledProgram(folder, "", false)) << folder;
    }
    // An ordinary build folder with the marker beside it is not installed.
    EXPECT_FALSE(IsInstalledProgram("/home/u/build/bin", "", true));
}

TEST(FolderIsWritable, TellsMissingFromPresent) {
    // mkdtemp creates a fresh folder owned by the test user, so it must count as writable.
    char tmpl[] = "/tmp/clipvane-loc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    EXPECT_TRUE(FolderIsWritable(tmpl));
    // A missing folder and an empty path both count as not writable.
    EXPECT_FALSE(FolderIsWritable(std::string(tmpl) + "/missing"));
    EXPECT_FALSE(FolderIsWritable(""));
    ::rmdir(tmpl);
}

} // namespace
} // namespace clipvane
