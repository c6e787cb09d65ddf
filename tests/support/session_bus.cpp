/*
 * Starts the test's own dbus-daemon from a configuration written into a temporary directory, reads
 * the bus address it prints, and hands out uniquely named connections that are closed before the
 * daemon is stopped. FakeNotificationService starts the helper program with
 * DBUS_SESSION_BUS_ADDRESS set to that bus and waits for its "ready" line. It then reads one JSON
 * object per notice from the helper's output, while its control calls go over a connection of its
 * own.
 */
#include "support/session_bus.h"
#include "support/pump.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <atomic>

namespace clipvane::test {
namespace {

constexpr int kPatienceMs = 10000;

// Every connection of the test process needs a name of its own.
QString nextConnectionName() {
    // Counts from 1, so names run clipvane-test-1, clipvane-test-2 and so on; QDBusConnection
    // hands back the existing connection for a name already in use.
    static std::atomic<int> counter{0};
    return QStringLiteral("clipvane-test-%1").arg(++counter);
}

} // namespace

PrivateSessionBus::PrivateSessionBus() {
    // Any early return leaves address_ empty, which is how Address reports a failed start.
    if (!dir_.isValid())
        return;
    // Only what the test starts itself serves on this bus: no service directories.
    const QString config = dir_.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QStringLiteral(
                   R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                   .arg(dir_.filePath(QStringLiteral("bus")))
                   .toUtf8());
    file.close();
    // --nofork keeps the daemon as this QProcess's child so it can be stopped, and --print-address
    // writes the bus address as the first line of its output.
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted(kPatienceMs))
        return;
    QDeadlineTimer deadline(kPatienceMs);
    // Polls in 100 ms steps for up to ten seconds, and gives up early if the daemon exits.
    while (!daemon_.canReadLine() && !deadline.hasExpired() && daemon_.state() == QProcess::Running)
        daemon_.waitForReadyRead(100);
    if (daemon_.canReadLine())
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
    // Every connection handed out by Connect is closed before the daemon is stopped.
    for (const QString& name : connections_)
        QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        // A daemon that has not exited ten seconds after the terminate request is killed.
        if (!daemon_.waitForFinished(kPatienceMs))
            daemon_.kill();
        daemon_.waitForFinished();
    }
}

QDBusConnection PrivateSessionBus::Connect() {
    const QString name = nextConnectionName();
    // Recorded so the destructor can close it.
    connections_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
}

FakeNotificationService::FakeNotificationService(PrivateSessionBus& bus, const QStringList& arguments)
    : bus_(bus.Connect()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address());
    process_.setProcessEnvironment(env);
    // The helper's error output goes straight to the test's, while its standard output is kept for
    // the ready line and the notices.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(CLIPVANE_BIN_DIR "/fake_notification_service"), arguments);
    if (!process_.waitForStarted(kPatienceMs))
        return;
    QDeadlineTimer deadline(kPatienceMs);
    while (!process_.canReadLine() && !deadline.hasExpired() && process_.state() == QProcess::Running)
        process_.waitForReadyRead(100);
    // The first line is consumed here; ready_ is true only if that line reads "ready".
    ready_ = process_.canReadLine() && process_.readLine().trimmed() == "ready";
}

FakeNotificationService::~FakeNotificationService() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(kPatienceMs))
            process_.kill();
        process_.waitForFinished();
    }
}

void FakeNotificationService::readLines() {
    while (process_.canReadLine()) {
        // Only complete lines are read; a line that is not a JSON object is skipped.
        const QJsonDocument line = QJsonDocument::fromJson(process_.readLine());
        if (line.isObject())
            notices.push_back(line.object());
    }
}

bool FakeNotificationService::WaitForNotices(std::size_t count) {
    // count is the total held in notices, so waiting for k more notices means passing
    // notices.size() + k.
    return PumpUntil(
        [&] {
            readLines();
            return notices.size() >= count;
        },
        kPatienceMs);
}

void FakeNotificationService::control(const QString& method, const QVariantList& arguments) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/control"),
                                       QStringLiteral("org.clipvane.test.FakeNotifications"), method);
    call.setArguments(arguments);
    // QDBusConnection::call blocks until the reply arrives or the call times out; the reply is not
    // used.
    bus_.call(call);
}

void FakeNotificationService::InvokeAction(uint id, const QString& key) {
    control(QStringLiteral("InvokeAction"), {id, key});
}

void FakeNotificationService::Expire(uint id) { control(QStringLiteral("Expire"), {id}); }

void FakeNotificationService::Release() { control(QStringLiteral("Release"), {}); }

} // namespace clipvane::test
