// How the download flow fails: one failure line per entry, nothing converted
// that was not downloaded whole, and an earlier file of the same name never
// destroyed by a stopped or failed download.
#include "download_flow_fixture.h"

#include "jobs/resumable_download.h"

#include "net/http/http_cli.h"
#include "platform/window_message.h"
#include "support/listen_socket.h"
#include "support/run_modal_batch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace clipvane {
namespace {

using namespace test;

// --- Failures: one line per entry, and the batch goes on ------------------------------

struct FailureCase {
    const char* name;
    // Scripts the server's connections for the failing entry and returns the address its watch
    // page points to.
    std::function<std::string(ScriptedHttpServer&)> script; // returns the stream address
    // For example "*abc" passes whenever "abc" appears anywhere in the reason.
    std::string reason;                                     // inside "(...)"; "*" + text: contains text
    // Seconds, copied into the client's Timeout before the batch runs.
    int timeout = 30;
};

void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }

class TransferFailureTest : public DownloadFlowTest, public ::testing::WithParamInterface<FailureCase> {};

// The first entry fails and the second serves a whole FLV. The expectations below show that the
// failure stays with its own entry.
TEST_P(TransferFailureTest, AddsOneFailureLineConvertsNothingAndGoesOn) {
    ScriptedHttpServer server;
    const std::string failing = GetParam().script(server);
    const std::string good = flvBytes();
    server.AddConnection().Respond(okResponse(good));
    auto window = makeWindow(
        {kFirst, kSecond}, JobMode::DownloadAndConvert,
        {{kFirst, watchPage("Bad", failing)}, {kSecond, watchPage("Good", server.url("/good/generate_204"))}});
    window->Runner().Client().Timeout = GetParam().timeout;

    // RunModalBatch returns Cancel here even though the second entry succeeds, as every batch in
    // this file does.
    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    const std::vector<std::string> lines = failureLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "Unable download " + kFirst + " (";
    ASSERT_EQ(lines[0].compare(0, prefix.size(), prefix), 0) << lines[0];
    // The reason is the text between the prefix and the final ')', so "Unable download X (404 Not
    // Found)" gives "404 Not Found".
    const std::string reason = lines[0].substr(prefix.size(), lines[0].size() - prefix.size() - 1);
    if (GetParam().reason.front() == '*')
        EXPECT_NE(reason.find(GetParam().reason.substr(1)), std::string::npos) << reason;
    else
        EXPECT_EQ(reason, GetParam().reason);
    EXPECT_EQ(lines[0].back(), ')');
    // The failed entry is not converted; the next one is downloaded and converted.
    EXPECT_FALSE(exists(out_ + "/Bad.wav"));
    EXPECT_EQ(readFile(out_ + "/Good.flv"), good);
    EXPECT_TRUE(exists(out_ + "/Good.wav"));
    EXPECT_NE(converter_.CommandLine().find("Good.flv"), std::string::npos);
    // What the batch leaves behind for its launcher.
    EXPECT_EQ(window->Runner().Summary().savedFiles,
              (std::vector<std::string>{out_ + "/Good.flv", out_ + "/Good.wav"}));
    EXPECT_EQ(window->Runner().Summary().failures, lines);
}

// Scripts a single connection, for failures the download does not try again.
std::string respondOnce(ScriptedHttpServer& server, const std::string& response) {
    server.AddConnection().Respond(response);
    return server.url("/bad/generate_204");
}

