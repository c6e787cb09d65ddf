// The batch runner on a bad network: a stopped entry taken up by a later
// batch, a dropped connection tried again with its status shown, the check
// of what arrived, and the sweep of old partial files.
#include "batch_runner_fixture.h"

#include "common/partial_file.h"
#include "net/http/http_cli.h"
#include "support/run_batch.h"

#include <QTimer>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

namespace clipvane::test {
namespace {

using ResumeRunnerTest = RunnerTest;

// Builds only a status line and headers, ending with the blank line; the body is appended by the
// caller. Each header in `extra` must bring its own "\r\n" because it goes in before the closing
// one. For example, head("200 OK", 10) gives "HTTP/1.1 200 OK\r\nContent-Type:
// video/x-flv\r\nContent-Length: 10\r\n\r\n".
std::string head(const std::string& status, std::size_t length, const std::string& extra = {}) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: video/x-flv\r\nContent-Length: " + std::to_string(length) +
           "\r\n" + extra + "\r\n";
}

TEST_F(ResumeRunnerTest, AStoppedEntryIsTakenUpWhereItStoppedByTheNextBatch) {
    const std::string body = flvBytes();
    // With more than 4000 bytes, half is at least 2000, so the kept part and the resumed part each
    // carry real bytes of the clip.
    ASSERT_GT(body.size(), 4000u);
    const std::size_t half = body.size() / 2;
    // With the real check on, the file joined from the two batches must pass ffprobe, so a wrong
    // join point fails the case.
    checkDownloads_ = true;

    {
        // The first server and runner live in this block and are destroyed at its end, before the
        // second batch starts with a fresh server.
        ScriptedHttpServer server;
        // The ETag and the first half go out, then the connection stalls, so only Stop can end
        // this transfer.
        server.AddConnection()
            .ReadRequest()
            .Send(head("200 OK", body.size(), "ETag: \"clip-1\"\r\n") + body.substr(0, half))
            .Stall();
        auto runner = makeRunner({kFirst}, JobMode::Download, {{kFirst, watchPage("Clip", server.url("/s.flv"))}});
        bool stopping = false;
        // Stop is queued with a zero timer, so it runs from the event loop after the progress
        // signal returns. `stopping` keeps later progress reports from queuing it again.
        QObject::connect(runner.get(), &BatchRunner::transferProgress, [&](const TransferProgress& p) {
            if (p.received >= static_cast<std::int64_t>(half) && !stopping) {
                stopping = true;
                QTimer::singleShot(0, runner.get(), [&] { runner->Stop(); });
            }
        });
        EXPECT_EQ(RunBatch(*runner), ModalResult::Abort);
    }
    // partialOf matches "Clip.part-" plus six characters plus ".flv"; the kept half must sit under
    // that name.
    const std::string partial = partialOf(out_, "Clip", ".flv");
    ASSERT_FALSE(partial.empty()) << "the stopped entry keeps what arrived";
    EXPECT_EQ(readFile(partial), body.substr(0, half));

    ScriptedHttpServer server;
    // A 206 with the same ETag and a Content-Range from half to the last byte. For a 5000-byte
    // body, half is 2500: "bytes 2500-4999/5000" with Content-Length 2500.
    server.AddConnection().Respond(head("206 Partial Content", body.size() - half,
                                        "ETag: \"clip-1\"\r\nContent-Range: bytes " + std::to_string(half) + "-" +
                                            std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                                            "\r\n") +
                                   body.substr(half));
    auto runner = makeRunner({kFirst}, JobMode::Download, {{kFirst, watchPage("Clip", server.url("/s.flv"))}});
    // Only the first progress report is kept. Because the count starts from the kept size, even
    // that first value passes half.
    std::int64_t firstReceived = -1;
    QObject::connect(runner.get(), &BatchRunner::transferProgress, [&](const TransferProgress& p) {
        if (firstReceived < 0)
            firstReceived = p.received;
    });
    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);
    EXPECT_TRUE(failureLines().empty()) << failureLines()[0];
    EXPECT_EQ(readFile(out_ + "/Clip.flv"), body);
    EXPECT_EQ(namesIn(out_), std::vector<std::string>{"Clip.flv"}) << "neither partial file nor record stays";
    // One request only. It must ask for the rest from half and carry If-Range with the first
    // batch's ETag.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].find("\r\nRange: bytes=" + std::to_string(half) + "-\r\n"), std::string::npos);
    EXPECT_NE(server.Requests()[0].find("\r\nIf-Range: \"clip-1\"\r\n"), std::string::npos);
    EXPECT_GT(firstReceived, static_cast<std::int64_t>(half)) << "the panel counts from the kept size";
}

