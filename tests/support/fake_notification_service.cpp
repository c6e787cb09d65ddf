// A stand-in for the desktop's notification service, for tests. It owns
// org.freedesktop.Notifications on the bus named by DBUS_SESSION_BUS_ADDRESS
// and prints one JSON line per Notify call on standard output ("ready" once
// the name is owned). A control object at /control lets the test do what a
// user does with a notice: pick an action or close it.
//
//   fake_notification_service [--capabilities body,actions,...] [--hold]
//
// --hold keeps every Notify call unanswered until the test calls Release,
// as a stuck service would.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <vector>

namespace {

void printLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Notifications final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    Notifications(QStringList capabilities, bool hold) : capabilities_(std::move(capabilities)), hold_(hold) {}

    void Release() {
        for (const auto& [call, id] : held_)
            QDBusConnection::sessionBus().send(call.createReply(id));
        held_.clear();
    }

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
        const uint id = ++lastId_;
        QJsonObject hintsJson;
        for (auto it = hints.begin(); it != hints.end(); ++it)
            hintsJson.insert(it.key(), QJsonValue::fromVariant(it.value()));
        QJsonObject record{{"id", static_cast<qint64>(id)},
                           {"app", appName},
                           {"replaces", static_cast<qint64>(replacesId)},
                           {"icon", appIcon},
                           {"summary", summary},
                           {"body", body},
                           {"actions", QJsonArray::fromStringList(actions)},
                           {"hints", hintsJson},
                           {"timeout", expireTimeout}};
        printLine(QJsonDocument(record).toJson(QJsonDocument::Compact));
        if (hold_) {
            setDelayedReply(true);
            held_.push_back({message(), id});
        }
        return id;
    }

    QStringList GetCapabilities() { return capabilities_; }

    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("Clipvane tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QStringList capabilities_;
    bool hold_;
    uint lastId_ = 0;
    std::vector<std::pair<QDBusMessage, uint>> held_;
};

class Control final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.clipvane.test.FakeNotifications")
public:
    explicit Control(Notifications& notifications) : notifications_(notifications) {}

public slots:
    // The user picked the action `key` of notice `id`; the service closes it then.
    void InvokeAction(uint id, const QString& key) {
        emit notifications_.ActionInvoked(id, key);
        emit notifications_.NotificationClosed(id, 2);
    }
    // The notice went away without an action (expired, 1).
    void Expire(uint id) { emit notifications_.NotificationClosed(id, 1); }
    void Release() { notifications_.Release(); }

private:
    Notifications& notifications_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    bool hold = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--capabilities") && i + 1 < args.size())
            capabilities = args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (args[i] == QLatin1String("--hold"))
            hold = true;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications notifications(capabilities, hold);
    Control control(notifications);
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "fake_notification_service: cannot serve on the bus\n");
        return 1;
    }
    printLine("ready");
    return app.exec();
}

#include "fake_notification_service.moc"
