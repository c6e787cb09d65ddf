#pragma once
// FreedesktopNotifier: DesktopNotifier over the desktop's notification
// service (org.freedesktop.Notifications on a D-Bus session bus). Every call
// is asynchronous, so a slow or stuck service never holds up the caller:
// Notify first asks the service what it can show (the body is escaped only
// where the service reads it as markup), then sends the notice. A bus
// without the service, or no bus at all, gets nothing and nobody is told.
// When the user picks "Show Files" on one of this run's notices, its folder
// opens through the shell layer, which reports a folder it cannot open.
//
// User-interface thread only. The connection is a shared handle the caller
// chose (the session bus, or a test's own bus); replies and signals that
// arrive after the notifier is gone are dropped with it.

#include "platform/desktop_notifier.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <map>
#include <string>

namespace clipvane {

class FreedesktopNotifier final : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    // The key of the action that opens the notice's folder, and its label.
    static constexpr const char* kShowFilesAction = "show-files";
    static constexpr const char* kShowFilesLabel = "Show Files";

    explicit FreedesktopNotifier(QDBusConnection connection, QObject* parent = nullptr);
    ~FreedesktopNotifier() override;

    void Notify(const DesktopNotice& notice) override;

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    void send(const DesktopNotice& notice, bool markup);

    QDBusConnection connection_;
    // The folders of this run's notices that are still on screen, by the service's id.
    std::map<uint, std::string> folders_;
};

} // namespace clipvane
