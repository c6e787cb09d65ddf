// The converter's command line: the text kept for display and the argument
// vector the child really gets.
#include "convert/convert_process.h"

#include "convert/presets.h"

#include <gtest/gtest.h>

namespace clipvane {
namespace {

// Each case feeds the same four inputs to both builders. `text` is the command as shown to the
// user, with quoted file names. `argv` is the exact vector the child gets. The cases pin down
// three rules. Arguments are split at blanks with no empty pieces. Quotes, dollars, semicolons and
// the like stay inside their own file-name element. A relative name that starts with a dash or
// holds a colon gets a "./" prefix in the vector but not in the text.
struct CommandCase {
    const char* name;
    std::string input;
    std::string output;
    std::string arguments;
    bool overwrite;
    std::string text;
    std::vector<std::string> argv;
};

// Lets gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const CommandCase kCommandCases[] = {
    {.name = "Mp3PresetNewOutput", .input = "/home/u/Videos/clip.flv", .output = "/home/u/out/clip.mp3",
     .arguments = "-ar 44100 -ab 128kbit/s -ac 2 ", .overwrite = false,
     .text = R"(ffmpeg -i "/home/u/Videos/clip.flv" -ar 44100 -ab 128kbit/s -ac 2 "/home/u/out/clip.mp3")",
     .argv = {"ffmpeg", "-i", "/home/u/Videos/clip.flv", "-ar", "44100", "-ab", "128kbit/s", "-ac", "2",
              "/home/u/out/clip.mp3"}},
    {.name = "OverwriteConfirmed", .input = "/v/a.flv", .output = "/o/a.mp3", .arguments = "-ac 2 ", .overwrite = true,
     .text = R"(ffmpeg -y -i "/v/a.flv" -ac 2 "/o/a.mp3")",
     .argv = {"ffmpeg", "-y", "-i", "/v/a.flv", "-ac", "2", "/o/a.mp3"}},
    {.name = "NoPresetSelected", .input = "/v/a.flv", .output = "/o/a", .arguments = "", .overwrite = false,
     .text = R"(ffmpeg -i "/v/a.flv" "/o/a")", .argv = {"ffmpeg", "-i", "/v/a.flv", "/o/a"}},
    {.name = "FractionalRate", .input = "/v/a.flv", .output = "/o/a.3gp", .arguments = "-ab 12.2kbit/s -ac 1 ",
     .overwrite = false, .text = R"(ffmpeg -i "/v/a.flv" -ab 12.2kbit/s -ac 1 "/o/a.3gp")",
     .argv = {"ffmpeg", "-i", "/v/a.flv", "-ab", "12.2kbit/s", "-ac", "1", "/o/a.3gp"}},
    {.name = "ShellCharactersStayInOneArgument", .input = R"(/v/-a "b" $HOME;rm -rf ~ `x`.flv)",
     .output = "/o/it's & | > <.mp3", .arguments = "-ac 2 ", .overwrite = false,
     .text = R"(ffmpeg -i "/v/-a "b" $HOME;rm -rf ~ `x`.flv" -ac 2 "/o/it's & | > <.mp3")",
     .argv = {"ffmpeg", "-i", R"(/v/-a "b" $HOME;rm -rf ~ `x`.flv)", "-ac", "2", "/o/it's & | > <.mp3"}},
    {.name = "RelativeLeadingDashIsNoOption", .input = "-in.flv", .output = "-y.mp3", .arguments = "-ac 2 ",
     .overwrite = false, .text = R"(ffmpeg -i "-in.flv" -ac 2 "-y.mp3")",
     .argv = {"ffmpeg", "-i", "./-in.flv", "-ac", "2", "./-y.mp3"}},
    {.name = "RelativeColonIsNoProtocol", .input = "pipe:0", .output = "http:x.mp3", .arguments = "",
     .overwrite = false, .text = R"(ffmpeg -i "pipe:0" "http:x.mp3")",
     .argv = {"ffmpeg", "-i", "./pipe:0", "./http:x.mp3"}},
    {.name = "RepeatedBlanksMakeNoEmptyArguments", .input = "/a", .output = "/b", .arguments = "  -ac   2  ",
     .overwrite = false, .text = R"(ffmpeg -i "/a"   -ac   2  "/b")", .argv = {"ffmpeg", "-i", "/a", "-ac", "2", "/b"}},
};
// clang-format on

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {};

// The display text keeps the argument string exactly as given, trailing and repeated blanks
// included: "  -ac   2  " appears verbatim between the quoted names.
TEST_P(CommandLineTest, DisplayText) {
    const auto& c = GetParam();
    EXPECT_EQ(TConvertProcess::BuildCommandLine(c.input, c.output, c.arguments, c.overwrite), c.text);
}

// The vector compare is element by element, so one extra empty string or a missing "./" prefix
// fails the case.
TEST_P(CommandLineTest, ArgumentVector) {
    const auto& c = GetParam();
    EXPECT_EQ(TConvertProcess::BuildCommandArguments(c.input, c.output, c.arguments, c.overwrite), c.argv);
}

// The case name becomes the test suffix, so each name in kCommandCases must be unique and a valid
// gtest identifier.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every preset goes through the builders with fixed files. With overwrite false the vector is
// "ffmpeg", "-i", "/i", the preset words, then "/o". So indices from 3 up to size-2 hold exactly
// the preset words.
TEST(CommandLinePresets, EveryPresetIsSplitAtBlanksAndSitsBetweenTheFiles) {
    for (int index = 0; index < kPresetCount; ++index) {
        const std::string args = PresetArguments(index);
        const auto argv = TConvertProcess::BuildCommandArguments("/i", "/o", args, false);
        std::string rejoined;
        // Rejoining each word with one trailing blank gives back `args` only when the preset
        // separates its words by single blanks and ends in one blank. An example is "-ac 2 ",
        // which becomes words "-ac" and "2" and rejoins as "-ac 2 ".
        for (std::size_t i = 3; i + 1 < argv.size(); ++i)
            rejoined += argv[i] + " ";
        EXPECT_EQ(rejoined, args) << "preset " << index;
        EXPECT_EQ(argv.back(), "/o");
        // The display form appends the preset text directly after the quoted input, so the
        // preset's own trailing blank is what separates it from the quoted output.
        EXPECT_EQ(TConvertProcess::BuildCommandLine("/i", "/o", args, false), "ffmpeg -i \"/i\" " + args + "\"/o\"");
    }
}

// Needs ffmpeg on PATH. A leading '/' shows the result is an absolute path, not a bare name
// resolved against the working directory. The suffix check requires the last path element to be
// exactly "ffmpeg".
TEST(ConverterLookup, FoundByFullPathOnThePathButNeverInTheCurrentFolder) {
    const std::string found = TConvertProcess::FindConverter();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front(), '/');
    EXPECT_EQ(found.substr(found.rfind('/')), "/ffmpeg");
}

} // namespace
} // namespace clipvane
