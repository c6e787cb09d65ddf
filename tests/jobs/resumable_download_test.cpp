// A stream taken up where it stopped: what is asked for, what each answer
// does to the partial file, and the tries after a dropped connection, against
// scripted servers and nginx on loopback.
#include "jobs/resumable_download.h"

#include "common/partial_file.h"
#include "net/http/http_cli.h"
#include "support/cutting_relay.h"
#include "support/loopback_server.h"
#include "support/nginx_fixture.h"
#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace clipvane {
namespace {

using test::ScriptedHttpServer;

// The letter at each index is computed from the index. A shifted, dropped or doubled byte
// therefore changes the content. For example, index 0 is 'a' and index 1 is 'h'. The i / 251 term
// moves the 26-letter cycle every 251 bytes.
std::string Body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

// Builds a raw HTTP/1.1 response whose Content-Length matches the body. Each header in `extra`
// must end in \r\n. For example, Answer("200 OK", "abc") gives "HTTP/1.1 200 OK\r\nContent-Length:
// 3\r\n\r\nabc".
std::string Answer(const std::string& status, const std::string& body, const std::string& extra = {}) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Reads the whole file as bytes. A file that was never created reads as an empty string, which the
// failure rows rely on.
std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ResumableDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The 10 ms pause replaces the standard retry pauses so that retries run fast. The
        // callbacks record each retry as "count: reason" and each body start as an (offset, total)
        // pair.
        client_.Timeout = 5;
        download_.pauseForRetry = [](int) { return 10; };
        download_.onRetry = [this](int retry, const std::string& reason, int) {
            retries_.push_back(std::to_string(retry) + ": " + reason);
        };
        download_.onBodyBegin = [this](std::int64_t offset, std::int64_t total) { bodies_.push_back({offset, total}); };
    }
    // Each test has its own QTemporaryDir, so the partial file starts out absent.
    std::string Partial() const { return dir_.path().toStdString() + "/Clip.part-abcdef.mp4"; }
    // Seeds a partial file and a resume record that holds only an entity tag. The length is left
    // unknown as -1. The next Run then resumes from the size of `bytes`.
    void Keep(const std::string& bytes, const std::string& etag) {
        std::ofstream(Partial(), std::ios::binary) << bytes;
        std::string error;
        ASSERT_TRUE(
            SaveResumeRecord(Partial(), ResumeRecord{.entityTag = etag, .lastModified = "", .totalLength = -1}, error));
    }
    // Every Run shares one client and one ResumableDownload. This lets a case run the same
    // download several times.
    ResumableDownload::Outcome Run(const std::string& url) {
        client_.URL = url;
        return download_.Run(Partial());
    }

    QTemporaryDir dir_;
    THttpCli client_;
    // Declared after client_, so client_ is already constructed when its reference is passed here.
    ResumableDownload download_{client_};
    std::vector<std::string> retries_;
    std::vector<std::pair<std::int64_t, std::int64_t>> bodies_;
};

TEST_F(ResumableDownloadTest, AFreshDownloadKeepsTheValidatorForLater) {
    ScriptedHttpServer server;
    const std::string body = Body(5000);
    server.AddConnection().Respond(Answer("200 OK", body, "ETag: \"v1\"\r\n"));
    const auto outcome = Run(server.url("/clip.mp4"));
    EXPECT_EQ(outcome.end, ResumableDownload::End::Done) << outcome.reason;
    EXPECT_EQ(Content(Partial()), body);
    EXPECT_EQ(outcome.size, 5000);
    EXPECT_EQ(outcome.total, 5000);
    const auto record = LoadResumeRecord(Partial());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->entityTag, "\"v1\"");
    ASSERT_EQ(server.Requests().size(), 1u);
    // With no partial file there is nothing to resume, so the first request must carry no Range
    // header.
    EXPECT_EQ(server.Requests()[0].find("Range:"), std::string::npos);
}

