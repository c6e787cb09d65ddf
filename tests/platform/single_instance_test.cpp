// The single-instance socket inside one process: a listener, clients that
// bring it forward, a stale socket file, and messages that must be ignored.
#include "platform/single_instance.h"
#include "support/pump.h"

#include <QEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace clipvane {
namespace {

using test::PumpUntil;

// Records the type number of each user-range event it receives and accepts that event; every other
// event takes the normal QObject path.
class Recorder final : public QObject {
public:
    std::vector<int> messages;

protected:
    bool event(QEvent* e) override {
        if (e->type() >= QEvent::User) {
            messages.push_back(static_cast<int>(e->type()));
            return true;
        }
        return QObject::event(e);
    }
};

// Opens a bare connection that speaks no protocol, so a test can send arbitrary bytes. Returns -1,
// with the socket closed, when the connection fails.
int RawConnect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long for sun_path and always ends it with a NUL.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The socket path lies inside a temporary folder that is deleted with the fixture; nothing
        // exists at this path yet.
        path_ = dir_.filePath("instance").toStdString();
    }
    QTemporaryDir dir_;
    std::string path_;
};

// With no socket file at the path, the send finds no instance.
TEST_F(SingleInstanceTest, NobodyListensMeansNoInstance) { EXPECT_FALSE(SendToRunningInstance(path_)); }

TEST_F(SingleInstanceTest, SecondStartBringsTheFirstForward) {
    Recorder window;
    SingleInstance first;
    first.SetReceiver(&window);
    ASSERT_EQ(first.Listen(path_), SingleInstance::ListenResult::Listening);
    EXPECT_TRUE(SendToRunningInstance(path_));
    // The message arrives as an event, so it is seen only once the event loop is pumped.
    ASSERT_TRUE(PumpUntil([&] { return !window.messages.empty(); }));
    EXPECT_EQ(window.messages, std::vector<int>{WM_BRING_FORWARD});

    // A third start works the same way.
    EXPECT_TRUE(SendToRunningInstance(path_));
    // The listener keeps serving after its first client, so a second message arrives.
    ASSERT_TRUE(PumpUntil([&] { return window.messages.size() == 2; }));
}

TEST_F(SingleInstanceTest, ListeningAgainOnALiveNameReportsTheOtherInstance) {
    Recorder window;
    SingleInstance first;
    first.SetReceiver(&window);
    ASSERT_EQ(first.Listen(path_), SingleInstance::ListenResult::Listening);
    SingleInstance second;
    // A second Listen on a live name does not take it over. It reports the other instance and
    // brings that instance forward, as the message at the first receiver shows.
    EXPECT_EQ(second.Listen(path_), SingleInstance::ListenResult::OtherInstance);
    ASSERT_TRUE(PumpUntil([&] { return !window.messages.empty(); }));
    EXPECT_EQ(window.messages.front(), WM_BRING_FORWARD);
}

TEST_F(SingleInstanceTest, StaleSocketOfACrashedInstanceDoesNotBlock) {
    // A bound socket whose owner is gone: the file stays, nobody accepts.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        // bind creates the socket file; closing it without listen leaves a file that refuses
        // connections.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    // A refused connection means there is no instance, and Listen must then take the name over
    // despite the leftover file.
    EXPECT_FALSE(SendToRunningInstance(path_));

    Recorder window;
    SingleInstance next;
    next.SetReceiver(&window);
    ASSERT_EQ(next.Listen(path_), SingleInstance::ListenResult::Listening);
    EXPECT_TRUE(SendToRunningInstance(path_));
    ASSERT_TRUE(PumpUntil([&] { return !window.messages.empty(); }));
}

TEST_F(SingleInstanceTest, ARegularFileInThePlaceIsNotTakenForAnInstance) {
    FILE* f = std::fopen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A regular file cannot be connected to, so it is not taken for an instance.
    EXPECT_FALSE(SendToRunningInstance(path_));
}

