// clipvane-tool http-get as a user runs it: a real process against the
// scripted server and the real proxy.
#include "support/scripted_http_server.h"
#include "support/tinyproxy_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// The environment the spawned tool receives is built from this process's own, read through the
// POSIX environ array.
extern char** environ;

namespace clipvane {
namespace {

using test::ScriptedHttpServer;

// Result of one tool run: exitCode stays -1 when the pipe or spawn fails or the child does not
// exit normally, and out holds everything the child wrote to standard output.
struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// The proxy variables the tool reads; unset unless a test sets them.
const char* const kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                       "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};

// Runs `clipvane-tool http-get ARGS` with this process's environment, but the
// proxy variables only as `proxyEnv` ("NAME=VALUE" entries) gives them.
ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& proxyEnv = {}) {
    const std::string tool = std::string(CLIPVANE_BIN_DIR) + "/clipvane-tool";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool proxyVariable = false;
        for (const char* name : kProxyVariables)
            proxyVariable = proxyVariable || entry.rfind(std::string(name) + "=", 0) == 0;
        if (!proxyVariable)
            env.push_back(entry);
    }
    // Appended after the filter, so the test's entries are the only proxy variables the child
    // sees.
    env.insert(env.end(), proxyEnv.begin(), proxyEnv.end());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    // Both argv and envp must end with a null pointer; their char pointers stay valid only while
    // env and all are alive, which covers the spawn.
    envp.push_back(nullptr);
    std::vector<std::string> all = {tool, "http-get"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; dup2 below gives it a copy without that
    // flag as its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    ToolRun r;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        ::close(fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            r.out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal reports -1, the same as a failed spawn.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        ::close(fds[1]);
    }
    ::close(fds[0]);
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// Whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class HttpGetToolTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder whose out.bin is the download target; tests are skipped when
    // the tool binary is missing or not executable.
    void SetUp() override {
        if (::access((std::string(CLIPVANE_BIN_DIR) + "/clipvane-tool").c_str(), X_OK) != 0)
            GTEST_SKIP() << "clipvane-tool is not built";
        char tmpl[] = "/tmp/clipvane-tool-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ + "/out.bin";
    }
    // The file goes first because rmdir removes only an empty folder.
    void TearDown() override {
        if (!file_.empty())
            ::unlink(file_.c_str());
        if (!dir_.empty())
            ::rmdir(dir_.c_str());
    }
    std::string dir_, file_;
};

TEST_F(HttpGetToolTest, DownloadsAfterARedirect) {
    ScriptedHttpServer server;
    const std::string data(100000, 'd');
    server.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: /video.flv\r\n\r\n");
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + data);
    // Connections are answered in the order added: the 302 first, then the 200 at /video.flv.
    const ToolRun r = RunTool({server.url("/watch?v=1"), file_});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "status 200\nreceived 100000\ncontent-length 100000\nrelocations 1\n");
    EXPECT_EQ(ReadFile(file_), data);
    // The first request must carry exactly these lines in this order, showing the HTTP/1.0 line
    // and the fixed Accept and User-Agent values.
    const auto lines = test::RequestLines(server.Requests().at(0));
    EXPECT_EQ(lines, (std::vector<std::string>{"GET /watch?v=1 HTTP/1.0",
                                               "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
                                               "User-Agent: Mozilla/3.0 (compatible)", "Host: " + server.hostPort()}));
}

