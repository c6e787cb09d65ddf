// Copying addresses on a real X display (Xvfb, with xclip as the other
// program) fills the job list of a running main window. Skips when Xvfb or
// xclip is not installed.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::string watch(const std::string& id) { return "http://www.youtube.com/watch?v=" + id; }

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        xclip_ = QStandardPaths::findExecutable(QStringLiteral("xclip"));
        if (xvfb_.isEmpty() || xclip_.isEmpty())
            GTEST_SKIP() << "Xvfb or xclip is not installed";

        // Xvfb picks a free display itself and writes its number to us.
        server_.start(xvfb_, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("800x600x24")});
        ASSERT_TRUE(server_.waitForStarted(10000));
        std::string number;
        while (number.find('\n') == std::string::npos && server_.waitForReadyRead(15000))
            number += server_.readAllStandardOutput().toStdString();
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb gave no display number";
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromStdString(number).trimmed());
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env_.remove(QStringLiteral("XDG_SESSION_TYPE"));
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }

    void TearDown() override {
        if (probe_.state() != QProcess::NotRunning) {
            probe_.write("quit\n");
            if (!probe_.waitForFinished(5000)) {
                probe_.kill();
                probe_.waitForFinished();
            }
        }
        // Every xclip still serving a selection ends with its display.
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(5000)) {
                server_.kill();
                server_.waitForFinished();
            }
        }
    }

    // Makes xclip the owner of `selection` with `text`. xclip stays in the
    // background serving it until another program takes the selection.
    void copy(const std::string& text, const char* selection = "clipboard") {
        QProcess xclip;
        xclip.setProcessEnvironment(env_);
        xclip.setStandardOutputFile(QProcess::nullDevice());
        xclip.setStandardErrorFile(QProcess::nullDevice());
        xclip.start(xclip_, {QStringLiteral("-selection"), QString::fromLatin1(selection), QStringLiteral("-i")});
        ASSERT_TRUE(xclip.waitForStarted(10000));
        xclip.write(text.data(), static_cast<qint64>(text.size()));
        xclip.closeWriteChannel();
        ASSERT_TRUE(xclip.waitForFinished(10000));
        // xclip's foreground process ends before its background half takes
        // the selection; copies must not overtake each other.
        std::string held;
        for (int tries = 0; tries < 200 && held != text; ++tries) {
            if (tries > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            held = paste(selection);
        }
        ASSERT_EQ(held, text) << "xclip never took the " << selection << " selection";
    }

    // What `selection` holds now, read by xclip.
    std::string paste(const char* selection) {
        QProcess xclip;
        xclip.setProcessEnvironment(env_);
        xclip.setStandardErrorFile(QProcess::nullDevice());
        xclip.start(xclip_, {QStringLiteral("-selection"), QString::fromLatin1(selection), QStringLiteral("-o")});
        if (!xclip.waitForStarted(10000) || !xclip.waitForFinished(10000))
            return {};
        return xclip.readAllStandardOutput().toStdString();
    }

    void startProbe(const QString& settingsFolder) {
        probe_.setProcessEnvironment(env_);
        probe_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe_.start(QStringLiteral(CLIPVANE_BIN_DIR "/intake_x11_probe"), {settingsFolder});
        ASSERT_TRUE(probe_.waitForStarted(10000));
        ASSERT_EQ(readLine(), "ready");
    }

    std::string readLine() {
        while (!probe_.canReadLine())
            if (!probe_.waitForReadyRead(15000))
                return "<no answer>";
        return probe_.readLine().trimmed().toStdString();
    }

    Lines list() {
        probe_.write("list\n");
        Lines entries;
        for (std::string line = readLine(); line != "end"; line = readLine()) {
            if (line.rfind("entry:", 0) != 0) {
                ADD_FAILURE() << "unexpected answer " << line;
                break;
            }
            entries.push_back(line.substr(6));
        }
        return entries;
    }

    // The list once it holds `count` entries, or as it stands when that never happens.
    Lines listOnce(std::size_t count) {
        Lines entries = list();
        for (int tries = 0; entries.size() < count && tries < 200; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            entries = list();
        }
        return entries;
    }

    QString xvfb_, xclip_;
    QProcess server_, probe_;
    QProcessEnvironment env_;
};

TEST_F(X11ClipboardTest, CopiedAddressesFillTheJobList) {
    QTemporaryDir settings;
    std::ofstream(QDir(settings.path()).filePath(QStringLiteral("settings.ini")).toStdString())
        << "[Copy]\r\nEnable=1\r\n";
    copy(watch("startup"));
    startProbe(settings.path());

    copy(watch("abc") + "\r\nnot a video\r\n" + "HTTP://WWW.YOUTUBE.COM/WATCH?V=ABC\r\n");
    EXPECT_EQ(listOnce(1), Lines{watch("abc")}) << "the start-up text stays out; the copy comes in once";

    // A mouse selection (the primary selection) is not the clipboard.
    copy(watch("primary"), "primary");
    copy("http://v1.lscache5.c.youtube.com/videoplayback?id=1\n" + watch("cache"));
    copy(watch("next") + "\n" + watch("ABC"));
    EXPECT_EQ(listOnce(2), (Lines{watch("abc"), watch("next")}));
}

} // namespace
