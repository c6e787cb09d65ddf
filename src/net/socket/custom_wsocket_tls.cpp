#include "common/tick.h"
#include "net/socket/custom_wsocket.h"
#include "net/socket/custom_wsocket_parts.h"
#include "net/socket/tls_session.h"

#include <cerrno>
#include <sys/socket.h>

// TLS on a connected socket: starting the session, the handshake steps run
// from the readiness notices, and the session in the way of Send and
// Receive. The session is dropped with the connection.

namespace clipvane {

bool TCustomWSocket::StartTls(const std::string& hostName) {
    FTlsErrorText.clear();
    FTlsFailed = false;
    FTlsClosed = false;
    FTlsClosedWithoutNotify = false;
    if (FHSocket < 0 || FState != wsConnected || FTls) {
        FTlsErrorText = std::string(TlsSession::kTextPrefix) +
                        (FTls ? "a secure session runs already" : "the socket is not connected");
        return false;
    }
    std::string error;
    FTls = TlsSession::Create(FHSocket, hostName, error);
    if (!FTls) {
        FTlsErrorText = error;
        return false;
    }
    // Handshake records are activity like any other bytes: a handshake
    // that stalls ends by the owner's inactivity time-out, one that moves does not.
    FTls->OnTraffic = [this](bool received) {
        if (FCounter)
            (received ? FCounter->LastRecvTick : FCounter->LastSendTick) = GetTickCount();
    };
    FTlsHandshaking = true;
    // The first step writes the client's hello as soon as the socket takes
    // it, from the event loop: nothing fires inside this call.
    FWantWrite = true;
    UpdateSelect();
    return true;
}

void TCustomWSocket::TlsHandshakeStep() {
    const auto alive = AliveToken();
    const std::uint64_t serial = FSocketSerial;
    switch (FTls->Handshake()) {
    case TlsSession::Io::Done:
        FTlsHandshaking = false;
        FWantWrite = false;
        TriggerTlsDone(0);
        if (!*alive || serial != FSocketSerial || FHSocket < 0)
            return;
        // Whatever the owner queued meanwhile goes out now.
        if (!FBufHandler.IsEmpty())
            TryToSend();
        return;
    case TlsSession::Io::WantRead: FWantWrite = false; return;
    case TlsSession::Io::WantWrite: FWantWrite = true; return;
    case TlsSession::Io::Closed:
    case TlsSession::Io::Failed: break;
    }
    FTlsErrorText = FTls->ErrorText();
    FTlsFailed = true;
    FTlsHandshaking = false;
    FWantWrite = false;
    TriggerTlsDone(static_cast<std::uint16_t>(kTlsError));
    if (!*alive || serial != FSocketSerial || FHSocket < 0)
        return;
    CloseAfterTlsFailure();
}

int TCustomWSocket::TlsReceive(void* Buffer, int BufferSize) {
    if (FTlsHandshaking || FTlsFailed) {
        FLastError = FTlsFailed ? kTlsError : WSAEWOULDBLOCK;
        return -1;
    }
    std::size_t got = 0;
    const TlsSession::Io r = FTls->Read(static_cast<char*>(Buffer), static_cast<std::size_t>(BufferSize), got);
    if (got > 0) {
        FReadCount += got;
        FRcvdFlag = got == static_cast<std::size_t>(BufferSize);
        return static_cast<int>(got);
    }
    FRcvdFlag = false;
    switch (r) {
    case TlsSession::Io::Done: return 0; // an empty buffer was offered
    case TlsSession::Io::Closed:
        // The secure session has ended, and the connection with it: bytes
        // that may still come are not read, the event being handled closes.
        FTlsClosed = true;
        FTlsClosedWithoutNotify = !FTls->CloseNotified();
        return 0;
    case TlsSession::Io::WantRead:
    case TlsSession::Io::WantWrite: FLastError = WSAEWOULDBLOCK; return -1;
    case TlsSession::Io::Failed: break;
    }
    // The connection cannot go on; the socket event that is being handled
    // closes it once the owner's handler has returned.
    FTlsErrorText = FTls->ErrorText();
    FTlsFailed = true;
    FLastError = kTlsError;
    return -1;
}

long TCustomWSocket::SendSome(const char* data, int len, int& code) {
    code = 0;
    if (!FTls) {
        ssize_t sent;
        do {
            sent = ::send(FHSocket, data, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0)
            code = WinsockErrorFromErrno(errno);
        return static_cast<long>(sent);
    }
    if (FTlsFailed) {
        code = kTlsError;
        return -1;
    }
    std::size_t sent = 0;
    switch (FTls->Write(data, static_cast<std::size_t>(len), sent)) {
    case TlsSession::Io::Done: return static_cast<long>(sent);
    case TlsSession::Io::WantRead:
    case TlsSession::Io::WantWrite: code = WSAEWOULDBLOCK; return -1;
    case TlsSession::Io::Closed:
    case TlsSession::Io::Failed: break;
    }
    FTlsErrorText = FTls->ErrorText();
    if (FTlsErrorText.empty())
        FTlsErrorText = std::string(TlsSession::kTextPrefix) + "the connection was closed by the server";
    FTlsFailed = true;
    code = kTlsError;
    return -1;
}

bool TCustomWSocket::TlsBytesWaiting() {
    return FTls && !FTlsHandshaking && !FTlsFailed && !FTlsClosed && FHSocket >= 0 && FTls->Readable();
}

void TCustomWSocket::DropTls(bool orderly) {
    if (!FTls)
        return;
    if (orderly && !FTlsFailed && !FTlsHandshaking)
        FTls->Shutdown();
    FTls.reset();
    FTlsHandshaking = false;
    FTlsFailed = false;
    FTlsClosed = false;
}

void TCustomWSocket::CloseAfterTlsFailure() {
    const auto alive = AliveToken();
    DropTls(false);
    if (!FCloseInvoked && FState != wsClosed) {
        FCloseInvoked = true;
        TriggerSessionClosed(static_cast<std::uint16_t>(kTlsError));
        if (!*alive)
            return;
    }
    if (FState != wsClosed)
        InternalClose(false, static_cast<std::uint16_t>(kTlsError));
}

} // namespace clipvane
