// The real program started twice: the second start hands over to the first
// and ends without a window; a crashed first instance does not block the next.
// --version and --help answer without a display, a socket or settings.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

#include <signal.h>

namespace {

class TwoStarts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(dir_.filePath("runtime")));
        QFile::setPermissions(dir_.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(QDir().mkpath(dir_.filePath("settings")));
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        env_.insert("XDG_RUNTIME_DIR", dir_.filePath("runtime"));
        env_.insert("CLIPVANE_SETTINGS_DIR", dir_.filePath("settings"));
        env_.insert("CLIPVANE_TRACE", "1");
        env_.remove("DISPLAY");
        env_.remove("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        for (QProcess* p : {&first_, &third_})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
    }

    void Start(QProcess& p, const QStringList& arguments = {}) {
        p.setProcessEnvironment(env_);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(QString(CLIPVANE_BIN_DIR) + "/clipvane", arguments);
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    // Waits (with a generous safety limit) until `p` has printed `line`.
    static bool WaitForLine(QProcess& p, QByteArray& seen, const QByteArray& line) {
        QElapsedTimer t;
        t.start();
        while (!seen.split('\n').contains(line) && t.elapsed() < 60000) {
            if (p.state() == QProcess::NotRunning)
                break;
            p.waitForReadyRead(200);
            seen += p.readAllStandardOutput();
        }
        seen += p.readAllStandardOutput();
        return seen.split('\n').contains(line);
    }

    QTemporaryDir dir_;
    QProcessEnvironment env_;
    QProcess first_, third_;
};

TEST_F(TwoStarts, SecondStartBringsTheFirstForwardAndEnds) {
    Start(first_);
    QByteArray firstOut;
    ASSERT_TRUE(WaitForLine(first_, firstOut, "ready")) << first_.readAllStandardError().toStdString();

    QProcess second;
    Start(second);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), ""); // no window, so no "ready"

    EXPECT_TRUE(WaitForLine(first_, firstOut, "WM_BRING_FORWARD"));
    EXPECT_EQ(first_.state(), QProcess::Running);
    // The second start neither read nor wrote the settings, and the first
    // writes only when it closes.
    EXPECT_TRUE(QDir(dir_.filePath("settings")).isEmpty());
}

TEST_F(TwoStarts, ACrashedInstanceDoesNotBlockTheNextStart) {
    Start(first_);
    QByteArray firstOut;
    ASSERT_TRUE(WaitForLine(first_, firstOut, "ready"));
    ::kill(static_cast<pid_t>(first_.processId()), SIGKILL);
    ASSERT_TRUE(first_.waitForFinished(10000));
    // The socket file stays behind.
    EXPECT_FALSE(
        QDir(dir_.filePath("runtime")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty());

    Start(third_);
    QByteArray thirdOut;
    EXPECT_TRUE(WaitForLine(third_, thirdOut, "ready")) << third_.readAllStandardError().toStdString();

    QProcess fourth;
    Start(fourth);
    ASSERT_TRUE(fourth.waitForFinished(30000));
    EXPECT_EQ(fourth.exitCode(), 0);
    EXPECT_TRUE(WaitForLine(third_, thirdOut, "WM_BRING_FORWARD"));
}

// Only --version and --help are read; anything else changes nothing.
TEST_F(TwoStarts, OtherArgumentsAreIgnored) {
    Start(first_, {"--no-such-option", "file.flv"});
    QByteArray firstOut;
    EXPECT_TRUE(WaitForLine(first_, firstOut, "ready")) << first_.readAllStandardError().toStdString();
}

TEST_F(TwoStarts, EachDisplayHasItsOwnInstance) {
    env_.insert("DISPLAY", ":71");
    Start(first_);
    QByteArray firstOut;
    ASSERT_TRUE(WaitForLine(first_, firstOut, "ready"));
    env_.insert("DISPLAY", ":72");
    Start(third_);
    QByteArray thirdOut;
    EXPECT_TRUE(WaitForLine(third_, thirdOut, "ready"));
}

struct InfoCase {
    const char* name;
    QStringList arguments;
    const char* output; // exact for the version, the first line for the help
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const InfoCase& row, std::ostream* os) { *os << row.name; }

class InfoOption : public ::testing::TestWithParam<InfoCase> {};

// No display and no platform override: had the program gone on to make its
// application object, it would have failed for want of a display.
TEST_P(InfoOption, AnswersWithoutDisplaySocketOrSettings) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("runtime")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("settings")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.insert("CLIPVANE_SETTINGS_DIR", dir.filePath("settings"));

    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString(CLIPVANE_BIN_DIR) + "/clipvane", GetParam().arguments);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray out = p.readAllStandardOutput();
    if (GetParam().arguments.contains("--version"))
        EXPECT_EQ(out, GetParam().output);
    else
        EXPECT_EQ(out.left(out.indexOf('\n') + 1), GetParam().output);
    const auto entries = QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
    EXPECT_TRUE(QDir(dir.filePath("runtime")).entryList(entries).isEmpty());
    EXPECT_TRUE(QDir(dir.filePath("settings")).entryList(entries).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, InfoOption,
    ::testing::Values(InfoCase{"Version", {"--version"}, "Clipvane 2.8\n"},
                      InfoCase{"Help", {"--help"}, "Usage: clipvane [--help | --version]\n"},
                      InfoCase{"AfterAnIgnoredArgument", {"--minimized", "--version"}, "Clipvane 2.8\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
