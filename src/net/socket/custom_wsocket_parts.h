#pragma once
// Internal to TCustomWSocket (shared by its source files): the socket-event
// message layout, the record of a pending name lookup and the readiness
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

// Private bits of a socket-event message: "the notifier fired, find out what
// happened" (the real event bits are decided when the message is handled,
// so the order connect, read, write, close is kept within one message).
inline constexpr int kReadProbe = 0x4000;
inline constexpr int kWriteProbe = 0x8000;

// Event bits in the low word, the error in the high word.
inline std::intptr_t MakeSelectLParam(int events, int error) {
    return static_cast<std::intptr_t>((static_cast<unsigned>(error & 0xFFFF) << 16) | (events & 0xFFFF));
}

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
                Owner->NotifierFired(wsocket_detail::kReadProbe);
        });
        QObject::connect(&Write, &QSocketNotifier::activated, this, [this] {
            if (Owner)
                Owner->NotifierFired(wsocket_detail::kWriteProbe);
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
