#pragma once
// Internal to TCustomWSocket (shared by its source files): what a readiness
// notice carries and finds, why a connect failed, the record of a pending name lookup and the readiness
// watchers. Everything here lives on the socket's thread except LookupJob,
// which the lookup worker shares under its lock.

#include "net/socket/custom_wsocket.h"
#include "net/socket/thread_dispatcher.h"

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace clipvane {

namespace wsocket_detail {

// What a socket-event message (its LParam) announces: that a watcher fired
// (Read, Write), or that Send put everything out at once and the data-sent
// event is due from the loop (Sent). What a watcher's notice means is found
// out when it is handled, so the order connect, read, write, close is kept
// within one notice.
enum class Probe : std::intptr_t { Read = 1, Write = 2, Sent = 3 };

// What one notice found: the events, handled in the order connect, read,
// write, close, and the Winsock error that came with them.
struct Readiness {
    bool connect = false;
    bool read = false;
    bool write = false;
    bool close = false;
    std::uint16_t error = 0;
};

// A refused connection, a missing route, or an address family the host
// cannot use: what makes a client try the name's next address.
inline bool IsAddressRefusal(int code) {
    return code == WSAECONNREFUSED || code == WSAENETUNREACH || code == WSAEHOSTUNREACH || code == WSAEADDRNOTAVAIL ||
           code == WSAEAFNOSUPPORT;
}

// Why a connect could not start: a setting or step reported as an exception
// of its own text (Raise, with the Winsock number when there is one), or a
// failed platform call (Call: the call's name and its Winsock number).
struct ConnectFailure {
    enum Kind { Raise, Call };
    Kind kind = Raise;
    std::string text;
    int code = 0;
    bool addressRefused = false; // the remote address cannot be reached: another of the name's may
};

} // namespace wsocket_detail

// A pending name lookup. The worker thread and the socket share it; the
// worker posts the completion only while the lookup is not cancelled, under
// the lock, so the socket (and its window) are alive while it posts.

struct TCustomWSocket::LookupJob {
    std::mutex Lock;
    bool Cancelled = false;
    TCustomWSocket* Owner = nullptr;
    unsigned Msg = 0;
    std::uint64_t Handle = 0;
    std::string Name;
    std::vector<std::string> Results;
    bool Done = false; // the worker has finished (its notice may have been lost to a detach)
    int Error = 0;
};

// The two readiness watchers of the current platform socket. A QObject of
// its own so that a socket destroyed while one of them is signalling can
// leave the pair to the event loop instead of deleting it under Qt's feet.
class TCustomWSocket::Notifiers : public QObject {
public:
    explicit Notifiers(TCustomWSocket* owner)
        : Read((EnsureEventDispatcher(), QSocketNotifier::Read)), Write(QSocketNotifier::Write), Owner(owner) {
        Read.setEnabled(false);
        Write.setEnabled(false);
        QObject::connect(&Read, &QSocketNotifier::activated, this, [this] {
            if (Owner)
                Owner->NotifierFired(wsocket_detail::Probe::Read);
        });
        QObject::connect(&Write, &QSocketNotifier::activated, this, [this] {
            if (Owner)
                Owner->NotifierFired(wsocket_detail::Probe::Write);
        });
    }
    void SetSocket(int fd) {
        Read.setEnabled(false);
        Write.setEnabled(false);
        Read.setSocket(fd);
        Write.setSocket(fd);
        ReadPending = WritePending = false;
    }
    QSocketNotifier Read;
    QSocketNotifier Write;
    TCustomWSocket* Owner;
    bool ReadPending = false;  // a read probe is queued
    bool WritePending = false; // a write probe is queued
    int Signalling = 0;        // inside one of the notifiers' signals
};

} // namespace clipvane
