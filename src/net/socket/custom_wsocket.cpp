/*
 * Implements the common part of a non-blocking socket driven by a message loop: settings that may
 * change only while closed, error reporting through OnError or exceptions, event triggers,
 * buffered sending, receiving and closing. Data to send is queued in FBufHandler, and TryToSend
 * pushes it out until the socket would block, then asks for writability through UpdateSelect. Each
 * method that may run a user handler takes an AliveToken first and returns at once when the token
 * shows the socket was destroyed. FCloseInvoked keeps InternalClose from reporting a close its
 * caller already reports, and every close restores the endpoint settings to their defaults. A
 * process-wide count of live sockets is kept under a mutex.
 */
#include "net/socket/custom_wsocket.h"

#include "common/text.h"
#include "common/tick.h"
#include "net/socket/custom_wsocket_parts.h"
#include "net/socket/tls_session.h"
#include "net/socket/wsocket_resolve.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// The socket's settings, reporting, sending, receiving and closing; connect,
// name lookups and readiness handling have files of their own.

namespace clipvane {

namespace {
// Guards gLiveSockets, raised by each constructor and lowered by the destructor.
std::mutex gCountLock;
long gLiveSockets = 0;

// The remote address, port or protocol as set: trimmed; a changed text has
// to be resolved anew.
void assignEndpointText(std::string_view value, std::string& text, bool& assigned, bool& resolved) {
    const std::string v = TrimControl(value);
    // The same text again keeps the earlier resolution; any other text, empty included, marks it
    // unresolved, and an empty one also marks it unassigned.
    if (assigned && v == text)
        return;
    text = v;
    assigned = !v.empty();
    resolved = false;
}
} // namespace

using namespace wsocket_detail;

// ---------------------------------------------------------------------------

std::uint32_t TWSocketCounter::LastAliveTick() const { return LastAliveTickAt(GetTickCount()); }

std::uint32_t TWSocketCounter::LastAliveTickAt(std::uint32_t now) const {
    // The most recent of the connect, receive and send ticks, where 0 means never. Unsigned
    // differences survive wraparound: at now 5, a ConnectTick of 0xFFFFFFF0 is 21 ticks old, so a
    // LastRecvTick of 3, 2 ticks old, wins.
    std::uint32_t best = ConnectTick;
    for (std::uint32_t t : {LastRecvTick, LastSendTick}) {
        if (t != 0 && now - t < now - best)
            best = t;
    }
    return best;
}

void TWSocketCounter::SetConnected() {
    // Receive and send ticks restart at 0, so LastAliveTick falls back to the connect tick.
    ConnectTick = GetTickCount();
    LastRecvTick = 0;
    LastSendTick = 0;
    ConnectDT = std::chrono::system_clock::now();
}

// ---------------------------------------------------------------------------

TCustomWSocket::TCustomWSocket(int extraMsgCount) : TNetWndControl(6 + extraMsgCount) {
    // The count passed to the base covers these six handlers plus extraMsgCount more.
    FMsg_WM_ASYNCSELECT = AllocateMsgHandler();
    FMsg_WM_ASYNCGETHOSTBYNAME = AllocateMsgHandler();
    FMsg_WM_ASYNCGETHOSTBYADDR = AllocateMsgHandler();
    FMsg_WM_CLOSE_DELAYED = AllocateMsgHandler();
    FMsg_WM_TRIGGER_EXCEPTION = AllocateMsgHandler();
    FMsg_WM_TRIGGER_DATA_AVAILABLE = AllocateMsgHandler();
    std::lock_guard guard(gCountLock);
    ++gLiveSockets;
}

TCustomWSocket::~TCustomWSocket() {
    // Set first, so each Trigger method is a no-op while the socket is torn down.
    FDestroying = true;
    InternalCancelDnsLookup(false);
    CloseHandleQuietly();
    DropNotifiers();
    std::lock_guard guard(gCountLock);
    --gLiveSockets;
}

long TCustomWSocket::LiveSocketCount() {
    std::lock_guard guard(gCountLock);
    return gLiveSockets;
}

// --- settings --------------------------------------------------------------

bool TCustomWSocket::ClosedToChange(const char* setting) {
    // With OnError set, RaiseException returns instead of throwing, so callers test the result and
    // skip the change.
    if (FState == wsClosed)
        return true;
    RaiseException(std::string("Cannot change ") + setting + " if not closed");
    return false;
}

void TCustomWSocket::SetAddr(std::string_view value) {
    if (!ClosedToChange("Addr"))
        return;
    assignEndpointText(value, FAddrStr, FAddrAssigned, FAddrResolved);
    FAddrFallbacks.clear();
}

void TCustomWSocket::SetPort(std::string_view value) {
    if (ClosedToChange("Port"))
        assignEndpointText(value, FPortStr, FPortAssigned, FPortResolved);
}

void TCustomWSocket::SetProto(std::string_view value) {
    if (ClosedToChange("Proto"))
        assignEndpointText(value, FProtoStr, FProtoAssigned, FProtoResolved);
}

void TCustomWSocket::SetLocalAddr(std::string_view value) {
    if (!ClosedToChange("LocalAddr"))
        return;
    const std::string v = TrimControl(value);
    FLocalAddr = v.empty() ? "0.0.0.0" : v;
}

void TCustomWSocket::SetLocalPort(std::string_view value) {
    if (!ClosedToChange("LocalPort"))
        return;
    FLocalPortStr = TrimControl(value);
    // Unlike the remote settings, the local port is marked unresolved even when its text is
    // unchanged.
    FLocalPortResolved = false;
}

void TCustomWSocket::AssignDefaultValue() {
    // Called after each close: Addr and Port must be set again before the next connect, the
    // protocol returns to tcp and linger to on with timeout 0.
    FAddrStr.clear();
    FAddrAssigned = false;
    FPortStr.clear();
    FPortAssigned = false;
    FProtoStr = "tcp";
    FProtoAssigned = true;
    FLocalAddr = "0.0.0.0";
    FLocalPortStr = "0";
    FAddrResolved = FPortResolved = FLocalPortResolved = FProtoResolved = false;
    FLingerOnOff = wsLingerOn;
    FLingerTimeout = 0;
}

void TCustomWSocket::CreateCounter() {
    if (!FCounter)
        FCounter = std::make_unique<TWSocketCounter>();
}

void TCustomWSocket::DeleteCounter() { FCounter.reset(); }

// --- reporting -------------------------------------------------------------

void TCustomWSocket::RaiseException(const std::string& message) {
    FLastErrorMessage = message;
    if (OnError) {
        TriggerError();
        return;
    }
    // Thrown with the error code the caller last stored in FLastError.
    throw ESocketException(message, FLastError);
}

void TCustomWSocket::SocketError(const std::string& callName, int errorCode) {
    const std::string message = ErrorDesc(errorCode) + " (#" + std::to_string(errorCode) + " in " + callName + ")";
    // Reset or not connected means the connection is gone: the handle is closed, OnSessionClosed
    // gets the code if the socket was not closed yet, and the state becomes wsClosed before the
    // error itself is raised.
    if (errorCode == WSAECONNRESET || errorCode == WSAENOTCONN) {
        const auto alive = AliveToken();
        CloseHandleQuietly();
        if (FState != wsClosed) {
            FCloseInvoked = true;
            TriggerSessionClosed(static_cast<std::uint16_t>(errorCode));
            // A handler may have destroyed the socket; then nothing of it may be touched.
            if (!*alive)
                return;
        }
        ChangeState(wsClosed);
        if (!*alive)
            return;
    }
    FLastError = errorCode;
    RaiseException(message);
}

void TCustomWSocket::ChangeState(TSocketState NewState) {
    const TSocketState old = FState;
    // FState is already new when the handler runs; an unchanged state raises no event.
    FState = NewState;
    if (old != NewState)
        TriggerChangeState(old, NewState);
}

// --- triggers --------------------------------------------------------------

void TCustomWSocket::TriggerDnsLookupDone(std::uint16_t ErrCode) {
    if (FDestroying)
        return;
    if (auto handler = OnDnsLookupDone)
        handler(this, ErrCode);
}
void TCustomWSocket::TriggerSessionConnected(std::uint16_t ErrCode) {
    if (FDestroying)
        return;
    if (auto handler = OnSessionConnected)
        handler(this, ErrCode);
}
bool TCustomWSocket::TriggerDataAvailable(std::uint16_t ErrCode) {
    // Returns false, running nothing, while destroying or with no handler set.
    if (FDestroying || !OnDataAvailable)
        return false;
    // Handlers run from copies: one that destroys the socket must not free
    // the code it is running.
    auto handler = OnDataAvailable;
    handler(this, ErrCode);
    return true;
}
void TCustomWSocket::TriggerDataSent(std::uint16_t ErrCode) {
    if (FDestroying)
        return;
    if (auto handler = OnDataSent)
        handler(this, ErrCode);
}
void TCustomWSocket::TriggerSessionClosed(std::uint16_t ErrCode) {
    if (FDestroying)
        return;
    if (auto handler = OnSessionClosed)
        handler(this, ErrCode);
}
void TCustomWSocket::TriggerChangeState(TSocketState OldState, TSocketState NewState) {
    if (FDestroying)
        return;
    if (auto handler = OnChangeState)
        handler(this, OldState, NewState);
}
void TCustomWSocket::TriggerSendData(int BytesSent) {
    if (FDestroying)
        return;
    if (auto handler = OnSendData)
        handler(this, BytesSent);
}
void TCustomWSocket::TriggerTlsDone(std::uint16_t ErrCode) {
    if (FDestroying)
        return;
    if (auto handler = OnTlsDone)
        handler(this, ErrCode);
}
void TCustomWSocket::TriggerError() {
    if (FDestroying)
        return;
    if (auto handler = OnError)
        handler(this);
}

// --- sending ---------------------------------------------------------------

void TCustomWSocket::PutDataInSendBuffer(const void* Data, int Len) {
    if (!Data || Len <= 0)
        return;
    std::lock_guard guard(FBufHandler.Mutex());
    FBufHandler.Write(static_cast<const char*>(Data), Len);
    FBufferedByteCount += Len;
    FAllSent = false;
}

int TCustomWSocket::Send(const void* Data, int Len) {
    // Outside a connected state this reports WSAENOTCONN through SocketError, which throws unless
    // OnError is set.
    if (FState != wsConnected && FState != wsSocksConnected) {
        SocketError("Send", WSAENOTCONN);
        return -1;
    }
    const auto alive = AliveToken();
    // Cleared even for an empty send, so a zero-length Send with nothing queued still posts
    // Probe::Sent once TryToSend finds the buffer empty.
    FAllSent = false;
    if (Len > 0)
        PutDataInSendBuffer(Data, Len);
    TryToSend();
    // The result counts bytes queued, not sent, and is returned even when a handler destroyed the
    // socket.
    if (!*alive)
        return Len > 0 ? Len : 0;
    // OnDataSent always comes from the message loop, never from inside Send.
    if (FAllSent && FHSocket >= 0)
        PostSelect(Probe::Sent);
    return Len > 0 ? Len : 0;
}

int TCustomWSocket::SendStr(std::string_view Str) {
    // A string longer than 0x7FFFFFFF bytes is cut to that length; the rest is not sent.
    return Send(Str.data(), static_cast<int>(std::min<std::size_t>(Str.size(), 0x7FFFFFFF)));
}

void TCustomWSocket::TryToSend() {
    // During a TLS handshake the data waits; the handshake's end sends it.
    if (FTlsHandshaking)
        return;
    const auto alive = AliveToken();
    // Sends contiguous pieces until the buffer is empty, the socket would block, a send is partial
    // or the connection ends.
    for (;;) {
        if (FHSocket < 0 || FBufHandler.IsEmpty()) {
            FAllSent = true;
            return;
        }
        int len = 0;
        const char* data;
        {
            std::lock_guard guard(FBufHandler.Mutex());
            // Peek gives the first contiguous piece and its length without removing it; Remove
            // below drops only what was sent.
            data = FBufHandler.Peek(len);
        }
        if (len <= 0) {
            FAllSent = true;
            return;
        }
        int code = 0;
        const long sent = SendSome(data, len, code);
        if (sent < 0) {
            if (code == WSAEWOULDBLOCK) {
                // The rest waits for a writability notice.
                FWantWrite = true;
                UpdateSelect();
                return;
            }
            // Codes that mean the connection is gone close it: FCloseInvoked keeps InternalClose
            // silent, so OnSessionClosed then gets this code instead of 0.
            if (code == WSAEINVAL || code == WSAENOTSOCK || code == WSAECONNABORTED || code == WSAECONNRESET ||
                code == WSAENOTCONN || code == kTlsError) {
                FCloseInvoked = true;
                Close();
                if (!*alive)
                    return;
                TriggerSessionClosed(static_cast<std::uint16_t>(code));
                return;
            }
            FLastError = code;
            SocketError("TryToSend failed", code);
            return;
        }
        // Nothing sent leaves FAllSent false and asks for no writability.
        if (sent == 0)
            return;
        const int count = static_cast<int>(sent);
        // Clamped at 0 so the queued count never goes negative.
        FBufferedByteCount = std::max<std::int64_t>(0, FBufferedByteCount - count);
        FWriteCount += static_cast<std::uint64_t>(count);
        if (FCounter)
            FCounter->LastSendTick = GetTickCount();
        {
            std::lock_guard guard(FBufHandler.Mutex());
            FBufHandler.Remove(count);
        }
        // OnSendData runs before the loop goes on; it may queue more data or destroy the socket.
        TriggerSendData(count);
        if (!*alive)
            return;
        // A partial send means the kernel buffer is full: wait for writability instead of trying
        // again at once.
        if (count < len) {
            FWantWrite = true;
            UpdateSelect();
            return;
        }
    }
}

// --- receiving -------------------------------------------------------------

int TCustomWSocket::Receive(void* Buffer, int BufferSize) {
    if (FHSocket < 0) {
        FLastError = WSAENOTSOCK;
        return -1;
    }
    if (!Buffer || BufferSize < 0) {
        FLastError = WSAEFAULT;
        return -1;
    }
    if (FTls)
        return TlsReceive(Buffer, BufferSize);
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps this from blocking whatever the descriptor's mode, and EINTR is
        // retried; a result of 0 is returned as is and, as with recv, means the peer closed.
        n = ::recv(FHSocket, Buffer, static_cast<std::size_t>(BufferSize), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        FLastError = WinsockErrorFromErrno(errno);
        return -1;
    }
    FReadCount += static_cast<std::uint64_t>(n);
    if (n > 0 && FCounter)
        FCounter->LastRecvTick = GetTickCount();
    // True when the buffer was filled completely, so more data may be waiting.
    FRcvdFlag = n == BufferSize;
    return static_cast<int>(n);
}

std::string TCustomWSocket::ReceiveStr() {
    std::string result;
    // Sized by FIONREAD; nothing waiting or an error gives an empty string.
    const int waiting = RcvdCount();
    if (waiting <= 0)
        return result;
    result.resize(static_cast<std::size_t>(waiting));
    const int n = Receive(result.data(), waiting);
    // A failed Receive also gives an empty string, its code left in FLastError.
    result.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return result;
}

int TCustomWSocket::RcvdCount() {
    int waiting = 0;
    // Errors go through SocketError, which may close the socket and throws unless OnError is set.
    if (FHSocket < 0 || ioctl(FHSocket, FIONREAD, &waiting) != 0) {
        SocketError("ioctlSocket", FHSocket < 0 ? WSAENOTSOCK : WinsockErrorFromErrno(errno));
        return -1;
    }
    return waiting;
}

// --- closing ---------------------------------------------------------------

void TCustomWSocket::Close() { InternalClose(true, 0); }

// If posting fails nothing is counted and the socket stays open.
void TCustomWSocket::CloseDelayed() {
    // Counted with the socket notices: a notice arriving after it must not
    // overtake it.
    if (PostMessage(FMsg_WM_CLOSE_DELAYED))
        ++FQueuedSelect;
}

void TCustomWSocket::Abort() {
    const auto alive = AliveToken();
    // A pending lookup is cancelled first, and the cancellation may run a handler.
    InternalCancelDnsLookup(true);
    if (!*alive)
        return;
    {
        std::lock_guard guard(FBufHandler.Mutex());
        FBufHandler.DeleteAll();
    }
    FBufferedByteCount = 0;
    // For a connected TCP socket linger is switched off (l_onoff 0), so close returns at once;
    // queued data was already discarded above.
    if (FState == wsConnected && FProtoNum == IPPROTO_TCP && FHSocket >= 0) {
        FLingerOnOff = wsLingerOff;
        FLingerTimeout = 0;
        linger l{};
        setsockopt(FHSocket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    InternalClose(false, 0);
}

void TCustomWSocket::InternalClose(bool bShut, std::uint16_t Error) {
    const auto alive = AliveToken();
    // Without a descriptor only the state goes to wsClosed and defaults return; no OnSessionClosed
    // is raised.
    if (FHSocket < 0) {
        if (FState != wsClosed) {
            ChangeState(wsClosed);
            if (!*alive)
                return;
            try {
                AssignDefaultValue();
            } catch (...) {
            }
        }
        return;
    }
    if (FState == wsClosed)
        return;
    DropTls(bShut);
    if (bShut)
        ::shutdown(FHSocket, SHUT_WR);
    UnwatchSocket();
    const int fd = FHSocket;
    FHSocket = -1;
    ++FSocketSerial;
    // EINTR counts as closed, since the descriptor is released either way.
    if (::close(fd) != 0 && errno != EINTR) {
        // The descriptor is gone either way on this platform; report and stop.
        SocketError("Disconnect (closesocket)", WinsockErrorFromErrno(errno));
        return;
    }
    ChangeState(wsClosed);
    if (!*alive)
        return;
    // Skipped while destroying or when the caller already reported the close.
    if (!FDestroying && !FCloseInvoked) {
        FCloseInvoked = true;
        TriggerSessionClosed(Error);
        if (!*alive)
            return;
    }
    // A failure while restoring defaults is ignored; the close has already happened.
    try {
        AssignDefaultValue();
    } catch (...) {
    }
    // Per-connection flags reset so the next connection starts unpaused and not waiting for
    // writability.
    FSelectEvents = false;
    FCloseInvoked = false;
    FPaused = false;
    FAllSent = true;
    FWantWrite = false;
}

// --- pause, messages, abort step --------------------------------------------

void TCustomWSocket::Pause() {
    FPaused = true;
    UpdateSelect();
}

void TCustomWSocket::Resume() {
    FPaused = false;
    UpdateSelect();
}

void TCustomWSocket::WndProc(TNetMessage& Msg) {
    if (Msg.Msg == FMsg_WM_ASYNCSELECT)
        HandleSocketEvent(Msg);
    else if (Msg.Msg == FMsg_WM_ASYNCGETHOSTBYNAME)
        HandleLookupDone(Msg);
    else if (Msg.Msg == FMsg_WM_ASYNCGETHOSTBYADDR)
        ; // reverse lookups are not started by this socket
    else if (Msg.Msg == FMsg_WM_CLOSE_DELAYED) {
        // Balances the count taken in CloseDelayed.
        if (FQueuedSelect > 0)
            --FQueuedSelect;
        Close();
    } else if (Msg.Msg == FMsg_WM_TRIGGER_EXCEPTION)
        throw ESocketException("Test exception in WSocket");
    else if (Msg.Msg == FMsg_WM_TRIGGER_DATA_AVAILABLE)
        ; // line mode is not delivered separately
    else
        TNetWndControl::WndProc(Msg);
}

void TCustomWSocket::AbortComponent() {
    const auto alive = AliveToken();
    try {
        // The hook's exceptions are swallowed so the abort still runs, unless the hook destroyed
        // the socket.
        if (auto hook = AbortHook)
            hook();
    } catch (...) {
    }
    if (!*alive)
        return;
    try {
        Abort();
    } catch (...) {
    }
}

void TCustomWSocket::ThreadDetach() {
    {
        // The lookup worker posts under this lock; it must not post while
        // the window changes hands.
        std::shared_ptr<LookupJob> job = FLookupJob;
        // Left empty when no lookup job exists, so the base then detaches without a lock.
        std::unique_lock<std::mutex> guard;
        if (job)
            guard = std::unique_lock(job->Lock);
        TNetWndControl::ThreadDetach();
    }
    // The notifiers belong to the old thread's event loop; queued notices
    // went with the slots.
    DropNotifiers();
    // Notices queued on the old thread are gone, so none remain to balance.
    FQueuedSelect = 0;
}

void TCustomWSocket::ThreadAttach() {
    TNetWndControl::ThreadAttach();
    if (FLookupJob) {
        // A lookup that finished while detached lost its notice: give it again.
        std::lock_guard guard(FLookupJob->Lock);
        // Done is read under the job's lock, the same lock the worker posts under.
        if (FLookupJob->Done)
            PostMessage(FMsg_WM_ASYNCGETHOSTBYNAME, static_cast<std::uintptr_t>(FLookupJob->Handle));
    }
    if (FHSocket >= 0) {
        // The open descriptor is watched again from the new thread's event loop.
        FNotifiers = std::make_unique<Notifiers>(this);
        FNotifiers->SetSocket(FHSocket);
        UpdateSelect();
    }
}

} // namespace clipvane
