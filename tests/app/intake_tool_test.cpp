// clipvane-tool extract-urls, run as a real process.
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// exitCode stays -1 when the tool fails to start, runs past the time limit, or does not exit
// normally.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Writes the input to the tool's standard input and closes it so the tool sees the end; a run
// longer than 30 seconds is killed and reported as -1.
ToolRun runTool(const QStringList& args, const std::string& input) {
    QProcess p;
    p.start(QStringLiteral(CLIPVANE_BIN_DIR "/clipvane-tool"), args);
    ToolRun run;
    if (!p.waitForStarted(10000))
        return run;
    p.write(input.data(), static_cast<qint64>(input.size()));
    // Without closing the write channel the tool could keep waiting for input until the 30 second
    // limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput().toStdString();
    run.err = p.readAllStandardError().toStdString();
    return run;
}

// v=b matches the listed v=B and v=A repeats v=a, both ignoring case, so neither is printed; the
// line with blanks and no www is a different address and is printed untrimmed.
TEST(ExtractUrlsToolTest, PrintsNewEntriesAgainstTheListFile) {
    QTemporaryDir dir;
    const std::string list = dir.filePath(QStringLiteral("list.txt")).toStdString();
    std::ofstream(list, std::ios::binary) << "http://www.youtube.com/watch?v=B\r\n\nC:\\clips\\a.flv\n";
    const std::string clip = std::string("http://www.youtube.com/watch?v=a\r\n") +
                             "http://WWW.youtube.com/watch?v=b\n" + "no video\n  http://youtube.com/watch?v=a \n" +
                             "http://www.youtube.com/watch?v=A";
    const ToolRun run = runTool({QStringLiteral("extract-urls"), QString::fromStdString(list)}, clip);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "http://www.youtube.com/watch?v=a\n  http://youtube.com/watch?v=a \n");
}

TEST(ExtractUrlsToolTest, WithoutListFileAndWithBinaryInput) {
    // A line with a NUL byte is no address; the binary line is none either.
    std::string clip = std::string("http://youtube.com/watch\0x\n\xff\xfe\n", 30) + "http://youtube.com/watch?v=ok\n";
    const ToolRun run = runTool({QStringLiteral("extract-urls")}, clip);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "http://youtube.com/watch?v=ok\n");
}

// A missing list file exits with 1, naming the path on standard error and printing nothing; an
// extra argument exits with 2 and the usage text.
TEST(ExtractUrlsToolTest, MissingListFileAndWrongUsageFail) {
    const ToolRun missing = runTool({QStringLiteral("extract-urls"), QStringLiteral("/nonexistent/list.txt")}, "");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("/nonexistent/list.txt"), std::string::npos);
    EXPECT_TRUE(missing.out.empty());
    const ToolRun usage = runTool({QStringLiteral("extract-urls"), QStringLiteral("a"), QStringLiteral("b")}, "");
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("usage: clipvane-tool extract-urls"), std::string::npos);
}

} // namespace
