#include "common/tick.h"
#include "net/socket/custom_wsocket.h"
#include "net/socket/custom_wsocket_parts.h"
#include "net/socket/wsocket_resolve.h"

#include <QPointer>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Readiness: the notifiers' notices become socket-event messages; each is
// examined into a Readiness and handled in the order connect, read, write,
// close, one step per event, with the receive loop.

namespace clipvane {

using namespace wsocket_detail;

void TCustomWSocket::DropNotifiers() {
    if (!FNotifiers)
        return;
    FNotifiers->Read.setEnabled(false);
    FNotifiers->Write.setEnabled(false);
    FNotifiers->Owner = nullptr;
    if (FNotifiers->Signalling > 0)
        FNotifiers.release()->deleteLater();
    else
        FNotifiers.reset();
}

// --- readiness -------------------------------------------------------------

void TCustomWSocket::UpdateSelect() {
    if (!FNotifiers)
        return;
    const bool open = FHSocket >= 0 && FSelectEvents && !FPaused;
    const bool connected = FState == wsConnected || FState == wsSocksConnected;
    const bool wantRead = open && connected && !FNotifiers->ReadPending;
    const bool wantWrite = open && (FState == wsConnecting || (connected && FWantWrite)) && !FNotifiers->WritePending;
    if (FNotifiers->Read.isEnabled() != wantRead)
        FNotifiers->Read.setEnabled(wantRead);
    if (FNotifiers->Write.isEnabled() != wantWrite)
        FNotifiers->Write.setEnabled(wantWrite);
    // Records that TLS already holds make no notice of the socket's: they
    // are announced by a probe of their own.
    if (wantRead && TlsBytesWaiting()) {
        FNotifiers->Read.setEnabled(false);
        FNotifiers->ReadPending = true;
        PostSelect(Probe::Read);
    }
}

void TCustomWSocket::NotifierFired(Probe probe) {
    if (FQueuedSelect > 0) {
        // Earlier notices of this socket wait in the queue: this one queues
        // behind them, so the order of events stays the order of notices.
        // Level-triggered notifiers would fire again at once; they stay off
        // until the message has been handled.
        if (probe == Probe::Read) {
            FNotifiers->Read.setEnabled(false);
            FNotifiers->ReadPending = true;
        } else {
            FNotifiers->Write.setEnabled(false);
            FNotifiers->WritePending = true;
        }
        PostSelect(probe);
        return;
    }
    ++FQueuedSelect;
    // Nothing queued ahead: handle the notice now, as a sent message, which
    // spares a trip through the queue for every block of a stream.
    TNetMessage msg;
    msg.Msg = FMsg_WM_ASYNCSELECT;
    msg.WParam = static_cast<std::uintptr_t>(FSocketSerial);
    msg.LParam = static_cast<std::intptr_t>(probe);
    Notifiers* watchers = FNotifiers.get();
    QPointer<QObject> watchersAlive(watchers);
    ++watchers->Signalling;
    DispatchMessage(msg);
    if (watchersAlive)
        --watchers->Signalling;
}

void TCustomWSocket::PostSelect(Probe probe) {
    if (PostMessage(FMsg_WM_ASYNCSELECT, static_cast<std::uintptr_t>(FSocketSerial), static_cast<std::intptr_t>(probe)))
        ++FQueuedSelect;
}

void TCustomWSocket::UnwatchSocket() {
    if (!FNotifiers)
        return;
    FNotifiers->Read.setEnabled(false);
    FNotifiers->Write.setEnabled(false);
    FNotifiers->ReadPending = FNotifiers->WritePending = false;
}

void TCustomWSocket::CloseHandleQuietly() {
    if (FHSocket < 0)
        return;
    DropTls(false);
    UnwatchSocket();
    ::close(FHSocket);
    FHSocket = -1;
    ++FSocketSerial; // messages for the old handle are ignored from now on
}

// --- one notice ------------------------------------------------------------

void TCustomWSocket::HandleSocketEvent(TNetMessage& Msg) {
    if (FQueuedSelect > 0)
        --FQueuedSelect;
    // A notice for an earlier platform socket is stale; the watchers were
    // reset when that socket went.
    if (Msg.WParam != FSocketSerial || FHSocket < 0)
        return;
    const auto probe = static_cast<Probe>(Msg.LParam);
    ProbeArrived(probe);
    if (FPaused)
        return;
    HandleReadiness(Examine(probe));
}

void TCustomWSocket::ProbeArrived(Probe probe) {
    if (!FNotifiers)
        return;
    if (probe == Probe::Read)
        FNotifiers->ReadPending = false;
    else if (probe == Probe::Write)
        FNotifiers->WritePending = false;
}

TCustomWSocket::Readiness TCustomWSocket::Examine(Probe probe) {
    if (probe == Probe::Read)
        return DetectReadable();
    Readiness found;
    if (probe == Probe::Sent) {
        found.write = true;
        return found;
    }
    if (FState == wsConnecting || FState == wsOpened) {
        found.connect = true;
        found.error = static_cast<std::uint16_t>(ConnectResult());
    } else {
        FWantWrite = false;
        found.write = true;
    }
    return found;
}

TCustomWSocket::Readiness TCustomWSocket::DetectReadable() {
    Readiness found;
    if (TlsBytesWaiting()) {
        found.read = true;
        return found;
    }
    char c;
    const ssize_t r = ::recv(FHSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0) {
        found.read = true;
    } else if (r == 0) {
        found.close = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        found.close = true;
        found.error = static_cast<std::uint16_t>(WinsockErrorFromErrno(errno));
    }
    return found;
}

int TCustomWSocket::ConnectResult() const {
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(FHSocket, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
        soError = errno;
    return WinsockErrorFromErrno(soError);
}

bool TCustomWSocket::StillCurrent(const std::shared_ptr<bool>& alive, std::uint64_t serial) const {
    return *alive && serial == FSocketSerial && FHSocket >= 0;
}

void TCustomWSocket::HandleReadiness(Readiness readiness) {
    const auto alive = AliveToken();
    const std::uint64_t serial = FSocketSerial;
    if (readiness.connect) {
        ProcessConnectEvent(readiness.error);
        if (!(*alive && StillCurrent(alive, serial)))
            return;
    }
    if (FTlsHandshaking) {
        if (HandshakeReady(readiness))
            UpdateSelect();
        return;
    }
    if (readiness.read && !ReadReady(readiness))
        return;
    if (readiness.write && !WriteReady(readiness.error))
        return;
    if (readiness.close && !CloseReady(readiness.error))
        return;
    UpdateSelect();
}

// --- one step per event -------------------------------------------------------

bool TCustomWSocket::HandshakeReady(const Readiness& readiness) {
    // Every notice moves the handshake on; the owner hears of nothing else
    // until it has ended.
    if (!readiness.read && !readiness.write && !readiness.close)
        return true;
    const auto alive = AliveToken();
    const std::uint64_t serial = FSocketSerial;
    TlsHandshakeStep();
    return *alive && StillCurrent(alive, serial);
}

bool TCustomWSocket::ReadReady(Readiness& readiness) {
    const auto alive = AliveToken();
    const std::uint64_t serial = FSocketSerial;
    if (FState != wsConnected) {
        ChangeState(wsConnected);
        if (!(*alive && StillCurrent(alive, serial)))
            return false;
        TriggerSessionConnected(readiness.error);
        if (!(*alive && StillCurrent(alive, serial)))
            return false;
    }
    ReceiveLoop(readiness.error, FComponentOptions);
    if (!(*alive && StillCurrent(alive, serial)))
        return false;
    if (FTlsFailed) {
        CloseAfterTlsFailure();
        return false;
    }
    // The peer's end of the secure session ends the connection, as the end
    // of the stream does.
    if (FTlsClosed)
        readiness.close = true;
    return true;
}

bool TCustomWSocket::WriteReady(std::uint16_t error) {
    const auto alive = AliveToken();
    const std::uint64_t serial = FSocketSerial;
    TryToSend();
    if (!(*alive && StillCurrent(alive, serial)))
        return false;
    if (FAllSent) {
        TriggerDataSent(error);
        if (!(*alive && StillCurrent(alive, serial)))
            return false;
    }
    return true;
}

bool TCustomWSocket::CloseReady(std::uint16_t error) {
    if (FState == wsConnecting)
        return true;
    const auto alive = AliveToken();
    const std::uint64_t serial = FSocketSerial;
    // What the peer sent before it closed is delivered first, all of it.
    TWSocketOptions options = FComponentOptions;
    options.Exclude(wsoNoReceiveLoop);
    ReceiveLoop(0, options);
    if (!(*alive && StillCurrent(alive, serial)))
        return false;
    if (FTlsFailed) {
        CloseAfterTlsFailure();
        return false;
    }
    if (!FCloseInvoked) {
        FCloseInvoked = true;
        TriggerSessionClosed(error);
        if (!(*alive && StillCurrent(alive, serial)))
            return false;
    }
    if (FState != wsClosed)
        Close();
    return *alive && StillCurrent(alive, serial);
}

void TCustomWSocket::ProcessConnectEvent(std::uint16_t ErrCode) {
    if (FState == wsConnected)
        return;
    // Refused here, perhaps not at the name's next address.
    if (ErrCode != 0 && IsAddressRefusal(ErrCode) && TryNextAddress())
        return;
    FAddrFallbacks.clear();
    const auto alive = AliveToken();
    ChangeState(wsConnected);
    if (!*alive)
        return;
    if (ErrCode == 0 && FSocketType == SOCK_STREAM && FCounter)
        FCounter->SetConnected();
    FReadCount = 0;
    FWriteCount = 0;
    TriggerSessionConnected(ErrCode);
    if (!*alive)
        return;
    if (ErrCode != 0 && FState != wsClosed)
        Close();
}

void TCustomWSocket::ReceiveLoop(std::uint16_t ErrCode, TWSocketOptions Options) {
    // The owner reads in its data-available handler. It is called again
    // until a read finds nothing waiting (10035), so one notice drains the
    // socket; the kernel is asked how much waits only when a handler took
    // nothing, which spares a call for every read of a stream.
    const auto alive = AliveToken();
    const std::uint64_t serial = FSocketSerial;
    bool more = true;
    while (more) {
        FLastError = 0;
        const std::uint64_t readBefore = FReadCount;
        try {
            if (!TriggerDataAvailable(ErrCode)) {
                char junk[4];
                if (Receive(junk, sizeof junk) < 0 && FLastError == WSAEWOULDBLOCK) {
                    FLastError = 0;
                    break;
                }
            }
        } catch (...) {
            // An error while received data is handled ends this delivery and
            // goes nowhere else; the bytes not taken wait for the next notice.
            break;
        }
        if (!*alive || serial != FSocketSerial || FHSocket < 0)
            return;
        // A failed or ended TLS session reads nothing more, whatever waits
        // in the kernel and whatever the handler made of it.
        if (Options.Contains(wsoNoReceiveLoop) || FTlsFailed || FTlsClosed)
            break;
        if (FLastError != 0) {
            if (FLastError == kStopReceiveLoop)
                FLastError = 0;
            break;
        }
        if (FReadCount == readBefore)
            more = WaitingInKernel() || TlsBytesWaiting();
    }
}

bool TCustomWSocket::WaitingInKernel() {
    int waiting = 0;
    if (ioctl(FHSocket, FIONREAD, &waiting) != 0) {
        FLastError = WinsockErrorFromErrno(errno);
        return false;
    }
    return waiting > 0;
}

} // namespace clipvane
