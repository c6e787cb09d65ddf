#include "common/tick.h"
#include "net/socket/custom_wsocket.h"
#include "net/socket/custom_wsocket_parts.h"
#include "net/socket/wsocket_resolve.h"

#include <QPointer>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Readiness: the notifiers' notices become socket-event messages, handled in
// the order connect, read, write, close, with the receive loop.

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
        PostSelect(kReadProbe);
    }
}

void TCustomWSocket::NotifierFired(int probe) {
    if (FQueuedSelect > 0) {
        // Earlier notices of this socket wait in the queue: this one queues
        // behind them, so the order of events stays the order of notices.
        // Level-triggered notifiers would fire again at once; they stay off
        // until the message has been handled.
        if (probe == kReadProbe) {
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
    msg.LParam = MakeSelectLParam(probe, 0);
    Notifiers* watchers = FNotifiers.get();
    QPointer<QObject> watchersAlive(watchers);
    ++watchers->Signalling;
    DispatchMessage(msg);
    if (watchersAlive)
        --watchers->Signalling;
}

void TCustomWSocket::PostSelect(int events) {
    if (PostMessage(FMsg_WM_ASYNCSELECT, static_cast<std::uintptr_t>(FSocketSerial), MakeSelectLParam(events, 0)))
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

int TCustomWSocket::DetectReadable(int& errOut) {
    errOut = 0;
    if (TlsBytesWaiting())
        return FD_READ;
    int waiting = 0;
    if (ioctl(FHSocket, FIONREAD, &waiting) == 0 && waiting > 0)
        return FD_READ;
    char c;
    const ssize_t r = ::recv(FHSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0)
        return FD_READ;
    if (r == 0)
        return FD_CLOSE;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    errOut = WinsockErrorFromErrno(errno);
    return FD_CLOSE;
}

void TCustomWSocket::HandleSocketEvent(TNetMessage& Msg) {
    if (FQueuedSelect > 0)
        --FQueuedSelect;
    const auto lparam = static_cast<std::uintptr_t>(Msg.LParam);
    int events = static_cast<int>(lparam & 0xFFFF);
    auto error = static_cast<std::uint16_t>((lparam >> 16) & 0xFFFF);
    // A notice for an earlier platform socket is stale; the watchers were
    // reset when that socket went.
    if (Msg.WParam != FSocketSerial || FHSocket < 0)
        return;
    if (FNotifiers) {
        if (events & kReadProbe)
            FNotifiers->ReadPending = false;
        if (events & kWriteProbe)
            FNotifiers->WritePending = false;
    }
    if (FPaused)
        return;
    const auto alive = AliveToken();
    const std::uint64_t serial = FSocketSerial;
    auto current = [&] { return *alive && serial == FSocketSerial && FHSocket >= 0; };

    if (events & kWriteProbe) {
        events &= ~kWriteProbe;
        if (FState == wsConnecting || FState == wsOpened) {
            int soError = 0;
            socklen_t len = sizeof soError;
            if (getsockopt(FHSocket, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
                soError = errno;
            events |= FD_CONNECT;
            error = static_cast<std::uint16_t>(WinsockErrorFromErrno(soError));
        } else {
            FWantWrite = false;
            events |= FD_WRITE;
        }
    }
    if (events & kReadProbe) {
        events &= ~kReadProbe;
        int readError = 0;
        const int found = DetectReadable(readError);
        events |= found;
        if (found == FD_CLOSE)
            error = static_cast<std::uint16_t>(readError);
    }

    if (events & FD_CONNECT) {
        ProcessConnectEvent(error);
        if (!current())
            return;
    }
    if (FTlsHandshaking) {
        // Every notice moves the handshake on; the owner hears of nothing
        // else until it has ended.
        if (events & (FD_READ | FD_WRITE | FD_CLOSE)) {
            TlsHandshakeStep();
            if (!current())
                return;
        }
        UpdateSelect();
        return;
    }
    if (events & FD_READ) {
        if (FState != wsConnected) {
            ChangeState(wsConnected);
            if (!current())
                return;
            TriggerSessionConnected(error);
            if (!current())
                return;
        }
        ReceiveLoop(error, FComponentOptions);
        if (!current())
            return;
        if (FTlsFailed) {
            CloseAfterTlsFailure();
            return;
        }
        // The peer's end of the secure session ends the connection, as the
        // end of the stream does.
        if (FTlsClosed)
            events |= FD_CLOSE;
    }
    if (events & FD_WRITE) {
        TryToSend();
        if (!current())
            return;
        if (FAllSent) {
            TriggerDataSent(error);
            if (!current())
                return;
        }
    }
    if (events & FD_CLOSE) {
        if (FState != wsConnecting) {
            TWSocketOptions options = FComponentOptions;
            options.Exclude(wsoNoReceiveLoop);
            ReceiveLoop(0, options);
            if (!current())
                return;
            if (FTlsFailed) {
                CloseAfterTlsFailure();
                return;
            }
            if (!FCloseInvoked) {
                FCloseInvoked = true;
                TriggerSessionClosed(error);
                if (!current())
                    return;
            }
            if (FState != wsClosed)
                Close();
            if (!current())
                return;
        }
    }
    UpdateSelect();
}

void TCustomWSocket::ProcessConnectEvent(std::uint16_t ErrCode) {
    if (FState == wsConnected)
        return;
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
    const auto alive = AliveToken();
    const std::uint64_t serial = FSocketSerial;
    bool more = true;
    while (more) {
        FLastError = 0;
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
        int waiting = 0;
        if (ioctl(FHSocket, FIONREAD, &waiting) != 0) {
            FLastError = WinsockErrorFromErrno(errno);
            break;
        }
        more = waiting > 0 || TlsBytesWaiting();
    }
}

} // namespace clipvane
