// Fault drills through `clipvane-tool download`, as a user meets them: the
// program killed in the middle of a download and started again, the file on
// the server replaced in between, and a converter that claims success but
// leaves a cut-off file. A real clip on nginx (its rate held down so that
// there is a middle to kill in), the real ffprobe.
#include "jobs/manifest/segment_resume.h"
#include "support/listen_socket.h"
#include "support/nginx_fixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace clipvane {
namespace {

// Hashes the whole file by handing the open QFile to QCryptographicHash::addData, which reads it
// to the end; the result is an empty array when the file cannot be opened or read.
QByteArray sha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

// A missing file gives -1 rather than an exception, so a poll on partial() before the part file
// exists (empty path) sees -1, below any positive threshold, and keeps waiting.
std::int64_t sizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// Writes an 8-second clip: the lavfi `pattern` source at 640x480 and 25 fps plus a sine tone, as
// mpeg4 at 1500k and AAC. At 1500 kbit/s for 8 s the video alone is about 1.5 MB, which leaves
// room for a middle at the server's rate.
bool makeClip(const std::string& path, const std::string& pattern) {
    QProcess ffmpeg;
    ffmpeg.start(
        "ffmpeg",
        {"-v",        "error", "-nostdin", "-y",
         "-f",        "lavfi", "-i",       QString::fromStdString(pattern + "=duration=8:size=640x480:rate=25"),
         "-f",        "lavfi", "-i",       "sine=duration=8",
         "-shortest", "-c:v",  "mpeg4",    "-b:v",
         "1500k",     "-c:a",  "aac",      QString::fromStdString(path)});
    // Counts as made only if ffmpeg ends within two minutes and exits with 0.
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

// Each test gets its own temporary folder, its own nginx serving one clip, and a free loopback
// port.
class ResumeEndToEnd : public ::testing::Test {
protected:
    // The clip is written before nginx starts, so the server never serves a file that is still
    // being encoded.
    void SetUp() override {
        if (!test::NginxFixture::Available())
            GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(dir_.isValid());
        out_ = dir_.path().toStdString() + "/out";
        std::filesystem::create_directories(out_);
        std::filesystem::create_directories(nginx_.Www() + "/media");
        ASSERT_TRUE(makeClip(served(), "testsrc"));
        port_ = test::UnusedLoopbackPort();
        // A slow server, so that the download has a middle.
        ASSERT_TRUE(nginx_.Start("server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + nginx_.Www() +
                                     "; location /media/ { limit_rate 400k; } }\n",
                                 {port_}))
            << nginx_.Error();
    }

    std::string served() const { return nginx_.Www() + "/media/Clip.mp4"; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/media/Clip.mp4"; }
    // Finds the tool's part file by shape: the prefix "Clip.part-" and the exact length of
    // "Clip.part-xxxxxx.mp4", 20 characters. For example "Clip.part-a1b2c3.mp4" matches and
    // "Clip.part-a1.mp4" does not. The result is the first match, or an empty string when there is
    // none.
    std::string partial() const {
        for (const auto& entry : std::filesystem::directory_iterator(out_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Clip.part-", 0) == 0 && name.size() == std::string("Clip.part-xxxxxx.mp4").size())
                return entry.path().string();
        }
        return {};
    }

    void prepare(QProcess& tool, const std::string& path = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("http_proxy");
        environment.remove("HTTP_PROXY");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_DATA_HOME", dir_.path() + "/data");
        if (!path.empty())
            environment.insert("PATH", QString::fromStdString(path) + ":" + environment.value("PATH"));
        tool.setProcessEnvironment(environment);
        // The tool and its companion in a group of their own, so that a kill
        // takes both, as a kill of the program would.
        tool.setChildProcessModifier([] { ::setpgid(0, 0); });
    }

    // Runs the tool until the partial file holds at least `bytes`, then
    // kills it and everything it started with SIGKILL.
    void killWhenPartialHolds(std::int64_t bytes) {
        QProcess tool;
        prepare(tool);
        tool.start(QStringLiteral(CLIPVANE_BIN_DIR "/clipvane-tool"),
                   {"download", QString::fromStdString(out_), QString::fromStdString(address())});
        ASSERT_TRUE(tool.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        // Polls every 20 ms and stops at the first of three events: the part file reaches `bytes`,
        // a minute passes, or the tool exits on its own.
        while (sizeOf(partial()) < bytes && waited.elapsed() < 60000 && tool.state() == QProcess::Running)
            QThread::msleep(20);
        // If the tool has already ended, there is no middle left to kill in, so the test stops
        // here.
        ASSERT_EQ(tool.state(), QProcess::Running) << "the download ended before the kill";
        ASSERT_GE(sizeOf(partial()), bytes);
        ::kill(-static_cast<pid_t>(tool.processId()), SIGKILL);
        // Waits for the killed process, so the next run does not start while it still holds files.
        tool.waitForFinished();
    }

    struct Run {
        // Stays -1 when the run had to be killed for taking too long.
        int exitCode = -1;
        std::string output;
    };
    Run runTool(const std::vector<std::string>& args, const std::string& path = {}) {
        QProcess tool;
        prepare(tool, path);
        QStringList list;
        for (const std::string& a : args)
            list << QString::fromStdString(a);
        tool.start(QStringLiteral(CLIPVANE_BIN_DIR "/clipvane-tool"), list);
        Run run;
        // Three minutes at most. A hung tool is killed and reported as a failure instead of
        // blocking the suite.
        if (!tool.waitForFinished(180000)) {
            tool.kill();
            tool.waitForFinished();
            ADD_FAILURE() << "clipvane-tool download did not end";
            return run;
        }
        run.exitCode = tool.exitCode();
        // Standard output and standard error are joined, so a message is found whichever stream
        // carries it.
        run.output = tool.readAllStandardOutput().toStdString() + tool.readAllStandardError().toStdString();
        return run;
    }

    // Declared before nginx_, so nginx_ is destroyed first and the server stops before the folder
    // goes.
    QTemporaryDir dir_;
    std::string out_;
    test::NginxFixture nginx_;
    int port_ = 0;
};

TEST_F(ResumeEndToEnd, AKilledDownloadIsTakenUpAndEndsByteForByteTheSame) {
    const std::int64_t whole = sizeOf(served());
    // A clip over 400000 bytes makes a third of it a real middle at 400k a second.
    ASSERT_GT(whole, 400000) << "the clip is too small for a middle";
    killWhenPartialHolds(whole / 3);
    const std::int64_t kept = sizeOf(partial());
    // The kill must have left a part file smaller than the whole; otherwise there is nothing to
    // resume.
    ASSERT_LT(kept, whole);

    const Run second = runTool({"download", out_, address()});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(sha256(out_ + "/Clip.mp4"), sha256(served()));
    EXPECT_TRUE(partial().empty()) << "the partial file took the final name";
    const std::vector<std::string> log = nginx_.SettledAccessLog();
    // One request per run: the killed first run and the resumed second.
    ASSERT_EQ(log.size(), 2u);
    // The log line's last four characters are a space and the status. A 206 means the server
    // answered a range request with part of the file.
    EXPECT_EQ(log[1].substr(log[1].size() - 4), " 206") << "the second run asked for the rest only: " << log[1];
}

TEST_F(ResumeEndToEnd, AFileReplacedOnTheServerComesWholeAndNew) {
    killWhenPartialHolds(sizeOf(served()) / 3);
    ASSERT_FALSE(partial().empty());
    // Another clip under the same name: another entity tag.
    ASSERT_TRUE(makeClip(nginx_.Www() + "/media/next.mp4", "smptebars"));
    std::filesystem::rename(nginx_.Www() + "/media/next.mp4", served());

    const Run second = runTool({"download", out_, address()});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(sha256(out_ + "/Clip.mp4"), sha256(served()));
    const std::vector<std::string> log = nginx_.SettledAccessLog();
    ASSERT_EQ(log.size(), 2u);
    // A 200 means the whole new file was fetched, not a range stitched onto the old part.
    EXPECT_EQ(log[1].substr(log[1].size() - 4), " 200") << log[1];
}

TEST_F(ResumeEndToEnd, AConverterThatLeavesACutFileIsCaught) {
    // An ffmpeg that says it succeeded but wrote only the start of its input.
    const std::string bin = dir_.path().toStdString() + "/bin";
    std::filesystem::create_directories(bin);
    {
        // The loop takes the argument after -i as the input and the last argument as the output,
        // removes any "file:" prefix, and copies just the first 3000 bytes.
        std::ofstream script(bin + "/ffmpeg");
        script << "#!/bin/sh\n"
                  "in=; prev=; last=\n"
                  "for a in \"$@\"; do [ \"$prev\" = -i ] && in=$a; prev=$a; last=$a; done\n"
                  "head -c 3000 \"${in#file:}\" > \"${last#file:}\"\n"
                  "exit 0\n";
    }
    // Sets the owner's read, write and execute bits so that the shell can run the script.
    std::filesystem::permissions(bin + "/ffmpeg", std::filesystem::perms::owner_all);

    // Mode 1 is DownloadAndConvert by the choice numbers. `bin` goes first in PATH, so the tool
    // finds the cut-off script instead of the real ffmpeg.
    const Run run = runTool({"download", "--mode", "1", "--preset", "7", out_, address()}, bin);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Unable convert " + out_ + "/Clip.mp4 (file damaged: "), std::string::npos) << run.output;
    EXPECT_EQ(sha256(out_ + "/Clip.mp4"), sha256(served())) << "the download itself is whole";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out_))
        names.push_back(entry.path().filename().string());
    // The output folder holds only the downloaded file: no converted output and no part.
    EXPECT_EQ(names, std::vector<std::string>{"Clip.mp4"}) << "no converted file under its final name, nor a part";
}

// The same drill with an HLS playlist: the track file and its record stay
// through the kill, and the second run fetches only the segments after the
// ones recorded.
class SegmentedResumeEndToEnd : public ResumeEndToEnd {
protected:
    // Set by SetUp, which counts files s0.ts, s1.ts and so on until the first one that is missing.
    int segments_ = 0; // as ffmpeg cut them

    // Repeats the base SetUp step by step, but serves an HLS playlist instead of a single clip.
    void SetUp() override {
        if (!test::NginxFixture::Available())
            GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(dir_.isValid());
        out_ = dir_.path().toStdString() + "/out";
        std::filesystem::create_directories(out_);
        std::filesystem::create_directories(nginx_.Www() + "/hls");
        QProcess ffmpeg;
        // A key frame every 12 frames at 24 fps lands every 0.5 s, matching -hls_time 0.5, so the
        // 8 seconds are cut into about 16 segments.
        ffmpeg.start("ffmpeg", {"-v",
                                "error",
                                "-nostdin",
                                "-f",
                                "lavfi",
                                "-i",
                                "testsrc=duration=8:size=640x480:rate=24",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=duration=8",
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-b:v",
                                "1500k",
                                "-g",
                                "12",
                                "-c:a",
                                "aac",
                                "-f",
                                "hls",
                                "-hls_time",
                                "0.5",
                                "-hls_playlist_type",
                                "vod",
                                "-hls_segment_filename",
                                QString::fromStdString(nginx_.Www() + "/hls/s%d.ts"),
                                QString::fromStdString(nginx_.Www() + "/hls/show.m3u8")});
        ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0);
        while (std::filesystem::exists(nginx_.Www() + "/hls/s" + std::to_string(segments_) + ".ts"))
            ++segments_;
        // At least 10 segments, so a kill after 4 recorded parts still leaves some to fetch.
        ASSERT_GE(segments_, 10);
        port_ = test::UnusedLoopbackPort();
        // Slow segments, so that the download has a middle.
        ASSERT_TRUE(nginx_.Start("server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + nginx_.Www() +
                                     "; location /hls/ { limit_rate 60k; } }\n",
                                 {port_}))
            << nginx_.Error();
    }

    std::string playlist() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hls/show.m3u8"; }
    // The record is looked up by the final file's path and the playlist address, the same pair the
    // tool is given. The poll treats an empty result as no progress yet.
    std::optional<SegmentRecord> record() const {
        return LoadSegmentRecord(SegmentRecordPath(out_ + "/show.mp4", playlist()));
    }

    // The segments (by number) asked for in the access log lines from `from` on.
    static std::multiset<int> segmentsAsked(const std::vector<std::string>& log, std::size_t from) {
        std::multiset<int> asked;
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::size_t at = log[i].find("GET /hls/s");
            if (at != std::string::npos && std::isdigit(static_cast<unsigned char>(log[i][at + 10])))
                asked.insert(std::atoi(log[i].c_str() + at + 10));
        }
        return asked;
    }
};

TEST_F(SegmentedResumeEndToEnd, AKilledDownloadGoesOnWithTheMissingSegmentsAndEndsTheSame) {
    // The file an uninterrupted run gives, in a folder of its own.
    const std::string whole = dir_.path().toStdString() + "/whole";
    std::filesystem::create_directories(whole);
    // A run without a kill, which gives the bytes the resumed run must match.
    const Run reference = runTool({"download", whole, playlist()});
    ASSERT_EQ(reference.exitCode, 0) << reference.output;

    QProcess tool;
    prepare(tool);
    tool.start(QStringLiteral(CLIPVANE_BIN_DIR "/clipvane-tool"),
               {"download", QString::fromStdString(out_), QString::fromStdString(playlist())});
    ASSERT_TRUE(tool.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    // Polls every 10 ms until the record counts at least 4 parts, a minute passes, or the tool
    // exits.
    while ((!record() || record()->parts < 4) && waited.elapsed() < 60000 && tool.state() == QProcess::Running)
        QThread::msleep(10);
    ASSERT_EQ(tool.state(), QProcess::Running) << "the download ended before the kill";
    ::kill(-static_cast<pid_t>(tool.processId()), SIGKILL);
    tool.waitForFinished();
    const std::optional<SegmentRecord> kept = record();
    ASSERT_TRUE(kept);
    // Fewer parts recorded than there are segments, so the second run still has work to do.
    ASSERT_LT(kept->parts, static_cast<std::uint64_t>(segments_));
    EXPECT_FALSE(std::filesystem::exists(out_ + "/show.mp4"));
    // Log lines up to here belong to the killed run; segmentsAsked reads only the lines after
    // them.
    const std::size_t logBefore = nginx_.SettledAccessLog().size();

    const Run second = runTool({"download", out_, playlist()});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(sha256(out_ + "/show.mp4"), sha256(whole + "/show.mp4"));
    std::multiset<int> missing;
    // The segments the second run should fetch: from the first one not recorded up to the last.
    // For example, 5 parts kept out of 16 gives 5 through 15.
    for (int i = static_cast<int>(kept->parts); i < segments_; ++i)
        missing.insert(i);
    const std::vector<std::string> log = nginx_.SettledAccessLog();
    std::string lines;
    for (std::size_t i = 0; i < log.size(); ++i)
        lines += (i == logBefore ? "--- second run\n" : "") + log[i] + "\n";
    EXPECT_EQ(segmentsAsked(log, logBefore), missing) << "only what was missing, once each:\n" << lines;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out_))
        names.push_back(entry.path().filename().string());
    // After a successful run, the track file and its record are removed and only the final file is
    // left.
    EXPECT_EQ(names, std::vector<std::string>{"show.mp4"}) << "the track file and its record are gone";
}

} // namespace
} // namespace clipvane