TEST_F(ResumableDownloadTest, AsksOnlyForTheRestAndAppendsIt) {
    const std::string body = Body(5000);
    Keep(body.substr(0, 1200), "\"v1\"");
    ScriptedHttpServer server;
    server.AddConnection().Respond(
        Answer("206 Partial Content", body.substr(1200), "Content-Range: bytes 1200-4999/5000\r\nETag: \"v1\"\r\n"));
    const auto outcome = Run(server.url("/clip.mp4"));
    EXPECT_EQ(outcome.end, ResumableDownload::End::Done) << outcome.reason;
    EXPECT_EQ(Content(Partial()), body);
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    // The resume starts at the kept size, 1200, and If-Range carries the saved tag. A server that
    // no longer has that version can then answer with the whole file.
    EXPECT_NE(request.find("\r\nRange: bytes=1200-\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nIf-Range: \"v1\"\r\n"), std::string::npos) << request;
    ASSERT_EQ(bodies_.size(), 1u);
    EXPECT_EQ(bodies_[0], std::make_pair(std::int64_t{1200}, std::int64_t{5000}))
        << "progress starts from the kept size";
}

// `requests` is the number of connections the download is expected to use. Two means the first
// answer is discarded and the whole file is fetched again.
struct AnswerCase {
    const char* name;
    const char* status;
    const char* extra;
    bool bodyIsWhole;     // the answer carries the whole new file
    const char* expected; // "new", "old" (the kept bytes were the whole file)
    int requests;
};