struct NoiseCase {
    const char* name;
    std::string bytes;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const NoiseCase& row, std::ostream* os) { *os << row.name; }

// Combines the temporary-folder fixture with a row parameter.
class SingleInstanceNoise : public SingleInstanceTest, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(SingleInstanceNoise, OnlyTheBringForwardNumberIsPosted) {
    Recorder window;
    SingleInstance first;
    first.SetReceiver(&window);
    ASSERT_EQ(first.Listen(path_), SingleInstance::ListenResult::Listening);
    const int fd = RawConnect(path_);
    ASSERT_GE(fd, 0);
    // Every row must post nothing within the limit of 300 passed below, and the listener must
    // still answer a proper send afterwards, which shows the noise did not stall it. This includes
    // an unterminated number and 100000 digits.
    const std::string& bytes = GetParam().bytes;
    if (!bytes.empty()) // the listener may hang up half-way: no SIGPIPE, no check
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
    // Noise must post nothing: give the listener the time to read it all.
    EXPECT_FALSE(PumpUntil([&] { return !window.messages.empty(); }, 300));
    // The listener still serves a proper request afterwards.
    EXPECT_TRUE(SendToRunningInstance(path_));
    ASSERT_TRUE(PumpUntil([&] { return !window.messages.empty(); }));
    EXPECT_EQ(window.messages, std::vector<int>{WM_BRING_FORWARD});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Noise, SingleInstanceNoise,
    ::testing::Values(
        NoiseCase{.name = "Nothing", .bytes = ""},
        NoiseCase{.name = "OtherMessage", .bytes = "5637\n"},
        NoiseCase{.name = "Text", .bytes = "hello\n"},
        NoiseCase{.name = "Long", .bytes = std::string(100000, '5')},
        NoiseCase{.name = "NumberWithoutEnd", .bytes = "56"},
        NoiseCase{.name = "Binary", .bytes = std::string("\0\xff\x16\x04", 4)}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(SingleInstancePath, DependsOnNameUserAndDisplayAndFitsASocket) {
    // Equal names give equal paths and different names give different ones. The path must also
    // leave room for the final NUL within sun_path.
    const std::string a = SingleInstanceSocketPath("Clipvane Made by Quorvane Software");
    const std::string b = SingleInstanceSocketPath("Another program");
    EXPECT_NE(a, b);
    EXPECT_LT(a.size(), sizeof(sockaddr_un::sun_path));
    // DISPLAY is changed below, so its old value is kept and put back afterwards, or the variable
    // is removed if it was unset.
    const char* oldDisplay = std::getenv("DISPLAY");
    const std::string keep = oldDisplay ? oldDisplay : "";
    ::setenv("DISPLAY", ":97", 1);
    const std::string c = SingleInstanceSocketPath("Clipvane Made by Quorvane Software");
    ::setenv("DISPLAY", ":98", 1);
    const std::string d = SingleInstanceSocketPath("Clipvane Made by Quorvane Software");
    if (oldDisplay)
        ::setenv("DISPLAY", keep.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    EXPECT_NE(c, d);
    // Computed again after DISPLAY is restored, the first path comes back unchanged.
    EXPECT_EQ(SingleInstanceSocketPath("Clipvane Made by Quorvane Software"), a);
}

TEST(SingleInstancePath, LivesInTheRuntimeFolderWhenSet) {
    QTemporaryDir dir;
    // XDG_RUNTIME_DIR is saved and restored the same way.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().toStdString().c_str(), 1);
    const std::string path = SingleInstanceSocketPath("Clipvane Made by Quorvane Software");
    if (old)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    // rfind from position 0 can match only at the start, so this checks that the path begins with
    // the runtime folder followed by a slash.
    EXPECT_EQ(path.rfind(dir.path().toStdString() + "/", 0), 0u) << path;
}

} // namespace
} // namespace clipvane
