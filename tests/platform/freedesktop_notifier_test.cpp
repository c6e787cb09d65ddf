// The desktop notification client against a fake notification service on a
// session bus of the test's own: what it sends, how the body is escaped for
// services that read markup, the "Show Files" action, and a desktop without
// any service.
#include "platform/freedesktop_notifier.h"
#include "platform/shell.h"
#include "support/pump.h"
#include "support/scripted_message_boxes.h"
#include "support/session_bus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace clipvane {
namespace {

using test::FakeNotificationService;
using test::PrivateSessionBus;
using test::PumpUntil;
using test::ScriptedMessageBoxes;

// Records the folders the shell is asked to open; answers `opens`.
class ShellRecorder {
public:
    explicit ShellRecorder(bool opens = true) {
        previous_ = InstallShellHook([this, opens](const std::string& target) {
            opened.push_back(target);
            return opens;
        });
    }
    ~ShellRecorder() { InstallShellHook(std::move(previous_)); }
    std::vector<std::string> opened;

private:
    ShellHook previous_;
};

QStringList actionsOf(const QJsonObject& notice) {
    QStringList actions;
    for (const QJsonValue& v : notice.value("actions").toArray())
        actions << v.toString();
    return actions;
}

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus_.Address().isEmpty()) << "dbus-daemon did not start"; }

    DesktopNotice notice(const std::string& folder) const {
        return {"All entries done", "2 files saved in " + folder + "\n1 entry failed", folder};
    }

    PrivateSessionBus bus_;
};

struct MarkupCase {
    const char* name;
    const char* capabilities;
    const char* body; // as the service receives it
};

class NotifierMarkupTest : public NotifierTest, public ::testing::WithParamInterface<MarkupCase> {};

