#include "platform/freedesktop_notifier.h"

#include "common/site_constants.h"
#include "platform/shell.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace clipvane {
namespace {

constexpr const char* kMarkupCapability = "body-markup";
// The freedesktop category for "a file transfer or download finished".
constexpr const char* kCategory = "transfer.complete";
// The program's desktop entry and icon name, as the package installs them:
// the service shows our icon and can group the notice with the program.
constexpr const char* kDesktopEntry = CLIPVANE_APP_ID;
// Let the service decide how long the notice stays.
constexpr qint32 kServerTimeout = -1;

QString qs(const char* text) { return QString::fromLatin1(text); }

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {
    if (!connection_.isConnected())
        return;
    connection_.connect(qs(kService), qs(kPath), qs(kInterface), QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
    connection_.connect(qs(kService), qs(kPath), qs(kInterface), QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(uint, uint)));
}

FreedesktopNotifier::~FreedesktopNotifier() {
    if (!connection_.isConnected())
        return;
    connection_.disconnect(qs(kService), qs(kPath), qs(kInterface), QStringLiteral("ActionInvoked"), this,
                           SLOT(onActionInvoked(uint, QString)));
    connection_.disconnect(qs(kService), qs(kPath), qs(kInterface), QStringLiteral("NotificationClosed"), this,
                           SLOT(onNotificationClosed(uint, uint)));
}

void FreedesktopNotifier::Notify(const DesktopNotice& notice) {
    if (!connection_.isConnected())
        return;
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(qs(kService), qs(kPath), qs(kInterface), QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notice](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *call;
        // No service on the bus (or one that broke): there is nobody to tell.
        if (reply.isError())
            return;
        send(notice, reply.value().contains(qs(kMarkupCapability)));
    });
}

void FreedesktopNotifier::send(const DesktopNotice& notice, bool markup) {
    QStringList actions;
    if (!notice.folder.empty())
        actions << qs(kShowFilesAction) << qs(kShowFilesLabel);
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), qs(kCategory));
    hints.insert(QStringLiteral("desktop-entry"), qs(kDesktopEntry));
    // A service that reads markup would take "&" or "<" in a folder name as
    // the start of a tag; one that does not would show the escapes.
    QString body = QString::fromStdString(notice.body);
    if (markup)
        body = body.toHtmlEscaped();

    QDBusMessage call =
        QDBusMessage::createMethodCall(qs(kService), qs(kPath), qs(kInterface), QStringLiteral("Notify"));
    call << QString::fromLatin1(ProductName) << uint(0) << qs(kDesktopEntry) << QString::fromStdString(notice.summary)
         << body << actions << hints << kServerTimeout;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    const std::string folder = notice.folder;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher* sent) {
        sent->deleteLater();
        const QDBusPendingReply<uint> reply = *sent;
        if (reply.isError() || folder.empty())
            return;
        folders_[reply.value()] = folder;
    });
}

void FreedesktopNotifier::onActionInvoked(uint id, const QString& action) {
    // Other programs' notices share the service and its signals.
    const auto notice = folders_.find(id);
    if (notice == folders_.end() || action != qs(kShowFilesAction))
        return;
    OpenInShellOrReport(notice->second);
}

void FreedesktopNotifier::onNotificationClosed(uint id, uint /*reason*/) { folders_.erase(id); }

} // namespace clipvane
