// clipvane-tool preset-args / preset-ext as scripts see them: one line on
// standard output and status 0, or a usage line on standard error and status 2.
#include "convert/presets.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <ostream>

namespace clipvane {
namespace {

struct ToolCase {
    const char* name;
    QStringList args;
    int status;
    // Standard output is compared byte for byte, including the final newline.
    std::string out; // exact standard output
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ToolCase& row, std::ostream* os) { *os << row.name; }

// The expected line is the library's own arguments in brackets, which makes the trailing blank
// visible. Index -1 or 11 gives "[]".
ToolCase Args(const char* name, int index) {
    return {name, {"preset-args", QString::number(index)}, 0, "[" + PresetArguments(index) + "]\n"};
}
ToolCase Ext(const char* name, const char* label) {
    // The expected extension comes from the library rule, so the tool must give exactly the
    // library's answer.
    return {name, {"preset-ext", label}, 0, ExtensionFromLabel(label) + "\n"};
}
// A usage case expects exit status 2 and nothing at all on standard output.
ToolCase Usage(const char* name, QStringList args) { return {name, std::move(args), 2, ""}; }

class PresetTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(PresetTool, PrintsOneLineOrUsage) {
    QProcess tool;
    tool.start(QString(CLIPVANE_BIN_DIR) + "/clipvane-tool", GetParam().args);
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), GetParam().status);
    EXPECT_EQ(tool.readAllStandardOutput().toStdString(), GetParam().out);
    const QByteArray err = tool.readAllStandardError();
    if (GetParam().status == 2) {
        // The usage line must begin with the subcommand that was given, taken as the first
        // argument.
        EXPECT_TRUE(err.startsWith("usage: clipvane-tool " + GetParam().args.value(0).toUtf8())) << err.toStdString();
    } else {
        // A successful command must write nothing to standard error.
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
}

// The usage rows show that a number with trailing text such as "3x" is rejected, as are a missing
// argument and any extra one.
INSTANTIATE_TEST_SUITE_P(
    Commands, PresetTool,
    ::testing::Values(Args("FirstPreset", 0), Args("CellPhoneWithItsAudioCodec", 3), Args("LastPreset", 10),
                      Args("NoSelection", -1), Args("BeyondTheList", 11), Ext("Wav", "Microsoft WAV (WAV)"),
                      Ext("LowerCase", "clip (mp4)"), Ext("LastHitWins", "(MOV)(WMA)"),
                      Ext("NothingKnown", "plain text"), Usage("ArgsNotANumber", {"preset-args", "three"}),
                      Usage("ArgsTrailingText", {"preset-args", "3x"}), Usage("ArgsMissing", {"preset-args"}),
                      Usage("ArgsTwo", {"preset-args", "1", "2"}), Usage("ExtMissing", {"preset-ext"}),
                      Usage("ExtTwo", {"preset-ext", "a", "b"})),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