TEST_P(NotifierMarkupTest, SendsTheNoticeWithItsAction) {
    FakeNotificationService service(bus_, {"--capabilities", GetParam().capabilities});
    ASSERT_TRUE(service.Ready());
    FreedesktopNotifier notifier(bus_.Connect());

    notifier.Notify(notice("/videos/Tom & Jerry <old>"));

    ASSERT_TRUE(service.WaitForNotices(1));
    const QJsonObject& sent = service.notices[0];
    EXPECT_EQ(sent.value("app").toString(), "Clipvane");
    EXPECT_EQ(sent.value("replaces").toInt(), 0) << "a new notice, never replacing another program's";
    EXPECT_EQ(sent.value("summary").toString(), "All entries done");
    EXPECT_EQ(sent.value("body").toString().toStdString(), GetParam().body);
    EXPECT_EQ(actionsOf(sent), (QStringList{"show-files", "Show Files"}));
    EXPECT_EQ(sent.value("hints").toObject().value("category").toString(), "transfer.complete");
    EXPECT_EQ(sent.value("icon").toString(), "com.quorvane.clipvane") << "the installed icon's name";
    EXPECT_EQ(sent.value("hints").toObject().value("desktop-entry").toString(), "com.quorvane.clipvane");
    EXPECT_EQ(sent.value("timeout").toInt(), -1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Services, NotifierMarkupTest,
    ::testing::Values(
        MarkupCase{.name = "PlainText", .capabilities = "body,actions",
                   .body = "2 files saved in /videos/Tom & Jerry <old>\n1 entry failed"},
        MarkupCase{.name = "ReadsMarkup", .capabilities = "body,body-markup,actions",
                   .body = "2 files saved in /videos/Tom &amp; Jerry &lt;old&gt;\n1 entry failed"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(NotifierTest, NoticeWithoutFolderOffersNoAction) {
    FakeNotificationService service(bus_);
    ASSERT_TRUE(service.Ready());
    FreedesktopNotifier notifier(bus_.Connect());

    notifier.Notify({"All entries done", "No file was saved", ""});

    ASSERT_TRUE(service.WaitForNotices(1));
    EXPECT_TRUE(actionsOf(service.notices[0]).isEmpty());
}

TEST_F(NotifierTest, ShowFilesOpensTheFolderOfItsOwnNoticeOnly) {
    QTemporaryDir first;
    QTemporaryDir second;
    FakeNotificationService service(bus_);
    ASSERT_TRUE(service.Ready());
    FreedesktopNotifier notifier(bus_.Connect());
    ShellRecorder shell;
    notifier.Notify(notice(first.path().toStdString()));
    notifier.Notify(notice(second.path().toStdString()));
    ASSERT_TRUE(service.WaitForNotices(2));
    const uint firstId = static_cast<uint>(service.notices[0].value("id").toInt());
    const uint secondId = static_cast<uint>(service.notices[1].value("id").toInt());

    // Another program's notice on the same service, and an action we never offered.
    service.InvokeAction(secondId + 100, "show-files");
    service.InvokeAction(firstId, "default");
    service.InvokeAction(secondId, "show-files");

    ASSERT_TRUE(PumpUntil([&] { return !shell.opened.empty(); }));
    EXPECT_EQ(shell.opened, std::vector<std::string>{second.path().toStdString()});

    // Once closed, a notice's action opens nothing any more.
    service.Expire(firstId);
    service.InvokeAction(firstId, "show-files");
    service.InvokeAction(secondId, "show-files");
    notifier.Notify(notice("/marker")); // the service answers in order: wait for this one
    ASSERT_TRUE(service.WaitForNotices(3));
    const uint markerId = static_cast<uint>(service.notices[2].value("id").toInt());
    service.InvokeAction(markerId, "show-files");
    ASSERT_TRUE(PumpUntil([&] { return shell.opened.size() >= 2; }));
    EXPECT_EQ(shell.opened, (std::vector<std::string>{second.path().toStdString(), "/marker"}));
}

TEST_F(NotifierTest, FolderThatCannotOpenIsReported) {
    FakeNotificationService service(bus_);
    ASSERT_TRUE(service.Ready());
    FreedesktopNotifier notifier(bus_.Connect());
    ShellRecorder shell(false);
    ScriptedMessageBoxes boxes;
    notifier.Notify(notice("/videos/out"));
    ASSERT_TRUE(service.WaitForNotices(1));

    service.InvokeAction(static_cast<uint>(service.notices[0].value("id").toInt()), "show-files");

    ASSERT_TRUE(PumpUntil([&] { return !boxes.shown.empty(); }));
    EXPECT_EQ(shell.opened, std::vector<std::string>{"/videos/out"});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Cannot open /videos/out\nNo file manager could be started to show it.");
    EXPECT_EQ(boxes.shown[0].caption, "Clipvane");
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::Ok);
}

// A call on `connection` that the bus itself answers: once it returns, every
// message sent on that connection before it has been routed.
void RoundTrip(QDBusConnection& connection) {
    connection.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId"));
}

TEST_F(NotifierTest, BusWithoutServiceGetsNothingAndNobodyIsTold) {
    ScriptedMessageBoxes boxes;
    QDBusConnection connection = bus_.Connect();
    FreedesktopNotifier notifier(connection);
    notifier.Notify({"lost", "nobody listens", "/videos"});
    RoundTrip(connection);

    // A service that starts later sees only what is sent after it came:
    // the lost notice is neither queued nor retried.
    FakeNotificationService service(bus_);
    ASSERT_TRUE(service.Ready());
    notifier.Notify({"heard", "someone listens", "/videos"});
    ASSERT_TRUE(service.WaitForNotices(1));
    QCoreApplication::processEvents();
    ASSERT_EQ(service.notices.size(), 1u);
    EXPECT_EQ(service.notices[0].value("summary").toString(), "heard");
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(NotifierWithoutBusTest, DropsNoticesSilently) {
    ScriptedMessageBoxes boxes;
    QTemporaryDir dir;
    const QString address = "unix:path=" + dir.filePath("no-bus-here");
    FreedesktopNotifier notifier(QDBusConnection::connectToBus(address, "clipvane-test-no-bus"));
    notifier.Notify({"All entries done", "No file was saved", "/videos"});
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.shown.empty());
    QDBusConnection::disconnectFromBus("clipvane-test-no-bus");
}

TEST_F(NotifierTest, StuckServiceHoldsNothingUp) {
    FakeNotificationService service(bus_, {"--hold"});
    ASSERT_TRUE(service.Ready());
    FreedesktopNotifier notifier(bus_.Connect());
    ShellRecorder shell;

    notifier.Notify(notice("/videos/held"));
    // The call is out and unanswered; the caller has long gone on.
    ASSERT_TRUE(service.WaitForNotices(1));
    notifier.Notify(notice("/videos/second"));
    ASSERT_TRUE(service.WaitForNotices(2));

    // Once the answers come, the actions work as usual.
    service.Release();
    service.InvokeAction(static_cast<uint>(service.notices[0].value("id").toInt()), "show-files");
    ASSERT_TRUE(PumpUntil([&] { return !shell.opened.empty(); }));
    EXPECT_EQ(shell.opened, std::vector<std::string>{"/videos/held"});
}

} // namespace
} // namespace clipvane