// A failure that passes (a 5xx, a cut body, a time-out) is tried again: the
// server answers every try the same way.
std::string respondEveryTry(ScriptedHttpServer& server, const std::string& response) {
    // kMaxRetries + 1 connections cover the first try and every retry.
    for (int i = 0; i <= ResumableDownload::kMaxRetries; ++i)
        server.AddConnection().Respond(response);
    return server.url("/bad/generate_204");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Failures, TransferFailureTest,
    ::testing::Values(
        FailureCase{.name = "NotFound",
                    .script = [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
                    },
                    .reason = "404 Not Found"},
        FailureCase{.name = "ServerError",
                    .script = [](ScriptedHttpServer& s) {
                        return respondEveryTry(s, "HTTP/1.0 503 Service Unavailable\r\n\r\nbusy");
                    },
                    .reason = "503 Service Unavailable"},
        FailureCase{.name = "UnansweredAuthentication",
                    .script = [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"v\"\r\n"
                                              "Content-Length: 0\r\n\r\n");
                    },
                    .reason = "401 Unauthorized"},
        FailureCase{.name = "RelocationsRunOut",
                    .script = [](ScriptedHttpServer& s) {
                        // Six redirects in a row run the relocations out, and the reason names the
                        // last status seen.
                        for (int i = 0; i < 6; ++i)
                            s.AddConnection().Respond(
                                "HTTP/1.0 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
                        return s.url("/bad/generate_204");
                    },
                    .reason = "302 Found"},
        FailureCase{.name = "BodyCutShort",
                    .script = [](ScriptedHttpServer& s) {
                        return respondEveryTry(s, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
                    },
                    .reason = THttpCli::kTextClosedInBody},
        FailureCase{.name = "ForeignTransferCoding",
                    .script = [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                                              "3\r\nabc\r\n0\r\n\r\n");
                    },
                    .reason = "unsupported transfer coding \"gzip, chunked\""},
        FailureCase{.name = "BrokenChunkSize",
                    .script = [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                              "-5\r\nhello\r\n0\r\n\r\n");
                    },
                    .reason = "Invalid chunk size in response"},
        FailureCase{.name = "StatusNotThreeDigits",
                    .script = [](ScriptedHttpServer& s) {
                        return respondOnce(s, "HTTP/1.0 2000 OK\r\nContent-Length: 2\r\n\r\nok");
                    },
                    .reason = THttpCli::kTextInvalidResponse},
        FailureCase{.name = "ConnectionRefused",
                    .script = [](ScriptedHttpServer&) {
                        // Nothing listens on this port. The reason is only matched as a substring.
                        return "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) +
                               "/bad/generate_204";
                    },
                    .reason = "*10061"},
        FailureCase{.name = "Silence",
                    .script = [](ScriptedHttpServer& s) {
                        // Each try has its request read and then gets no answer. The one-second
                        // timeout keeps the test short.
                        for (int i = 0; i <= ResumableDownload::kMaxRetries; ++i)
                            s.AddConnection().ReadRequest().Stall();
                        return s.url("/bad/generate_204");
                    },
                    .reason = THttpCli::kTextAbortedOnTimeout, .timeout = 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(DownloadFlowTest, PagesWithoutAStreamAreReportedAndNeverConverted) {
    // Only kFirst leads to a page without a stream and so to a message box. The plain text and the
    // local path produce none, because exactly one box is expected.
    auto window = makeWindow({"not a video page", kFirst, "/some/file.flv"}, JobMode::DownloadAndConvert,
                             {{kFirst, kNotAvailable}});

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "Unable get html from " + kFirst + "\r\n");
    EXPECT_TRUE(converter_.CommandLine().empty()) << "no file was downloaded, none may be converted";
    // The page is loaded twice before kFirst is reported.
    EXPECT_EQ(first_->pagesLoaded(), (std::vector<std::string>{kFirst, kFirst})) << "two attempts";
}

TEST_F(DownloadFlowTest, AnOutputFileThatCannotBeCreatedFailsTheEntryOnly) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(okResponse("second"));
    auto window = makeWindow({kFirst, kSecond}, JobMode::Download,
                             {{kFirst, watchPage("First", server.url("/1/generate_204"))},
                              {kSecond, watchPage("Second", server.url("/2/generate_204"))}});
    // The first entry's name is taken by a folder.
    ASSERT_EQ(::mkdir((out_ + "/First.flv").c_str(), 0700), 0);
    boxes_.Answer(MsgResult::Yes); // overwrite it

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    const std::vector<std::string> lines = failureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Unable download " + kFirst + " (" + out_ + "/First.flv: not a regular file)");
    EXPECT_EQ(readFile(out_ + "/Second.flv"), "second");
    // The single request is the second entry's; the first entry fails before anything is fetched.
    EXPECT_EQ(server.Requests().size(), 1u) << "nothing is fetched for a name that cannot be used";
}

// --- An earlier file of the same name --------------------------------------------------

struct EarlierFileCase {
    const char* name;
    // The empty response marks the Stopped row: 2000 bytes of a declared 900000 arrive, then
    // nothing more.
    std::string response; // "" : stopped after the first bytes
    bool keepsPartial;
};

void PrintTo(const EarlierFileCase& row, std::ostream* os) { *os << row.name; }

class EarlierFileTest : public DownloadFlowTest, public ::testing::WithParamInterface<EarlierFileCase> {};