TEST_F(HttpGetToolTest, FailuresExitWithTheirNumberAndText) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone");
    ToolRun r = RunTool({server.url("/x"), "-"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "status 404\nreceived 4\ncontent-length 4\nrelocations 0\nerror 404 Not Found\n");

    // A non-http scheme also exits with 1, and its output names the scheme in a 501 failure.
    r = RunTool({"ftp://" + server.hostPort() + "/", "-"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("error 501 Protocol \"ftp\" not implemented\n"), std::string::npos) << r.out;

    // The server reads the request and never answers, so with --timeout 1 the tool gives up after
    // about a second.
    server.AddConnection().ReadRequest().Stall();
    r = RunTool({"--timeout", "1", server.url("/"), "-"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("error 404 Request aborted on timeout\n"), std::string::npos) << r.out;
}

TEST_F(HttpGetToolTest, VersionOptionAndWrongUsage) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    ToolRun r = RunTool({"--version", "1.1", server.url("/"), "-"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(test::RequestLines(server.Requests().at(0)).at(0), "GET / HTTP/1.1");
    // Each wrong command line, whether empty, without an output path, with an unsupported version,
    // a non-numeric limit or an unknown option, must exit with 2 and print nothing.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{},
                                                {"only-url"},
                                                {"--version", "2.0", "http://h/", "-"},
                                                {"--limit", "fast", "http://h/", "-"},
                                                {"--bogus", "http://h/", "-"}}) {
        r = RunTool(bad);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(HttpGetToolTest, ThroughTheRealProxy) {
    if (!test::TinyproxyFixture::Available())
        GTEST_SKIP() << "tinyproxy is not installed at " << test::TinyproxyFixture::kBinary;
    test::TinyproxyFixture proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 301 Moved\r\nLocation: /b\r\n\r\n");
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nproxy");
    const ToolRun r = RunTool({"--proxy", "127.0.0.1:" + std::to_string(proxy.port()), server.url("/a"), file_});
    EXPECT_EQ(r.exitCode, 0) << r.out << proxy.Log();
    EXPECT_EQ(r.out, "status 200\nreceived 5\ncontent-length 5\nrelocations 1\n");
    EXPECT_EQ(ReadFile(file_), "proxy");
    // The proxy log shows the relocation target as an absolute URL, so the second request also
    // went through the proxy.
    EXPECT_NE(proxy.Log().find("GET " + server.url("/b")), std::string::npos);
}

TEST_F(HttpGetToolTest, FollowsTheSystemProxySettingAndItsExceptions) {
    if (!test::TinyproxyFixture::Available())
        GTEST_SKIP() << "tinyproxy is not installed at " << test::TinyproxyFixture::kBinary;
    test::TinyproxyFixture proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Error();
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\ndirect");
    // The proxy is given in URL form, with scheme and trailing slash, through the upper-case
    // variable.
    const std::string setting = "HTTP_PROXY=http://127.0.0.1:" + std::to_string(proxy.port()) + "/";

    ToolRun r = RunTool({server.url("/one"), file_}, {setting});
    EXPECT_EQ(r.exitCode, 0) << r.out << proxy.Log();
    EXPECT_EQ(ReadFile(file_), "proxied");
    EXPECT_NE(proxy.Log().find("GET " + server.url("/one")), std::string::npos) << proxy.Log();

    // The same setting plus a no_proxy list with a space after the comma must still send this
    // request directly.
    r = RunTool({server.url("/two"), file_}, {setting, "no_proxy=localhost, 127.0.0.1"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadFile(file_), "direct");
    EXPECT_EQ(proxy.Log().find("/two"), std::string::npos) << "no_proxy names the server: it is reached directly";
    // The second connection the server saw carries an origin-form request line, which a direct
    // request uses.
    EXPECT_EQ(test::RequestLines(server.Requests().at(1)).at(0), "GET /two HTTP/1.0");
}

// The count the tool prints is of relocations followed, up to the limit of
// five and past it.
struct RelocationCountCase {
    const char* name;
    int redirects;   // 302 answers before a 200, if any
    bool ends200;    // the chain ends in a 200
    const char* out; // what the tool prints
};

// Each case below runs as its own test, named by its name field.
class ToolRelocationCountTest : public ::testing::TestWithParam<RelocationCountCase> {};

TEST_P(ToolRelocationCountTest, PrintsTheRelocationsFollowed) {
    const RelocationCountCase& c = GetParam();
    ScriptedHttpServer server;
    // Redirect i points to /r(i+1), so with redirects 2 the chain is /r0, /r1, /r2 and the 200
    // answers /r2.
    for (int i = 0; i < c.redirects; ++i)
        server.AddConnection().Respond("HTTP/1.0 302 Found\r\nLocation: /r" + std::to_string(i + 1) + "\r\n\r\n");
    if (c.ends200)
        server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // Only the output is compared: in SixthRefused the client follows five 302s, is left with the
    // sixth, and reports status 302, nothing received, content-length -1 and relocations 5.
    const ToolRun r = RunTool({server.url("/r0"), "-"});
    EXPECT_EQ(r.out, c.out);
}

// clang-format off
const RelocationCountCase kRelocationCountCases[] = {
    {.name = "None", .redirects = 0, .ends200 = true,
     .out = "status 200\nreceived 2\ncontent-length 2\nrelocations 0\n"},
    {.name = "Two", .redirects = 2, .ends200 = true,
     .out = "status 200\nreceived 2\ncontent-length 2\nrelocations 2\n"},
    {.name = "FiveUpToTheLimit", .redirects = 5, .ends200 = true,
     .out = "status 200\nreceived 2\ncontent-length 2\nrelocations 5\n"},
    {.name = "SixthRefused", .redirects = 6, .ends200 = false,
     .out = "status 302\nreceived 0\ncontent-length -1\nrelocations 5\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Chains, ToolRelocationCountTest, ::testing::ValuesIn(kRelocationCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