TEST_F(ResumeRunnerTest, ADroppedConnectionIsTriedAgainAndSaysSo) {
    ScriptedHttpServer server;
    // The first connection reads the request and then resets it; the second delivers the body, so
    // exactly one retry is expected.
    server.AddConnection().ReadRequest().Reset();
    server.AddConnection().Respond(okResponse("the video"));
    auto runner = makeRunner({kFirst}, JobMode::Download, {{kFirst, watchPage("Clip", server.url("/s.flv"))}});
    std::vector<std::string> retries;
    QObject::connect(runner.get(), &BatchRunner::transferRetrying,
                     [&](int retry, const std::string& reason, int pauseMs) {
                         retries.push_back(std::to_string(retry) + " " + std::to_string(pauseMs) + " " + reason);
                     });
    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);
    EXPECT_TRUE(failureLines().empty());
    EXPECT_EQ(readFile(out_ + "/Clip.flv"), "the video");
    ASSERT_EQ(retries.size(), 1u);
    // "1 5 " means the first retry with the 5 ms pause that makeRunner sets through
    // SetRetryPauses.
    EXPECT_EQ(retries[0].rfind("1 5 ", 0), 0u) << retries[0] << " (the fixture's pause)";
}

TEST_F(ResumeRunnerTest, StopDuringThePauseBeforeATryEndsTheBatchAtOnce) {
    ScriptedHttpServer server;
    // Only one connection is scripted, and it answers 503. The retry signal queues Stop; the
    // server must then see no second request.
    server.AddConnection().Respond("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n");
    auto runner = makeRunner({kFirst}, JobMode::Download, {{kFirst, watchPage("Clip", server.url("/s.flv"))}});
    QObject::connect(runner.get(), &BatchRunner::transferRetrying, [&](int, const std::string&, int) {
        QTimer::singleShot(20, runner.get(), [&] { runner->Stop(); });
    });
    EXPECT_EQ(RunBatch(*runner), ModalResult::Abort);
    EXPECT_EQ(server.Requests().size(), 1u);
}

struct CheckCase {
    const char* name;
    const char* body; // empty: a real clip
    const char* failure;
};

class DownloadCheckTest : public RunnerTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DownloadCheckTest, OnlyWholeMediaTakesTheOutputsName) {
    const CheckCase& c = GetParam();
    checkDownloads_ = true;
    ScriptedHttpServer server;
    // An empty `body` string selects a real FLV clip from flvBytes().
    const std::string body = *c.body ? std::string(c.body) : flvBytes();
    server.AddConnection().Respond(okResponse(body));
    auto runner = makeRunner({kFirst}, JobMode::Download, {{kFirst, watchPage("Clip", server.url("/s.flv"))}});
    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);
    if (*c.failure) {
        // A rejected download yields the line "Unable download <entry> (<reason>)", and the output
        // folder stays empty.
        EXPECT_EQ(failureLines(), std::vector<std::string>{"Unable download " + kFirst + " (" + c.failure + ")"});
        EXPECT_TRUE(namesIn(out_).empty()) << namesIn(out_)[0];
    } else {
        EXPECT_TRUE(failureLines().empty());
        EXPECT_EQ(readFile(out_ + "/Clip.flv"), body);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Checks, DownloadCheckTest,
    ::testing::Values(
        CheckCase{.name = "RealClip", .body = "", .failure = ""},
        CheckCase{.name = "ErrorPageAsVideo", .body = "<html><body>Sorry</body></html>",
                  .failure = "file damaged: Invalid data found when processing input"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ResumeRunnerTest, TheEndOfABatchSweepsOldPartialFilesOfNoEntry) {
    const std::string old = out_ + "/Gone.part-aaaaaa.flv";
    const std::string young = out_ + "/Recent.part-bbbbbb.flv";
    for (const std::string& path : {old, young})
        std::ofstream(path) << "half";
    // Both the access and the modification time are set to eight days back; `young` keeps the
    // current time.
    const timespec eightDaysAgo[2] = {{std::time(nullptr) - 8 * 24 * 3600, 0}, {std::time(nullptr) - 8 * 24 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), eightDaysAgo, 0), 0);

    ScriptedHttpServer server;
    server.AddConnection().Respond(okResponse("the video"));
    auto runner = makeRunner({kFirst}, JobMode::Download, {{kFirst, watchPage("Clip", server.url("/s.flv"))}});
    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);
    // Only the old partial is swept. The recent one stays, and the batch's own entry still
    // arrives.
    EXPECT_FALSE(exists(old));
    EXPECT_TRUE(exists(young));
    EXPECT_TRUE(exists(out_ + "/Clip.flv"));
}

} // namespace
} // namespace clipvane::test
