#pragma once
// A D-Bus session bus of the test's own (a dbus-daemon with a configuration
// that activates nothing, so no real notification service can answer), and
// the fake notification service (fake_notification_service) running on it.
// Both processes end with their objects. GUI thread only.

#include <QDBusConnection>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>
#include <cstddef>
#include <vector>

namespace clipvane::test {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon could not be started.
    const QString& Address() const { return address_; }
    // A new connection of this process to the bus (each call its own).
    QDBusConnection Connect();

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    std::vector<QString> connections_;
};

class FakeNotificationService {
public:
    // Starts the service on `bus` with `arguments` and waits until it owns its name.
    FakeNotificationService(PrivateSessionBus& bus, const QStringList& arguments = {});
    ~FakeNotificationService();
    FakeNotificationService(const FakeNotificationService&) = delete;
    FakeNotificationService& operator=(const FakeNotificationService&) = delete;

    bool Ready() const { return ready_; }
    // Runs the event loop until `count` notices have arrived in all (at most ten seconds).
    bool WaitForNotices(std::size_t count);
    // Each Notify call the service answered or held, in order.
    std::vector<QJsonObject> notices;

    // What the user does with a notice: picks an action (the service then
    // closes the notice), or lets it expire.
    void InvokeAction(uint id, const QString& key);
    void Expire(uint id);
    // Answers the held Notify calls (--hold).
    void Release();

private:
    void readLines();
    void control(const QString& method, const QVariantList& arguments);

    QProcess process_;
    QDBusConnection bus_;
    bool ready_ = false;
};

} // namespace clipvane::test
