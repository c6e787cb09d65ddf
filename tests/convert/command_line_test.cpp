// The converter's command line: the text kept for display and the argument
// vector the child really gets.
#include "convert/convert_process.h"

#include "convert/presets.h"

#include <gtest/gtest.h>

namespace clipvane {
namespace {

struct CommandCase {
    const char* name;
    std::string input;
    std::string output;
    std::string arguments;
    bool overwrite;
    std::string text;
    std::vector<std::string> argv;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

const CommandCase kCommandCases[] = {
    {"Mp3PresetNewOutput", "/home/u/Videos/clip.flv", "/home/u/out/clip.mp3", "-ar 44100 -ab 128kbit/s -ac 2 ", false,
     R"(ffmpeg -i "/home/u/Videos/clip.flv" -ar 44100 -ab 128kbit/s -ac 2 "/home/u/out/clip.mp3")",
     {"ffmpeg", "-i", "/home/u/Videos/clip.flv", "-ar", "44100", "-ab", "128kbit/s", "-ac", "2", "/home/u/out/clip.mp3"}},
    {"OverwriteConfirmed", "/v/a.flv", "/o/a.mp3", "-ac 2 ", true, R"(ffmpeg -y -i "/v/a.flv" -ac 2 "/o/a.mp3")",
     {"ffmpeg", "-y", "-i", "/v/a.flv", "-ac", "2", "/o/a.mp3"}},
    {"NoPresetSelected", "/v/a.flv", "/o/a", "", false, R"(ffmpeg -i "/v/a.flv" "/o/a")",
     {"ffmpeg", "-i", "/v/a.flv", "/o/a"}},
    {"FractionalRate", "/v/a.flv", "/o/a.3gp", "-ab 12.2kbit/s -ac 1 ", false,
     R"(ffmpeg -i "/v/a.flv" -ab 12.2kbit/s -ac 1 "/o/a.3gp")",
     {"ffmpeg", "-i", "/v/a.flv", "-ab", "12.2kbit/s", "-ac", "1", "/o/a.3gp"}},
    {"ShellCharactersStayInOneArgument", R"(/v/-a "b" $HOME;rm -rf ~ `x`.flv)", "/o/it's & | > <.mp3", "-ac 2 ", false,
     R"(ffmpeg -i "/v/-a "b" $HOME;rm -rf ~ `x`.flv" -ac 2 "/o/it's & | > <.mp3")",
     {"ffmpeg", "-i", R"(/v/-a "b" $HOME;rm -rf ~ `x`.flv)", "-ac", "2", "/o/it's & | > <.mp3"}},
    {"RelativeLeadingDashIsNoOption", "-in.flv", "-y.mp3", "-ac 2 ", false, R"(ffmpeg -i "-in.flv" -ac 2 "-y.mp3")",
     {"ffmpeg", "-i", "./-in.flv", "-ac", "2", "./-y.mp3"}},
    {"RelativeColonIsNoProtocol", "pipe:0", "http:x.mp3", "", false, R"(ffmpeg -i "pipe:0" "http:x.mp3")",
     {"ffmpeg", "-i", "./pipe:0", "./http:x.mp3"}},
    {"RepeatedBlanksMakeNoEmptyArguments", "/a", "/b", "  -ac   2  ", false, R"(ffmpeg -i "/a"   -ac   2  "/b")",
     {"ffmpeg", "-i", "/a", "-ac", "2", "/b"}},
};

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineTest, DisplayText) {
    const auto& c = GetParam();
    EXPECT_EQ(TConvertProcess::BuildCommandLine(c.input, c.output, c.arguments, c.overwrite), c.text);
}

TEST_P(CommandLineTest, ArgumentVector) {
    const auto& c = GetParam();
    EXPECT_EQ(TConvertProcess::BuildCommandArguments(c.input, c.output, c.arguments, c.overwrite), c.argv);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLinePresets, EveryPresetIsSplitAtBlanksAndSitsBetweenTheFiles) {
    for (int index = 0; index < kPresetCount; ++index) {
        const std::string args = PresetArguments(index);
        const auto argv = TConvertProcess::BuildCommandArguments("/i", "/o", args, false);
        std::string rejoined;
        for (std::size_t i = 3; i + 1 < argv.size(); ++i)
            rejoined += argv[i] + " ";
        EXPECT_EQ(rejoined, args) << "preset " << index;
        EXPECT_EQ(argv.back(), "/o");
        EXPECT_EQ(TConvertProcess::BuildCommandLine("/i", "/o", args, false), "ffmpeg -i \"/i\" " + args + "\"/o\"");
    }
}

TEST(ConverterLookup, FoundByFullPathOnThePathButNeverInTheCurrentFolder) {
    const std::string found = TConvertProcess::FindConverter();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front(), '/');
    EXPECT_EQ(found.substr(found.rfind('/')), "/ffmpeg");
}

} // namespace
} // namespace clipvane
