// Child processes from an argument vector: exact arguments, exit statuses,
// reaping, and the program search that never looks in the current folder.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clipvane::platform {
namespace {

bool Reaped(pid_t pid) {
    errno = 0;
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Runs argv with its standard output captured.
std::string Capture(const std::vector<std::string>& argv, ExitStatus* status = nullptr) {
    int out[2];
    EXPECT_EQ(OpenPipe(out), 0);
    ChildProcess child;
    EXPECT_EQ(child.Spawn(FindProgram(argv[0]), argv, {-1, out[1], -1}), 0);
    ::close(out[1]);
    std::string text;
    char buf[256];
    // The loop stops at end of file or when read fails, since both give n <= 0.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    // Wait comes after the output is drained, so a child blocked on a full pipe cannot stall the
    // test.
    auto s = child.Wait();
    if (status && s)
        *status = *s;
    return text;
}

TEST(ChildProcess, ArgumentsArriveByteForByteWithoutAShell) {
    // Each argument goes through printf's %s. Output equal to input shows that no shell expanded
    // quotes, variables, command substitutions, operators or globs, and that the empty argument
    // and the leading dash arrive intact.
    const std::vector<std::string> awkward = {"with blanks",
                                              R"("double" 'single')",
                                              "$HOME $(id) `id`",
                                              "semi;colon && amp | pipe > out",
                                              "-leading",
                                              "",
                                              "*"};
    for (const auto& arg : awkward) {
        ExitStatus status;
        EXPECT_EQ(Capture({"printf", "%s", arg}, &status), arg);
        EXPECT_TRUE(status.Success());
    }
}

struct StatusCase {
    const char* name;
    std::vector<std::string> argv;
    bool exited;
    int code;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ChildStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ChildStatusTest, StatusIsReportedAndTheChildReaped) {
    const auto& c = GetParam();
    ChildProcess child;
    ASSERT_EQ(child.Spawn(FindProgram(c.argv[0]), c.argv, {}), 0);
    const pid_t pid = child.Pid();
    // The child must finish before Wait is called, so Wait reports a status that is already final.
    ASSERT_TRUE(WaitForExit(child.PidFd(), pid, 10000));
    const auto status = child.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->exited, c.exited);
    // For an exit, the row's code is the exit code. For a signal, it is the signal number.
    EXPECT_EQ(c.exited ? status->code : status->signal, c.code);
    EXPECT_EQ(status->Success(), c.exited && c.code == 0);
    EXPECT_FALSE(child.Held());
    // After Wait the object holds no child, and waitpid confirms the pid was reaped, so no zombie
    // remains.
    EXPECT_TRUE(Reaped(pid));
}

// The shell kills itself with SIGKILL, which gives a signal status rather than an exit.
INSTANTIATE_TEST_SUITE_P(Programs, ChildStatusTest,
                         ::testing::Values(StatusCase{"True", {"true"}, true, 0},
                                           StatusCase{"False", {"false"}, true, 1},
                                           StatusCase{"KilledBySignal", {"sh", "-c", "kill -9 $$"}, false, SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, KillAndWaitEndsARunningChildWithoutZombie) {
    ChildProcess child;
    ASSERT_EQ(child.Spawn(FindProgram("sleep"), {"sleep", "30"}, {}), 0);
    const pid_t pid = child.Pid();
    // The short wait must time out, which proves the sleep is still running before it is killed.
    EXPECT_FALSE(WaitForExit(child.PidFd(), pid, 50));
    const auto status = child.KillAndWait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->signalled);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_TRUE(Reaped(pid));
    // Once the child is reaped, Kill reports ESRCH and Wait has no status left to return.
    EXPECT_EQ(child.Kill(SIGTERM), ESRCH);
    EXPECT_FALSE(child.Wait().has_value());
}

TEST(ChildProcess, DestructorKillsAndReaps) {
    pid_t pid = -1;
    {
        ChildProcess child;
        ASSERT_EQ(child.Spawn(FindProgram("sleep"), {"sleep", "30"}, {}), 0);
        pid = child.Pid();
    }
    // Leaving the scope with a running child must kill and reap it. Reaped would be false for a
    // zombie.
    EXPECT_TRUE(Reaped(pid));
}

TEST(ChildProcess, SpawnFailuresHoldNothing) {
    ChildProcess child;
    // A missing program gives ENOENT. An empty argument vector or an empty program path gives
    // EINVAL. No failure leaves a child held.
    EXPECT_EQ(child.Spawn("/nonexistent/program", {"program"}, {}), ENOENT);
    EXPECT_FALSE(child.Held());
    EXPECT_EQ(child.Spawn("/bin/true", {}, {}), EINVAL);
    EXPECT_EQ(child.Spawn("", {"x"}, {}), EINVAL);
    EXPECT_FALSE(child.Held());
}

class ProgramSearchTest : public ::testing::Test {
protected:
    // Puts an executable script in a temporary folder and makes that folder the working directory,
    // so any search of the current folder would find the script.
    void SetUp() override {
        const char* path = ::getenv("PATH");
        savedPath_ = path ? path : "";
        ASSERT_TRUE(dir_.isValid());
        // A program in the current folder that must never be taken.
        const std::string fake = dir_.path().toStdString() + "/clipvane-fake-tool";
        std::ofstream(fake) << "#!/bin/sh\nexit 0\n";
        ::chmod(fake.c_str(), 0755);
        // get_current_dir_name returns a malloc'd string, which TearDown frees after changing back
        // to it.
        savedCwd_ = ::get_current_dir_name();
        ASSERT_EQ(::chdir(dir_.path().toStdString().c_str()), 0);
    }
    void TearDown() override {
        ::setenv("PATH", savedPath_.c_str(), 1);
        if (savedCwd_) {
            (void)!::chdir(savedCwd_);
            ::free(savedCwd_);
        }
    }
    QTemporaryDir dir_;
    std::string savedPath_;
    char* savedCwd_ = nullptr;
};

TEST_F(ProgramSearchTest, CurrentFolderIsNeverSearched) {
    // Each value reaches the current folder only implicitly: an empty PATH, ".", empty entries
    // around or between colons, or "./". None of them may find the script.
    for (const char* path : {"", ".", ":", "/nonexistent::.", "./"}) {
        ::setenv("PATH", path, 1);
        EXPECT_EQ(FindProgram("clipvane-fake-tool"), "") << "PATH=" << path;
    }
}

TEST_F(ProgramSearchTest, AbsolutePathEntriesAreSearchedInOrder) {
    ::setenv("PATH", ("/nonexistent:" + dir_.path().toStdString() + ":/usr/bin").c_str(), 1);
    EXPECT_EQ(FindProgram("clipvane-fake-tool"), dir_.path().toStdString() + "/clipvane-fake-tool");
    EXPECT_EQ(FindProgram("sh").substr(0, 1), "/");
    EXPECT_EQ(FindProgram("no-such-program-here"), "");
    // A relative name containing ".." yields nothing rather than being looked up.
    EXPECT_EQ(FindProgram("../clipvane-fake-tool"), "");
    EXPECT_EQ(FindProgram(""), "");
}

// CLIPVANE_BIN_DIR is a macro that the test build must define, and OwnProgramFolder must equal it
// exactly.
TEST(ProgramSearch, OwnFolderIsTheTestProgramsFolder) { EXPECT_EQ(OwnProgramFolder(), std::string(CLIPVANE_BIN_DIR)); }

} // namespace
} // namespace clipvane::platform