TEST_P(EarlierFileTest, IsNeverDestroyedByAStoppedOrFailedDownload) {
    ScriptedHttpServer server;
    if (GetParam().response.empty())
        server.AddConnection()
            .ReadRequest()
            .Send("HTTP/1.0 200 OK\r\nContent-Length: 900000\r\n\r\n" + std::string(2000, 'n'))
            .Stall();
    else
        server.AddConnection().Respond(GetParam().response);
    std::ofstream(out_ + "/Clip.flv", std::ios::binary) << "the good earlier file";
    boxes_.Answer(MsgResult::Yes); // overwrite it
    auto window = makeWindow({kFirst}, JobMode::Download, {{kFirst, watchPage("Clip", server.url("/generate_204"))}});

    test::RunModalBatch(*window, [&] {
        // Button1 is clicked once the received-data label shows "2 KB", which is how the 2000
        // bytes are displayed.
        if (GetParam().response.empty() && window->lReceiveData->text().startsWith("2 KB"))
            window->Button1->click();
    });

    // In every row the earlier file keeps its content.
    EXPECT_EQ(readFile(out_ + "/Clip.flv"), "the good earlier file");
    const std::string partial = partialOf(out_, "Clip", ".flv");
    // A partial file remains only when some body bytes arrived (Stopped, CutShort). The 500
    // reply's HTML body does not count as stream data.
    EXPECT_EQ(!partial.empty(), GetParam().keepsPartial) << "files: " << namesIn(out_).size();
    if (GetParam().keepsPartial)
        EXPECT_FALSE(readFile(partial).empty());
    else
        EXPECT_EQ(namesIn(out_), std::vector<std::string>{"Clip.flv"}) << "nothing of the stream arrived";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Ends, EarlierFileTest,
    ::testing::Values(
        EarlierFileCase{.name = "Stopped", .response = "", .keepsPartial = true},
        EarlierFileCase{.name = "CutShort", .response = "HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\npartial",
                        .keepsPartial = true},
        EarlierFileCase{.name = "ServerError",
                        .response = "HTTP/1.0 500 Internal Server Error\r\n\r\n<html>oops</html>",
                        .keepsPartial = false},
        EarlierFileCase{.name = "NothingArrived", .response = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n",
                        .keepsPartial = false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(DownloadFlowTest, AWholeDownloadReplacesTheEarlierFileAndALinkIsNotFollowed) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(okResponse("new video"));
    QTemporaryDir elsewhere;
    const std::string victim = elsewhere.path().toStdString() + "/victim";
    std::ofstream(victim) << "somebody else's file";
    // Clip.flv is a symbolic link pointing to a file outside the output folder.
    ASSERT_EQ(::symlink(victim.c_str(), (out_ + "/Clip.flv").c_str()), 0);
    boxes_.Answer(MsgResult::Yes);
    auto window = makeWindow({kFirst}, JobMode::Download, {{kFirst, watchPage("Clip", server.url("/generate_204"))}});

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    // The link is replaced by the new download, while the file it pointed to keeps its content.
    EXPECT_EQ(readFile(out_ + "/Clip.flv"), "new video");
    EXPECT_EQ(readFile(victim), "somebody else's file");
    // Only one name is left in the folder, so no temporary file remains.
    EXPECT_EQ(namesIn(out_), std::vector<std::string>{"Clip.flv"}) << "no temporary file stays";
}

// --- Fault drills ---------------------------------------------------------------------

// Lowers this process's file-size limit for one test: a write past it fails
// with EFBIG, as a full disk fails with ENOSPC.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored while the limit is lowered, so a write past the limit returns EFBIG
    // instead of ending the test process, which is the signal's default action.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Restores the saved limit and the earlier SIGXFSZ handler.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    // Not copyable, so the saved limit and handler are restored exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

TEST_F(DownloadFlowTest, TheDiskFillingUpFailsThatEntryAndTheBatchGoesOn) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(okResponse(std::string(300000, 'b')));
    server.AddConnection().Respond(okResponse("small"));
    std::ofstream(out_ + "/Other.flv") << "somebody's earlier download";
    auto window = makeWindow({kFirst, kSecond}, JobMode::Download,
                             {{kFirst, watchPage("Big", server.url("/1/generate_204"))},
                              {kSecond, watchPage("Small", server.url("/2/generate_204"))}});
    {
        // 64 KiB lets "small" through but stops the 300000-byte body. The inner block ends the
        // limit before the files are checked.
        FileSizeLimit limit(64 * 1024);
        EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);
    }

    const std::vector<std::string> lines = failureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Unable download " + kFirst + " (Cannot write the received data: ", 0), 0u) << lines[0];
    // The cause after the prefix is the system's text for EFBIG.
    EXPECT_NE(lines[0].find("File too large)"), std::string::npos) << "the line names the cause: " << lines[0];
    EXPECT_EQ(readFile(out_ + "/Small.flv"), "small") << "the next entry still runs";
    EXPECT_FALSE(exists(out_ + "/Big.flv"));
    // A file the batch never wrote is left as it was.
    EXPECT_EQ(readFile(out_ + "/Other.flv"), "somebody's earlier download");
}

TEST_F(DownloadFlowTest, TheOutputFolderVanishingMidBatchFailsTheRestClearly) {
    ScriptedHttpServer server;
    server.AddConnection().Respond(okResponse("first"));
    auto window = makeWindow({kFirst, kSecond}, JobMode::Download,
                             {{kFirst, watchPage("First", server.url("/1/generate_204"))},
                              {kSecond, watchPage("Second", server.url("/2/generate_204"))}});
    const std::string parent = dir_.path().toStdString();
    bool removed = false;
    // Gone while the second entry's page is read.
    first_->onCapture = [&] {
        if (!removed && first_->navigations.back() == kSecond) {
            removed = true;
            std::filesystem::remove_all(out_);
        }
    };

    EXPECT_EQ(test::RunModalBatch(*window), ModalResult::Cancel);

    ASSERT_TRUE(removed);
    const std::vector<std::string> lines = failureLines();
    ASSERT_EQ(lines.size(), 1u);
    // The reason is the system's text for the missing folder.
    EXPECT_EQ(lines[0], "Unable download " + kSecond + " (No such file or directory)");
    // The folder is not recreated and nothing falls back to its parent.
    EXPECT_EQ(namesIn(parent), std::vector<std::string>{}) << "nothing may be written anywhere else";
    // Only the first entry's request reaches the server.
    EXPECT_EQ(server.Requests().size(), 1u) << "nothing is fetched without a place to keep it";
}

} // namespace
} // namespace clipvane
