// The developer tool's convert command, run as a program: its record lines,
// its answer to the overwrite question and its exit statuses.
#include "convert/record_collector.h"
#include "platform/child_process.h"
#include "support/pump.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace clipvane {
namespace {

// Result of one tool run. status stays -1 unless the child ended with a normal exit, so a tool
// killed by a signal, or a failed wait, never matches an expected status; lines holds stdout split
// at each '\n'.
struct ToolRun {
    int status = -1;
    std::vector<std::string> lines;
};

// Starts the built tool with argv[0] "clipvane-tool" and then args, with stdin and stderr on
// /dev/null and stdout on a pipe. It reads that pipe to its end and only then waits, so the tool
// cannot stall on a full pipe.
ToolRun RunTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"clipvane-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    EXPECT_EQ(platform::OpenPipe(out), 0);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    platform::ChildProcess child;
    EXPECT_EQ(child.Spawn(std::string(CLIPVANE_BIN_DIR) + "/clipvane-tool", argv, {devNull, out[1], devNull}), 0);
    ::close(out[1]);
    ::close(devNull);
    std::string text;
    char buf[512];
    // read returns 0 only after every write end of the pipe is closed, which is why the parent's
    // copy out[1] was closed first; without that the loop would never end. A read error also stops
    // it.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    ToolRun run;
    if (auto s = child.Wait(); s && s->exited)
        run.status = s->code;
    // getline keeps a last line that lacks '\n' and leaves any '\r' inside the line.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    return run;
}

// Each test gets its own temporary folder holding a two-second clip and an empty out folder for
// the tool to write into.
class ConvertToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The blank in the file name checks that the path reaches the tool as one argument and
        // carries over into the output name.
        clip_ = dir_.path().toStdString() + "/in put.mp4";
        ASSERT_TRUE(test::MakeClip(clip_, 2));
        out_ = dir_.path().toStdString() + "/out";
        ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
    }
    QTemporaryDir dir_;
    std::string clip_;
    std::string out_;
};

TEST_F(ConvertToolTest, PrintsProgressLinesThenTheEndAndOverwritesOnASecondRun) {
    for (int run = 0; run < 2; ++run) {
        const ToolRun r = RunTool({"convert", "7", clip_, out_});
        EXPECT_EQ(r.status, 0) << "run " << run;
        ASSERT_GE(r.lines.size(), 2u) << "run " << run;
        // A progress line holds a percent from 1 to 100 without leading zeros, then two times with
        // at least two minute digits and seconds 00 to 59, for example "progress 14 00:12 01:26".
        const std::regex progress(R"(progress (100|[1-9][0-9]?) [0-9]{2,}:[0-5][0-9] [0-9]{2,}:[0-5][0-9])");
        for (std::size_t i = 0; i + 1 < r.lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(r.lines[i], progress)) << r.lines[i];
        EXPECT_EQ(r.lines.back(), "end 0");
        struct stat st {};
        // The output takes the input's name with .mp3, blank included. On the second run the file
        // is already there and the tool must still exit 0.
        ASSERT_EQ(::stat((out_ + "/in put.mp3").c_str(), &st), 0);
        // More than 1000 bytes rules out an empty or stub file.
        EXPECT_GT(st.st_size, 1000);
    }
}

// One failing invocation: the arguments after "convert", with "@missing" also standing for a file
// in the test folder that does not exist, plus the exact status and stdout lines expected.
struct ToolErrorCase {
    const char* name;
    std::vector<std::string> args; // "@in", "@out" stand for the clip and the folder
    int status;
    std::vector<std::string> lines;
};

void PrintTo(const ToolErrorCase& c, std::ostream* os) { *os << c.name; }

class ConvertToolErrorTest : public ConvertToolTest, public ::testing::WithParamInterface<ToolErrorCase> {};

TEST_P(ConvertToolErrorTest, ExitStatusAndOutput) {
    std::vector<std::string> args{"convert"};
    for (const auto& a : GetParam().args)
        args.push_back(a == "@in"        ? clip_
                       : a == "@out"     ? out_
                       : a == "@missing" ? dir_.path().toStdString() + "/none.flv"
                                         : a);
    const ToolRun r = RunTool(args);
    EXPECT_EQ(r.status, GetParam().status);
    // Comparing whole vectors makes the expected output exact. Usage errors with status 2 print
    // nothing on stdout, a missing input prints only "end 3" with status 1, and a missing folder
    // prints nothing with status 1.
    EXPECT_EQ(r.lines, GetParam().lines);
}

// Index 7 is the one the passing test uses. 11, -1 and 7x are refused with status 2, as is a
// missing folder argument. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(Cases, ConvertToolErrorTest,
                         ::testing::Values(ToolErrorCase{"MissingInputFails", {"7", "@missing", "@out"}, 1, {"end 3"}},
                                           ToolErrorCase{"IndexOutsideTheTable", {"11", "@in", "@out"}, 2, {}},
                                           ToolErrorCase{"NegativeIndex", {"-1", "@in", "@out"}, 2, {}},
                                           ToolErrorCase{"IndexNotANumber", {"7x", "@in", "@out"}, 2, {}},
                                           ToolErrorCase{"TooFewArguments", {"7", "@in"}, 2, {}},
                                           ToolErrorCase{"FolderMissing", {"7", "@in", "/nonexistent/folder"}, 1, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The children of `parent` (from /proc), for finding the tool's converter.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only numeric entries in /proc are processes; others such as self are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the name may hold blanks, so read after the last ')'.
        const std::size_t close = line.rfind(')');
        // A process that ended between listing and reading leaves line empty, so this check skips
        // it too.
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// For each of three signals, the tool converts from a FIFO nobody writes to, so its converter
// stalls. Once the tool has a child and the output folder has an entry, the tool is signalled. It
// must die by that signal, its converter must disappear and the folder must be empty again.
TEST_F(ConvertToolTest, EndedBySignalTheToolTakesItsConverterAndTemporaryWithIt) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string input = dir_.path().toStdString() + "/stall" + std::to_string(sig) + ".flv";
        ASSERT_EQ(::mkfifo(input.c_str(), 0644), 0); // the converter waits on it for ever
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        platform::ChildProcess tool;
        ASSERT_EQ(tool.Spawn(std::string(CLIPVANE_BIN_DIR) + "/clipvane-tool",
                             {"clipvane-tool", "convert", "7", input, out_}, {devNull, devNull, devNull}),
                  0);
        ::close(devNull);
        std::vector<pid_t> converter;
        // The lambda stores the last child list it saw, so converter holds the pids found once the
        // wait succeeds.
        ASSERT_TRUE(test::PumpUntil([&] { return !(converter = ChildrenOf(tool.Pid())).empty(); }, 10000));
        // The folder was empty when the fixture made it, so any entry here comes from the
        // converter.
        ASSERT_FALSE(std::filesystem::is_empty(out_)) << "the converter writes its temporary output";

        ASSERT_EQ(::kill(tool.Pid(), sig), 0);
        const auto status = tool.Wait();
        ASSERT_TRUE(status);
        // exited is false only when the tool ended by a signal; a tool that caught the signal and
        // then called exit would fail here.
        EXPECT_FALSE(status->exited) << "the signal still ends the tool";
        for (pid_t pid : converter)
            EXPECT_TRUE(test::PumpUntil([&] { return ::kill(pid, 0) != 0; }, 5000)) << "the converter runs on";
        EXPECT_TRUE(std::filesystem::is_empty(out_)) << "the temporary output stays behind";
    }
}

} // namespace
} // namespace clipvane