class ResumeAnswerTest : public ResumableDownloadTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ResumeAnswerTest, EachAnswerLeavesAWholeFile) {
    const AnswerCase& c = GetParam();
    const std::string kept = Body(3000);
    const std::string fresh = std::string(4000, 'N');
    Keep(kept.substr(0, 1000), "\"old\"");
    ScriptedHttpServer server;
    // An answer that is not whole has an empty body and Content-Length 0.
    server.AddConnection().Respond(Answer(c.status, c.bodyIsWhole ? fresh : std::string(), c.extra));
    // A retry without a range, where the first answer cannot be used.
    server.AddConnection().Respond(Answer("200 OK", fresh, "ETag: \"new\"\r\n"));
    if (std::string(c.expected) == "old")
        Keep(kept, "\"old\"");
    const auto outcome = Run(server.url("/clip.mp4"));
    EXPECT_EQ(outcome.end, ResumableDownload::End::Done) << outcome.reason;
    EXPECT_EQ(Content(Partial()), std::string(c.expected) == "new" ? fresh : kept);
    EXPECT_EQ(static_cast<int>(server.Requests().size()), c.requests);
    if (c.requests == 2) {
        EXPECT_EQ(server.Requests()[1].find("Range:"), std::string::npos) << "asked again, whole";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Answers, ResumeAnswerTest,
    ::testing::Values(
        AnswerCase{.name = "ChangedFileComesWhole", .status = "200 OK", .extra = "ETag: \"new\"\r\n",
                   .bodyIsWhole = true, .expected = "new", .requests = 1},
        AnswerCase{.name = "ServerIgnoringRange", .status = "200 OK", .extra = "",
                   .bodyIsWhole = true, .expected = "new", .requests = 1},
        AnswerCase{.name = "RangeStartingElsewhere", .status = "206 Partial Content",
                   .extra = "Content-Range: bytes 0-0/4000\r\n", .bodyIsWhole = false, .expected = "new",
                   .requests = 2},
        AnswerCase{.name = "RangeBeyondTheEndOfTheSameFile", .status = "416 Range Not Satisfiable",
                   .extra = "Content-Range: bytes */3000\r\n", .bodyIsWhole = false, .expected = "old",
                   .requests = 1},
        AnswerCase{.name = "RangeBeyondAnotherLength", .status = "416 Range Not Satisfiable",
                   .extra = "Content-Range: bytes */9\r\n", .bodyIsWhole = false, .expected = "new",
                   .requests = 2}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ResumableDownloadTest, ADroppedConnectionIsTakenUpFromTheReceivedByte) {
    const std::string body = Body(9000);
    ScriptedHttpServer server;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 9000\r\nETag: \"v1\"\r\n\r\n";
    // The header promises 9000 bytes, but only 4000 arrive before the reset. The next request must
    // therefore ask for bytes 4000 onward.
    server.AddConnection().ReadRequest().Send(head + body.substr(0, 4000)).Reset();
    // This answer also stops short, after 1000 of the 5000 bytes it promises, so the third request
    // resumes at byte 5000.
    server.AddConnection().ReadRequest().Send(
        "HTTP/1.1 206 Partial Content\r\nContent-Length: 5000\r\nContent-Range: bytes 4000-8999/9000\r\n"
        "ETag: \"v1\"\r\n\r\n" +
        body.substr(4000, 1000)); // closed short again
    server.AddConnection().Respond(
        Answer("206 Partial Content", body.substr(5000), "Content-Range: bytes 5000-8999/9000\r\nETag: \"v1\"\r\n"));
    const auto outcome = Run(server.url("/clip.mp4"));
    EXPECT_EQ(outcome.end, ResumableDownload::End::Done) << outcome.reason;
    EXPECT_EQ(Content(Partial()), body);
    EXPECT_EQ(outcome.retries, 2);
    ASSERT_EQ(server.Requests().size(), 3u);
    EXPECT_NE(server.Requests()[1].find("Range: bytes=4000-"), std::string::npos);
    EXPECT_NE(server.Requests()[2].find("Range: bytes=5000-"), std::string::npos);
    ASSERT_EQ(retries_.size(), 2u);
    // The second retry is numbered 1 again. Bytes arrived on the connection before it, and that
    // restarts the count.
    EXPECT_EQ(retries_[1], std::string("1: ") + THttpCli::kTextClosedInBody) << "new bytes begin the count again";
}

struct FailureCase {
    const char* name;
    const char* answer;
    int retries;      // tries after the first before the failure
    const char* kept; // the partial file afterwards
};

class RetryRuleTest : public ResumableDownloadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RetryRuleTest, OnlyPassingTroubleIsTriedAgain) {
    const FailureCase& c = GetParam();
    ScriptedHttpServer server;
    // One identical answer is queued for the first try and for each allowed retry, so a download
    // that keeps retrying never runs out of connections. 503 and a cut body are retried; 404 and
    // 501 end at once. Only the three bytes of the cut body are expected in the file.
    for (int i = 0; i <= ResumableDownload::kMaxRetries; ++i)
        server.AddConnection().Respond(c.answer);
    const auto outcome = Run(server.url("/clip.mp4"));
    EXPECT_EQ(outcome.end, ResumableDownload::End::Failed);
    EXPECT_EQ(outcome.retries, c.retries);
    EXPECT_EQ(static_cast<int>(server.Requests().size()), c.retries + 1);
    EXPECT_EQ(Content(Partial()), c.kept) << "what arrived stays; an error page never lands there";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Failures, RetryRuleTest,
    ::testing::Values(
        FailureCase{.name = "ServiceUnavailable", .answer = "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy",
                    .retries = 5, .kept = ""},
        FailureCase{.name = "NotImplemented", .answer = "HTTP/1.1 501 No\r\nContent-Length: 2\r\n\r\nno",
                    .retries = 0, .kept = ""},
        FailureCase{.name = "NotFound", .answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
                    .retries = 0, .kept = ""},
        FailureCase{.name = "CutBody", .answer = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
                    .retries = 5, .kept = "abc"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ResumableDownloadTest, StopEndsThePauseAtOnce) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n");
    download_.pauseForRetry = [](int) { return 60000; };
    // Stop is scheduled 50 ms into a 60-second pause through the Qt timer. Run must therefore keep
    // serving events while it waits, and end as Stopped without a second request.
    download_.onRetry = [this](int, const std::string&, int) { QTimer::singleShot(50, [this] { download_.Stop(); }); };
    const auto outcome = Run(server.url("/clip.mp4"));
    EXPECT_EQ(outcome.end, ResumableDownload::End::Stopped);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ResumableDownloadTest, StandardPausesDouble) {
    // The pause doubles from 1000 ms: retry n waits 1000 * 2^(n-1), so retry 3 waits 4000 ms and
    // retry 5 waits 16000 ms.
    EXPECT_EQ(ResumableDownload::RetryPauseMs(1), 1000);
    EXPECT_EQ(ResumableDownload::RetryPauseMs(3), 4000);
    EXPECT_EQ(ResumableDownload::RetryPauseMs(5), 16000);
}

TEST_F(ResumableDownloadTest, NginxAnswersTheRangeAndAChangedFileComesWhole) {
    // Skipped rather than failed when nginx is not installed.
    if (!test::NginxFixture::Available())
        GTEST_SKIP() << "nginx is not installed";
    test::NginxFixture nginx;
    const int port = test::LoopbackServer::UnusedPort();
    ASSERT_TRUE(
        nginx.Start("server { listen 127.0.0.1:" + std::to_string(port) + "; root " + nginx.Www() + "; }", {port}))
        << nginx.Error();
    const std::string body = Body(300000);
    std::ofstream(nginx.Www() + "/clip.mp4", std::ios::binary) << body;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/clip.mp4";

    auto first = Run(url);
    ASSERT_EQ(first.end, ResumableDownload::End::Done) << first.reason;
    // Cutting the finished file back to 100000 bytes makes the second run resume, which nginx logs
    // as 206.
    ASSERT_TRUE(::truncate(Partial().c_str(), 100000) == 0);
    auto second = Run(url);
    ASSERT_EQ(second.end, ResumableDownload::End::Done) << second.reason;
    EXPECT_EQ(Content(Partial()), body);

    ASSERT_TRUE(::truncate(Partial().c_str(), 100000) == 0);
    const std::string replaced = std::string(250000, 'R');
    // The served file is replaced with different content and a different length. Its validator no
    // longer matches, so nginx sends the whole new file with 200.
    std::ofstream(nginx.Www() + "/clip.mp4", std::ios::binary | std::ios::trunc) << replaced;
    auto third = Run(url);
    ASSERT_EQ(third.end, ResumableDownload::End::Done) << third.reason;
    EXPECT_EQ(Content(Partial()), replaced);

    const auto log = nginx.SettledAccessLog();
    // Exactly three log lines mean each run made exactly one request.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].substr(log[1].size() - 4), " 206") << log[1];
    EXPECT_EQ(log[2].substr(log[2].size() - 4), " 200") << log[2];
}

QByteArray Sha256Of(const std::string& path) {
    QFile file(QString::fromStdString(path));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Returns an empty array when the file cannot be opened or read.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

// 256 MiB through a route that breaks after every 32 MiB: the download goes
// on by itself from the received byte and ends byte for byte the same.
TEST_F(ResumableDownloadTest, DrillAConnectionCutEvery32MiBEndsWhole) {
    if (!test::NginxFixture::Available())
        GTEST_SKIP() << "nginx is not installed";
    test::NginxFixture nginx;
    const int port = test::LoopbackServer::UnusedPort();
    ASSERT_TRUE(
        nginx.Start("server { listen 127.0.0.1:" + std::to_string(port) + "; root " + nginx.Www() + "; }", {port}))
        << nginx.Error();
    constexpr std::size_t kMiB = 1024 * 1024;
    {
        std::ofstream out(nginx.Www() + "/big.bin", std::ios::binary);
        std::string block = Body(kMiB);
        for (std::size_t i = 0; i < 256; ++i) {
            // The byte at index i becomes i, and earlier changes stay in place. Each mebibyte
            // written therefore differs from the one before it.
            block[i % kMiB] = static_cast<char>(i); // no two mebibytes alike
            out << block;
        }
    }
    // 256 MiB cut every 32 MiB gives eight stretches, so there are at least seven cuts, each
    // followed by a resume.
    test::CuttingRelay relay(static_cast<std::uint16_t>(port), 32 * kMiB);
    const auto outcome = Run(relay.url("/big.bin"));
    ASSERT_EQ(outcome.end, ResumableDownload::End::Done) << outcome.reason;
    EXPECT_EQ(outcome.size, static_cast<std::int64_t>(256 * kMiB));
    EXPECT_EQ(Sha256Of(Partial()), Sha256Of(nginx.Www() + "/big.bin"));
    EXPECT_GE(relay.Cuts(), 7);
    int ranges = 0;
    for (const std::string& line : nginx.SettledAccessLog())
        ranges += line.size() >= 4 && line.substr(line.size() - 4) == " 206";
    EXPECT_GE(ranges, 7) << "each try after a cut asks for the rest";
}

} // namespace
} // namespace clipvane
