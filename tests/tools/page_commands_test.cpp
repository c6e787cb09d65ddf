// The developer tool's address and page commands, run as the separate
// program they are: their output lines, exit statuses and usage errors.
#include "platform/web/browser_engine.h"
#include "platform/web/cookie_store.h"
#include "support/page_server.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// environ is passed to posix_spawn, so the tool inherits this process's environment, including the
// XDG_DATA_HOME and proxy changes made by the tests.
extern char** environ;

namespace clipvane {
namespace {

// status is the tool's exit code. It is -1 when the spawn or pipe failed or when the tool did not
// exit normally, for example after being killed.
struct ToolRun {
    int status = -1;
    std::string out;
    bool killed = false; // still running at the deadline
};

// Runs clipvane-tool with `args` (no shell), collecting standard output.
// With a deadline, a run that goes on longer is killed.
ToolRun runTool(const std::vector<std::string>& args, int deadlineMs = -1) {
    const std::string tool = std::string(CLIPVANE_BIN_DIR) + "/clipvane-tool";
    std::vector<char*> argv;
    // posix_spawn takes non-const char pointers, so the arguments are copied first. argv is filled
    // only after every copy is in place, because inserting later could reallocate the strings and
    // leave dangling pointers.
    std::vector<std::string> copies;
    copies.push_back(tool);
    copies.insert(copies.end(), args.begin(), args.end());
    for (auto& a : copies)
        argv.push_back(a.data());
    // The argument vector must end with a null pointer.
    argv.push_back(nullptr);

    int out[2];
    // Returns a default ToolRun: status -1 and no output.
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes into the pipe. Standard error goes to /dev/null, so usage
    // messages never reach out; the tables expect "" for usage errors.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child does not need the read end, so it is closed there.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end. Otherwise read would never see end of file, because
    // a writer would still be open.
    close(out[1]);
    ToolRun run;
    if (rc != 0) {
        close(out[0]);
        return run;
    }
    // With deadlineMs at -1 this value is computed but never used.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    char buffer[4096];
    for (;;) {
        // A poll timeout of -1 waits with no limit.
        int wait = -1;
        if (deadlineMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Clamped at 0: once the deadline has passed, poll returns at once instead of
            // receiving a negative (unlimited) timeout. For example, with 45000 ms and 45.2 s
            // gone, left is negative, wait becomes 0, and silence then leads to the kill.
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd ready{out[0], POLLIN, 0};
        // poll returns 0 only on a timeout, which never happens with wait -1.
        if (poll(&ready, 1, wait) == 0) {
            // The killed child is still reaped by waitpid below.
            kill(pid, SIGKILL);
            run.killed = true;
            break;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        // 0 means every writer has closed the pipe. A read error also ends the loop.
        if (n <= 0)
            break;
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A killed run therefore reports -1, not an exit code.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The trailing slash lets page file names be appended directly.
const std::string kPages = std::string(CLIPVANE_FIXTURES_DIR) + "/pages/";
const std::string kWatch = "http://www.youtube.com/watch?v=abc";

// A row gives the tool's arguments, the expected exit status and the exact standard output. In the
// table, usage errors give 2 and an unreadable page file gives 1.
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const CommandCase& row, std::ostream* os) { *os << row.name; }

class PageCommandsTest : public ::testing::TestWithParam<CommandCase> {};

// Output is compared whole, so an extra line or a missing final newline fails the row.
TEST_P(PageCommandsTest, PrintsResultLines) {
    const ToolRun run = runTool(GetParam().args);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.out, GetParam().out);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, PageCommandsTest,
    ::testing::Values(
        CommandCase{.name = "IsVideoUrlYes", .args = {"is-video-url", "HTTP://WWW.YOUTUBE.COM/WATCH?v=1"}, .status = 0,
                    .out = "yes\n"},
        CommandCase{.name = "IsVideoUrlNo", .args = {"is-video-url", "/home/me/clip.flv"}, .status = 0, .out = "no\n"},
        CommandCase{.name = "IsVideoUrlUsage", .args = {"is-video-url"}, .status = 2, .out = ""},
        CommandCase{.name = "Normalize", .args = {"normalize", "http://www.youtube.com/watch#!v=ID&f=1"}, .status = 0,
                    .out = "http://www.youtube.com/watch?v=ID&f=1\n"},
        CommandCase{.name = "NormalizeUsage", .args = {"normalize", "a", "b"}, .status = 2, .out = ""},
        CommandCase{.name = "FileName", .args = {"file-name", "Tom &amp; Jerry: Part 1/2"}, .status = 0,
                    .out = "Tom & Jerry Part 12.flv\n"},
        CommandCase{.name = "FileNameUsage", .args = {"file-name"}, .status = 2, .out = ""},
        CommandCase{.name = "ParseFound",
                    .args = {"parse-page", "--quality", "3", kWatch, kPages + "primary_hd1080.html"}, .status = 0,
                    .out = "outcome found\nfile-name Big Buck Bunny.flv\n"
                           "download-url http://v37.example.com/videoplayback?itag=37&id=hd\njob-mode 1\n"},
        CommandCase{.name = "ParseKeepsGivenAddress",
                    .args = {"parse-page", "--download-url", "http://given", "--file-name", "x.flv", kWatch,
                             kPages + "primary_without_tag18.html"},
                    .status = 0,
                    .out = "outcome found\nfile-name No normal stream.flv\ndownload-url http://given\njob-mode 1\n"},
        CommandCase{.name = "ParseThirdSiteJobMode",
                    .args = {"parse-page", "http://video.google.com/videoplay?docid=1", kPages + "third_site.html"},
                    .status = 0,
                    .out = "outcome found\nfile-name Ocean Waves.mp4\n"
                           "download-url http://vp.video.google.com/videodownload?version=0&secureurl=abc&sigh=def\n"
                           "job-mode 0\n"},
        CommandCase{.name = "ParseAgeAnsweredItself",
                    .args = {"parse-page", kWatch, kPages + "primary_age_restricted.html"}, .status = 0,
                    .out = "outcome stop\nfile-name \ndownload-url \njob-mode 1\n"},
        CommandCase{.name = "ParseGiveUp",
                    .args = {"parse-page", "--job-mode", "0", kWatch, kPages + "primary_not_available.html"},
                    .status = 0, .out = "outcome give-up\nfile-name \ndownload-url \njob-mode 0\n"},
        CommandCase{.name = "ParseMissingFile", .args = {"parse-page", kWatch, kPages + "no-such-page.html"},
                    .status = 1, .out = ""},
        CommandCase{.name = "ParseBadQuality",
                    .args = {"parse-page", "--quality", "9", kWatch, kPages + "third_site.html"}, .status = 2,
                    .out = ""},
        CommandCase{.name = "ParseMissingPage", .args = {"parse-page", kWatch}, .status = 2, .out = ""},
        CommandCase{.name = "FetchUsage", .args = {"fetch-page"}, .status = 2, .out = ""},
        CommandCase{.name = "FetchBadOption", .args = {"fetch-page", "--quality", "x", kWatch}, .status = 2,
                    .out = ""},
        CommandCase{.name = "FindMediaUsage", .args = {"find-media"}, .status = 2, .out = ""},
        CommandCase{.name = "FindMediaQualityOutOfRange", .args = {"find-media", "--quality", "5", kWatch},
                    .status = 2, .out = ""},
        CommandCase{.name = "FindMediaTwoAddresses", .args = {"find-media", kWatch, kWatch}, .status = 2,
                    .out = ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(FetchPageCommandTest, RunsTheRetrievalInTheEmbeddedBrowser) {
    // Each run gets its own XDG_DATA_HOME, so the browser profile goes into a private folder. It
    // is set before runTool so the child inherits it.
    char pattern[] = "/tmp/clipvane-fetch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("XDG_DATA_HOME", pattern, 1);
    // Without these, the tool would try a proxy instead of reaching the local PageServer directly.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    test::PageServer server;
    server.Add("/youtube.com/watch", {"<html><head><title>YouTube - Fetched</title></head><body>"
                                      "<script>var m = \"18|http:\\/\\/cdn.example\\/f.flv\";</script>itag=18"
                                      "</body></html>"});
    const ToolRun run = runTool({"fetch-page", "--quality", "1", server.url("/youtube.com/watch")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "outcome found\nfile-name Fetched.flv\ndownload-url http://cdn.example/f.flv\njob-mode 1\n");
    EXPECT_TRUE(std::filesystem::is_directory(std::string(pattern) + "/clipvane/browser"))
        << "the profile lives under XDG_DATA_HOME";
    std::filesystem::remove_all(pattern);
}

struct FileAnswerCase {
    const char* name;
    test::PageServer::Page answer;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const FileAnswerCase& row, std::ostream* os) { *os << row.name; }

class FetchFileTest : public ::testing::TestWithParam<FileAnswerCase> {};

// Each row serves an answer that is a file rather than a page. The tool must report keep-polling
// without waiting on the file.
TEST_P(FetchFileTest, EndsWithoutPollingTheFile) {
    char pattern[] = "/tmp/clipvane-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("XDG_DATA_HOME", pattern, 1);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    test::PageServer server;
    server.Add("/youtube.com/watch", GetParam().answer);
    // Polling the file for both attempts would take a minute (two poll
    // periods of 30 s); the bound only tells that apart from ending at once.
    const ToolRun run = runTool({"fetch-page", "--quality", "1", server.url("/youtube.com/watch")}, 45000);
    // killed is true only when the 45000 ms deadline passed with the tool still silent.
    EXPECT_FALSE(run.killed) << "still polling a file after 45 s";
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 checks that the output starts with this line.
    EXPECT_EQ(run.out.rfind("outcome keep-polling\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\ndownload-url \n"), std::string::npos) << run.out;
    // Two hits mean two attempts, each fetching the address once and none polling it again.
    EXPECT_EQ(server.Hits("/youtube.com/watch"), 2) << "each attempt asked for the address once";
    std::filesystem::remove_all(pattern);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Answers, FetchFileTest,
    ::testing::Values(
        FileAnswerCase{.name = "OctetStream", .answer = {std::string(64 * 1024, 'v'), "application/octet-stream"}},
        FileAnswerCase{.name = "AttachmentOfAPage",
                       .answer = {"<html><head><title>YouTube - Saved</title></head><body>itag=18 "
                                  "18|http://cdn.example/a.flv,</body></html>",
                                  "text/html", false,
                                  "Content-Disposition: attachment; filename=\"watch.html\"\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(FetchPageCommandTest, CookiesOfOneRunAreThereForTheNext) {
    // The check below that reading cookies does not start the engine means nothing if an earlier
    // test in this process already started it.
    if (BrowserEngineStarted())
        GTEST_SKIP() << "the engine already runs in this process";
    char pattern[] = "/tmp/clipvane-kept-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("XDG_DATA_HOME", pattern, 1);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    test::PageServer server;
    // max-age makes the cookie persistent, so it is written to the profile under XDG_DATA_HOME and
    // not held only for the session.
    server.Add("/youtube.com/watch", {"<html><head><title>YouTube - Kept</title><script>"
                                      "document.cookie = 'kept=yes; max-age=86400; path=/';</script></head>"
                                      "<body>itag=18 18|http://cdn.example/k.flv,</body></html>"});
    // The first run is another process: the tool, as a user's earlier batch.
    const ToolRun run = runTool({"fetch-page", "--quality", "1", server.url("/youtube.com/watch")});
    ASSERT_EQ(run.status, 0);
    // A later run reads the cookies kept from that one, without starting its engine.
    const std::string text = BrowserCookieText(server.url("/"));
    EXPECT_FALSE(BrowserEngineStarted());
    // Exactly one cookie, name and value only, with none of its attributes.
    EXPECT_EQ(text, "kept=yes");
    std::filesystem::remove_all(pattern);
}

} // namespace
} // namespace clipvane
