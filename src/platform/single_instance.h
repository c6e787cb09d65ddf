#pragma once
// One running instance per user and desktop. The first start listens on a
// local socket named after the main window's class-name text, the user and
// the display; a second start finds it, sends the bring-forward message
// (WM_BRING_FORWARD) and ends without touching anything else. A socket file
// left behind by a crashed instance answers nobody and is replaced.
//
// User-interface thread. SingleInstance is a QObject; the receiver of the
// posted messages is not owned.

#include "common/message_numbers.h"

#include <QObject>
#include <QString>

#include <string>

class QLocalServer;

namespace clipvane {

// The socket path for this user and display: in $XDG_RUNTIME_DIR when set,
// else in the temporary folder. Made from `className`, the user name and the
// display names ($DISPLAY, $WAYLAND_DISPLAY).
std::string SingleInstanceSocketPath(const std::string& className);

// Client side, used before the application object exists: connects to a
// running instance and hands it WM_BRING_FORWARD. Returns true when an
// instance took the message (this process should then end), false when
// nobody listens.
bool SendToRunningInstance(const std::string& socketPath, int message = WM_BRING_FORWARD);

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class ListenResult {
        Listening,     // this process is the instance now
        OtherInstance, // a live instance listens there; it has been sent WM_BRING_FORWARD
        Failed,        // no socket (see errorString); run anyway, just without the rule
    };
    // Starts listening on `socketPath`, replacing a stale socket file.
    ListenResult Listen(const std::string& socketPath);

    // Where each message number received is posted as a window message.
    void SetReceiver(QObject* receiver) { receiver_ = receiver; }

    QString errorString() const { return error_; }

private:
    void acceptPending();

    QLocalServer* server_ = nullptr; // child
    QObject* receiver_ = nullptr;
    QString error_;
};

} // namespace clipvane
