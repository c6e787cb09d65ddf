#include "net/socket/custom_wsocket.h"

#include "common/tick.h"
#include "net/socket/wsocket_resolve.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace clipvane {

namespace {

// Private bits of a socket-event message: "the notifier fired, find out what
// happened" (the real event bits are decided when the message is handled,
// so the order connect, read, write, close is kept within one message).
constexpr int kReadProbe = 0x4000;
constexpr int kWriteProbe = 0x8000;

std::mutex gCountLock;
long gLiveSockets = 0;
std::atomic<std::uint64_t> gNextLookup{1};

std::intptr_t MakeSelectLParam(int events, int error) {
    return static_cast<std::intptr_t>((static_cast<unsigned>(error & 0xFFFF) << 16) | (events & 0xFFFF));
}

std::string Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return std::string(s);
}

} // namespace

// ---------------------------------------------------------------------------

std::uint32_t TWSocketCounter::LastAliveTick() const { return LastAliveTickAt(GetTickCount()); }

std::uint32_t TWSocketCounter::LastAliveTickAt(std::uint32_t now) const {
    std::uint32_t best = ConnectTick;
    for (std::uint32_t t : {LastRecvTick, LastSendTick}) {
        if (t != 0 && now - t < now - best) best = t;
    }
    return best;
}

void TWSocketCounter::SetConnected() {
    ConnectTick = GetTickCount();
    LastRecvTick = 0;
    LastSendTick = 0;
    ConnectDT = std::chrono::system_clock::now();
}

// ---------------------------------------------------------------------------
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
        : Read((EnsureDispatcher(), QSocketNotifier::Read)), Write(QSocketNotifier::Write), Owner(owner) {
        Read.setEnabled(false);
        Write.setEnabled(false);
        QObject::connect(&Read, &QSocketNotifier::activated, this, [this] {
            if (Owner) Owner->NotifierFired(kReadProbe);
        });
        QObject::connect(&Write, &QSocketNotifier::activated, this, [this] {
            if (Owner) Owner->NotifierFired(kWriteProbe);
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

private:
    static void EnsureDispatcher() {
        if (!QAbstractEventDispatcher::instance()) QEventLoop ensureDispatcher;
    }
};

void TCustomWSocket::DropNotifiers() {
    if (!FNotifiers) return;
    FNotifiers->Read.setEnabled(false);
    FNotifiers->Write.setEnabled(false);
    FNotifiers->Owner = nullptr;
    if (FNotifiers->Signalling > 0)
        FNotifiers.release()->deleteLater();
    else
        FNotifiers.reset();
}

// ---------------------------------------------------------------------------

TCustomWSocket::TCustomWSocket(int extraMsgCount) : TNetWndControl(6 + extraMsgCount) {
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

void TCustomWSocket::SetAddr(std::string_view value) {
    if (FState != wsClosed) {
        RaiseException("Cannot change Addr if not closed");
        return;
    }
    const std::string v = Trim(value);
    if (FAddrAssigned && v == FAddrStr) return;
    FAddrStr = v;
    FAddrAssigned = !v.empty();
    FAddrResolved = false;
}

void TCustomWSocket::SetPort(std::string_view value) {
    if (FState != wsClosed) {
        RaiseException("Cannot change Port if not closed");
        return;
    }
    const std::string v = Trim(value);
    if (FPortAssigned && v == FPortStr) return;
    FPortStr = v;
    FPortAssigned = !v.empty();
    FPortResolved = false;
}

void TCustomWSocket::SetProto(std::string_view value) {
    if (FState != wsClosed) {
        RaiseException("Cannot change Proto if not closed");
        return;
    }
    const std::string v = Trim(value);
    if (FProtoAssigned && v == FProtoStr) return;
    FProtoStr = v;
    FProtoAssigned = !v.empty();
    FProtoResolved = false;
}

void TCustomWSocket::SetLocalAddr(std::string_view value) {
    if (FState != wsClosed) {
        RaiseException("Cannot change LocalAddr if not closed");
        return;
    }
    const std::string v = Trim(value);
    FLocalAddr = v.empty() ? "0.0.0.0" : v;
}

void TCustomWSocket::SetLocalPort(std::string_view value) {
    if (FState != wsClosed) {
        RaiseException("Cannot change LocalPort if not closed");
        return;
    }
    FLocalPortStr = Trim(value);
    FLocalPortResolved = false;
}

void TCustomWSocket::AssignDefaultValue() {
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
    if (!FCounter) FCounter = std::make_unique<TWSocketCounter>();
}

void TCustomWSocket::DeleteCounter() { FCounter.reset(); }

// --- reporting -------------------------------------------------------------

void TCustomWSocket::RaiseException(const std::string& message) {
    FLastErrorMessage = message;
    if (OnError) {
        TriggerError();
        return;
    }
    throw ESocketException(message, FLastError);
}

void TCustomWSocket::SocketError(const std::string& callName, int errorCode) {
    const std::string message = ErrorDesc(errorCode) + " (#" + std::to_string(errorCode) + " in " + callName + ")";
    if (errorCode == WSAECONNRESET || errorCode == WSAENOTCONN) {
        const auto alive = AliveToken();
        CloseHandleQuietly();
        if (FState != wsClosed) {
            FCloseInvoked = true;
            TriggerSessionClosed(static_cast<std::uint16_t>(errorCode));
            if (!*alive) return;
        }
        ChangeState(wsClosed);
        if (!*alive) return;
    }
    FLastError = errorCode;
    RaiseException(message);
}

void TCustomWSocket::ChangeState(TSocketState NewState) {
    const TSocketState old = FState;
    FState = NewState;
    if (old != NewState) TriggerChangeState(old, NewState);
}

// --- triggers --------------------------------------------------------------

void TCustomWSocket::TriggerDnsLookupDone(std::uint16_t ErrCode) {
    if (FDestroying) return;
    if (auto handler = OnDnsLookupDone) handler(this, ErrCode);
}
void TCustomWSocket::TriggerSessionConnected(std::uint16_t ErrCode) {
    if (FDestroying) return;
    if (auto handler = OnSessionConnected) handler(this, ErrCode);
}
bool TCustomWSocket::TriggerDataAvailable(std::uint16_t ErrCode) {
    if (FDestroying || !OnDataAvailable) return false;
    // Handlers run from copies: one that destroys the socket must not free
    // the code it is running.
    auto handler = OnDataAvailable;
    handler(this, ErrCode);
    return true;
}
void TCustomWSocket::TriggerDataSent(std::uint16_t ErrCode) {
    if (FDestroying) return;
    if (auto handler = OnDataSent) handler(this, ErrCode);
}
void TCustomWSocket::TriggerSessionClosed(std::uint16_t ErrCode) {
    if (FDestroying) return;
    if (auto handler = OnSessionClosed) handler(this, ErrCode);
}
void TCustomWSocket::TriggerChangeState(TSocketState OldState, TSocketState NewState) {
    if (FDestroying) return;
    if (auto handler = OnChangeState) handler(this, OldState, NewState);
}
void TCustomWSocket::TriggerSendData(int BytesSent) {
    if (FDestroying) return;
    if (auto handler = OnSendData) handler(this, BytesSent);
}
void TCustomWSocket::TriggerError() {
    if (FDestroying) return;
    if (auto handler = OnError) handler(this);
}

// --- name lookup -----------------------------------------------------------

void TCustomWSocket::DnsLookup(const std::string& HostName) {
    const auto alive = AliveToken();
    if (HostName.empty()) {
        FLastError = WSAEINVAL;
        RaiseException("DNS lookup: invalid host name.");
        if (!*alive) return;
        TriggerDnsLookupDone(WSAEINVAL);
        return;
    }
    if (FDnsLookupHandle != 0) InternalCancelDnsLookup(false);
    FDnsResult.clear();
    FDnsResultList.clear();

    const std::string trimmed = Trim(HostName);
    if (IsDottedIP(trimmed) && trimmed != "255.255.255.255") {
        FDnsResult = IPv4ToString(ResolveHost(trimmed));
        FDnsResultList.push_back(FDnsResult);
        TriggerDnsLookupDone(0);
        return;
    }

    auto job = std::make_shared<LookupJob>();
    job->Owner = this;
    job->Msg = FMsg_WM_ASYNCGETHOSTBYNAME;
    job->Handle = gNextLookup++;
    job->Name = HostName;
    // The handle is known before the worker starts, so a completion can never
    // overtake the start call.
    FDnsLookupHandle = job->Handle;
    FLookupJob = job;
    try {
        std::thread([job] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* result = nullptr;
            const int r = getaddrinfo(job->Name.c_str(), nullptr, &hints, &result);
            int error = r == 0 ? 0 : WinsockErrorFromGai(r);
            std::vector<std::string> list;
            for (addrinfo* ai = result; ai; ai = ai->ai_next) {
                if (ai->ai_family != AF_INET) continue;
                std::string a = IPv4ToString(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
                bool seen = false;
                for (const auto& s : list) seen = seen || s == a;
                if (!seen) list.push_back(std::move(a));
            }
            if (result) freeaddrinfo(result);
            if (error == 0 && list.empty()) error = WSANO_DATA;
            std::lock_guard guard(job->Lock);
            if (job->Cancelled) return;
            job->Results = std::move(list);
            job->Done = true;
            job->Error = error;
            job->Owner->PostMessage(job->Msg, static_cast<std::uintptr_t>(job->Handle), MakeSelectLParam(0, error));
        }).detach();
    } catch (const std::system_error& e) {
        FDnsLookupHandle = 0;
        FLookupJob.reset();
        FLastError = WinsockErrorFromErrno(e.code().value());
        RaiseException(HostName + ": can't start DNS lookup - " + ErrorDescEx(FLastError));
    }
}

void TCustomWSocket::InternalCancelDnsLookup(bool fireEvent) {
    if (FDnsLookupHandle == 0) return;
    if (FLookupJob) {
        std::lock_guard guard(FLookupJob->Lock);
        FLookupJob->Cancelled = true;
    }
    FLookupJob.reset();
    FDnsLookupHandle = 0;
    if (fireEvent && !FDestroying) TriggerDnsLookupDone(WSAEINTR);
}

void TCustomWSocket::CancelDnsLookup() { InternalCancelDnsLookup(true); }

void TCustomWSocket::HandleLookupDone(TNetMessage& Msg) {
    if (FDnsLookupHandle == 0 || Msg.WParam != FDnsLookupHandle || !FLookupJob) return;
    const auto error = static_cast<std::uint16_t>((static_cast<std::uintptr_t>(Msg.LParam) >> 16) & 0xFFFF);
    std::vector<std::string> results;
    {
        std::lock_guard guard(FLookupJob->Lock);
        results = std::move(FLookupJob->Results);
    }
    FLookupJob.reset();
    FDnsLookupHandle = 0;
    if (error == 0) {
        FDnsResultList = std::move(results);
        FDnsResult = FDnsResultList.front();
    }
    TriggerDnsLookupDone(error);
}

// --- connect ---------------------------------------------------------------

void TCustomWSocket::Connect() {
    const auto alive = AliveToken();
    if (FHSocket >= 0 && FState != wsClosed) {
        RaiseException("Connect: Socket already in use");
        return;
    }
    if (!FPortAssigned) {
        RaiseException("Connect: No Port Specified");
        return;
    }
    if (!FAddrAssigned) {
        RaiseException("Connect: No IP Address Specified");
        return;
    }
    if (!FProtoAssigned) {
        RaiseException("Connect: No Protocol Specified");
        return;
    }
    try {
        if (!FProtoResolved) {
            FProtoNum = ResolveProto(FProtoStr);
            FSocketType = FProtoNum == IPPROTO_TCP ? SOCK_STREAM : FProtoNum == IPPROTO_UDP ? SOCK_DGRAM : SOCK_RAW;
            FProtoResolved = true;
        }
        if (!FPortResolved) {
            FPortNum = htons(ResolvePort(FPortStr, FProtoStr));
            FPortResolved = true;
        }
        if (!FLocalPortResolved) {
            FLocalPortNum = FLocalPortStr.empty() ? 0 : htons(ResolvePort(FLocalPortStr, FProtoStr));
            FLocalPortResolved = true;
        }
        if (!FAddrResolved) {
            FAddrIn = ResolveHost(FAddrStr);
            FAddrResolved = true;
        }
    } catch (const ESocketException& e) {
        if (e.ErrorCode != 0) FLastError = e.ErrorCode;
        RaiseException(std::string("connect: ") + e.what());
        return;
    }

    FBufHandler.DeleteAll();
    FBufferedByteCount = 0;
    FAllSent = true;
    FWantWrite = false;

    const int fd = ::socket(AF_INET, FSocketType | SOCK_NONBLOCK | SOCK_CLOEXEC, FProtoNum);
    if (fd < 0) {
        SocketError("Connect (socket)", WinsockErrorFromErrno(errno));
        return;
    }
    FHSocket = fd;
    ++FSocketSerial;
    FCloseInvoked = false;
    FPaused = false;
    FRcvdFlag = false;
    socklen_t len = sizeof(int);
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &FSocketSndBufSize, &len) != 0) {
        SocketError("getsockopt(SO_SNDBUF)", WinsockErrorFromErrno(errno));
        return;
    }
    len = sizeof(int);
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &FSocketRcvBufSize, &len) != 0) {
        SocketError("getsockopt(SO_RCVBUF)", WinsockErrorFromErrno(errno));
        return;
    }

    ChangeState(wsOpened);
    if (!*alive) return;
    if (FState != wsOpened) {
        SocketError("Connect (Invalid operation in OnChangeState)", WSAEINVAL);
        return;
    }

    if (FSocketType == SOCK_STREAM) {
        const int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            SocketError("setsockopt(SO_REUSEADDR)", WinsockErrorFromErrno(errno));
            return;
        }
        if (FComponentOptions.Contains(wsoTcpNoDelay) &&
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            SocketError("setsockopt(IPPROTO_TCP, TCP_NODELAY)", WinsockErrorFromErrno(errno));
            return;
        }
        if (FLingerOnOff != wsLingerNoSet) {
            linger l{};
            l.l_onoff = FLingerOnOff == wsLingerOn ? 1 : 0;
            l.l_linger = FLingerTimeout;
            if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
                SocketError("setsockopt(SO_LINGER)", WinsockErrorFromErrno(errno));
                return;
            }
        }
        if (FKeepAliveOnOff == wsKeepAliveOnSystem) {
            if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
                SocketError("setsockopt(SO_KEEPALIVE)", WinsockErrorFromErrno(errno));
                return;
            }
        } else if (FKeepAliveOnOff == wsKeepAliveOnCustom) {
            const int idle = std::max<int>(1, static_cast<int>(FKeepAliveTime / 1000));
            const int interval = std::max<int>(1, static_cast<int>(FKeepAliveInterval / 1000));
            if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
                setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
                setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) {
                SocketError("WSocket_WSAIoctl(SIO_KEEPALIVE_VALS)", WinsockErrorFromErrno(errno));
                return;
            }
        }
    }
    if (FLocalPortNum != 0 || FLocalAddr != "0.0.0.0") {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = FLocalPortNum;
        try {
            local.sin_addr.s_addr = ResolveHost(FLocalAddr);
        } catch (const ESocketException& e) {
            FLastError = e.ErrorCode ? e.ErrorCode : WSAEADDRNOTAVAIL;
            RaiseException("Bind socket failed - " + ErrorDescEx(FLastError));
            return;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            FLastError = WinsockErrorFromErrno(errno);
            RaiseException("Bind socket failed - " + ErrorDescEx(FLastError));
            return;
        }
    }

    // Readiness watching: the notifiers for this platform socket.
    if (!FNotifiers) {
        try {
            FNotifiers = std::make_unique<Notifiers>(this);
        } catch (const std::exception&) {
            SocketError("WSAAsyncSelect", WSAENOBUFS);
            return;
        }
    }
    FNotifiers->SetSocket(fd);
    FSelectEvents = true;

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = FPortNum;
    remote.sin_addr.s_addr = FAddrIn;
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EINPROGRESS) {
        const int code = WinsockErrorFromErrno(errno);
        FLastError = code;
        SocketError("Connect", code);
        return;
    }
    if (FSocketType == SOCK_DGRAM) {
        ChangeState(wsConnected);
        if (!*alive) return;
        TriggerSessionConnected(0);
        if (!*alive) return;
        UpdateSelect();
        return;
    }
    ChangeState(wsConnecting);
    if (!*alive) return;
    UpdateSelect();
}

// --- readiness -------------------------------------------------------------

void TCustomWSocket::UpdateSelect() {
    if (!FNotifiers) return;
    const bool open = FHSocket >= 0 && FSelectEvents && !FPaused;
    const bool connected = FState == wsConnected || FState == wsSocksConnected;
    const bool wantRead = open && connected && !FNotifiers->ReadPending;
    const bool wantWrite = open && (FState == wsConnecting || (connected && FWantWrite)) && !FNotifiers->WritePending;
    if (FNotifiers->Read.isEnabled() != wantRead) FNotifiers->Read.setEnabled(wantRead);
    if (FNotifiers->Write.isEnabled() != wantWrite) FNotifiers->Write.setEnabled(wantWrite);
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
    if (watchersAlive) --watchers->Signalling;
}

void TCustomWSocket::PostSelect(int events) {
    ++FQueuedSelect;
    PostMessage(FMsg_WM_ASYNCSELECT, static_cast<std::uintptr_t>(FSocketSerial), MakeSelectLParam(events, 0));
}

void TCustomWSocket::UnwatchSocket() {
    if (!FNotifiers) return;
    FNotifiers->Read.setEnabled(false);
    FNotifiers->Write.setEnabled(false);
    FNotifiers->ReadPending = FNotifiers->WritePending = false;
}

void TCustomWSocket::CloseHandleQuietly() {
    if (FHSocket < 0) return;
    UnwatchSocket();
    ::close(FHSocket);
    FHSocket = -1;
    ++FSocketSerial; // messages for the old handle are ignored from now on
}

int TCustomWSocket::DetectReadable(int& errOut) {
    errOut = 0;
    int waiting = 0;
    if (ioctl(FHSocket, FIONREAD, &waiting) == 0 && waiting > 0) return FD_READ;
    char c;
    const ssize_t r = ::recv(FHSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0) return FD_READ;
    if (r == 0) return FD_CLOSE;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    errOut = WinsockErrorFromErrno(errno);
    return FD_CLOSE;
}

void TCustomWSocket::HandleSocketEvent(TNetMessage& Msg) {
    if (FQueuedSelect > 0) --FQueuedSelect;
    const auto lparam = static_cast<std::uintptr_t>(Msg.LParam);
    int events = static_cast<int>(lparam & 0xFFFF);
    auto error = static_cast<std::uint16_t>((lparam >> 16) & 0xFFFF);
    // A notice for an earlier platform socket is stale; the watchers were
    // reset when that socket went.
    if (Msg.WParam != FSocketSerial || FHSocket < 0) return;
    if (FNotifiers) {
        if (events & kReadProbe) FNotifiers->ReadPending = false;
        if (events & kWriteProbe) FNotifiers->WritePending = false;
    }
    if (FPaused) return;
    const auto alive = AliveToken();
    const std::uint64_t serial = FSocketSerial;
    auto current = [&] { return *alive && serial == FSocketSerial && FHSocket >= 0; };

    if (events & kWriteProbe) {
        events &= ~kWriteProbe;
        if (FState == wsConnecting || FState == wsOpened) {
            int soError = 0;
            socklen_t len = sizeof soError;
            if (getsockopt(FHSocket, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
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
        if (found == FD_CLOSE) error = static_cast<std::uint16_t>(readError);
    }

    if (events & FD_CONNECT) {
        ProcessConnectEvent(error);
        if (!current()) return;
    }
    if (events & FD_READ) {
        if (FState != wsConnected) {
            ChangeState(wsConnected);
            if (!current()) return;
            TriggerSessionConnected(error);
            if (!current()) return;
        }
        ReceiveLoop(error, FComponentOptions);
        if (!current()) return;
    }
    if (events & FD_WRITE) {
        TryToSend();
        if (!current()) return;
        if (FAllSent) {
            TriggerDataSent(error);
            if (!current()) return;
        }
    }
    if (events & FD_CLOSE) {
        if (FState != wsConnecting) {
            TWSocketOptions options = FComponentOptions;
            options.Exclude(wsoNoReceiveLoop);
            ReceiveLoop(0, options);
            if (!current()) return;
            if (!FCloseInvoked) {
                FCloseInvoked = true;
                TriggerSessionClosed(error);
                if (!current()) return;
            }
            if (FState != wsClosed) Close();
            if (!current()) return;
        }
    }
    UpdateSelect();
}

void TCustomWSocket::ProcessConnectEvent(std::uint16_t ErrCode) {
    if (FState == wsConnected) return;
    const auto alive = AliveToken();
    ChangeState(wsConnected);
    if (!*alive) return;
    if (ErrCode == 0 && FSocketType == SOCK_STREAM && FCounter) FCounter->SetConnected();
    FReadCount = 0;
    FWriteCount = 0;
    TriggerSessionConnected(ErrCode);
    if (!*alive) return;
    if (ErrCode != 0 && FState != wsClosed) Close();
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
        if (!*alive || serial != FSocketSerial || FHSocket < 0) return;
        if (Options.Contains(wsoNoReceiveLoop)) break;
        if (FLastError != 0) {
            if (FLastError == -1) FLastError = 0;
            break;
        }
        int waiting = 0;
        if (ioctl(FHSocket, FIONREAD, &waiting) != 0) {
            FLastError = WinsockErrorFromErrno(errno);
            break;
        }
        more = waiting > 0;
    }
}

// --- sending ---------------------------------------------------------------

void TCustomWSocket::PutDataInSendBuffer(const void* Data, int Len) {
    if (!Data || Len <= 0) return;
    std::lock_guard guard(FBufHandler.Mutex());
    FBufHandler.Write(static_cast<const char*>(Data), Len);
    FBufferedByteCount += Len;
    FAllSent = false;
}

int TCustomWSocket::Send(const void* Data, int Len) {
    if (FState != wsConnected && FState != wsSocksConnected) {
        SocketError("Send", WSAENOTCONN);
        return -1;
    }
    const auto alive = AliveToken();
    FAllSent = false;
    if (Len > 0) PutDataInSendBuffer(Data, Len);
    TryToSend();
    if (!*alive) return Len > 0 ? Len : 0;
    // OnDataSent always comes from the message loop, never from inside Send.
    if (FAllSent && FHSocket >= 0) PostSelect(FD_WRITE);
    return Len > 0 ? Len : 0;
}

int TCustomWSocket::SendStr(std::string_view Str) {
    return Send(Str.data(), static_cast<int>(std::min<std::size_t>(Str.size(), 0x7FFFFFFF)));
}

void TCustomWSocket::TryToSend() {
    const auto alive = AliveToken();
    for (;;) {
        if (FHSocket < 0 || FBufHandler.IsEmpty()) {
            FAllSent = true;
            return;
        }
        int len = 0;
        const char* data;
        {
            std::lock_guard guard(FBufHandler.Mutex());
            data = FBufHandler.Peek(len);
        }
        if (len <= 0) {
            FAllSent = true;
            return;
        }
        ssize_t sent;
        do {
            sent = ::send(FHSocket, data, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            const int code = WinsockErrorFromErrno(errno);
            if (code == WSAEWOULDBLOCK) {
                FWantWrite = true;
                UpdateSelect();
                return;
            }
            if (code == WSAEINVAL || code == WSAENOTSOCK || code == WSAECONNABORTED || code == WSAECONNRESET ||
                code == WSAENOTCONN) {
                FCloseInvoked = true;
                Close();
                if (!*alive) return;
                TriggerSessionClosed(static_cast<std::uint16_t>(code));
                return;
            }
            FLastError = code;
            SocketError("TryToSend failed", code);
            return;
        }
        if (sent == 0) return;
        const int count = static_cast<int>(sent);
        FBufferedByteCount = std::max<std::int64_t>(0, FBufferedByteCount - count);
        FWriteCount += static_cast<std::uint64_t>(count);
        if (FCounter) FCounter->LastSendTick = GetTickCount();
        {
            std::lock_guard guard(FBufHandler.Mutex());
            FBufHandler.Remove(count);
        }
        TriggerSendData(count);
        if (!*alive) return;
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
    ssize_t n;
    do {
        n = ::recv(FHSocket, Buffer, static_cast<std::size_t>(BufferSize), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        FLastError = WinsockErrorFromErrno(errno);
        return -1;
    }
    FReadCount += static_cast<std::uint64_t>(n);
    if (n > 0 && FCounter) FCounter->LastRecvTick = GetTickCount();
    FRcvdFlag = n == BufferSize;
    return static_cast<int>(n);
}

std::string TCustomWSocket::ReceiveStr() {
    std::string result;
    const int waiting = RcvdCount();
    if (waiting <= 0) return result;
    result.resize(static_cast<std::size_t>(waiting));
    const int n = Receive(result.data(), waiting);
    result.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return result;
}

int TCustomWSocket::RcvdCount() {
    int waiting = 0;
    if (FHSocket < 0 || ioctl(FHSocket, FIONREAD, &waiting) != 0) {
        SocketError("ioctlSocket", FHSocket < 0 ? WSAENOTSOCK : WinsockErrorFromErrno(errno));
        return -1;
    }
    return waiting;
}

// --- closing ---------------------------------------------------------------

void TCustomWSocket::Close() { InternalClose(true, 0); }

void TCustomWSocket::CloseDelayed() {
    // Counted with the socket notices: a notice arriving after it must not
    // overtake it.
    ++FQueuedSelect;
    PostMessage(FMsg_WM_CLOSE_DELAYED);
}

void TCustomWSocket::Abort() {
    const auto alive = AliveToken();
    InternalCancelDnsLookup(true);
    if (!*alive) return;
    {
        std::lock_guard guard(FBufHandler.Mutex());
        FBufHandler.DeleteAll();
    }
    FBufferedByteCount = 0;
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
    if (FHSocket < 0) {
        if (FState != wsClosed) {
            ChangeState(wsClosed);
            if (!*alive) return;
            try {
                AssignDefaultValue();
            } catch (...) {
            }
        }
        return;
    }
    if (FState == wsClosed) return;
    if (bShut) ::shutdown(FHSocket, SHUT_WR);
    UnwatchSocket();
    const int fd = FHSocket;
    FHSocket = -1;
    ++FSocketSerial;
    if (::close(fd) != 0 && errno != EINTR) {
        // The descriptor is gone either way on this platform; report and stop.
        SocketError("Disconnect (closesocket)", WinsockErrorFromErrno(errno));
        return;
    }
    ChangeState(wsClosed);
    if (!*alive) return;
    if (!FDestroying && !FCloseInvoked) {
        FCloseInvoked = true;
        TriggerSessionClosed(Error);
        if (!*alive) return;
    }
    try {
        AssignDefaultValue();
    } catch (...) {
    }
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

void TCustomWSocket::PostTestError() { PostMessage(FMsg_WM_TRIGGER_EXCEPTION); }

void TCustomWSocket::WndProc(TNetMessage& Msg) {
    if (Msg.Msg == FMsg_WM_ASYNCSELECT)
        HandleSocketEvent(Msg);
    else if (Msg.Msg == FMsg_WM_ASYNCGETHOSTBYNAME)
        HandleLookupDone(Msg);
    else if (Msg.Msg == FMsg_WM_ASYNCGETHOSTBYADDR)
        ; // reverse lookups are not started by this socket
    else if (Msg.Msg == FMsg_WM_CLOSE_DELAYED) {
        if (FQueuedSelect > 0) --FQueuedSelect;
        Close();
    }
    else if (Msg.Msg == FMsg_WM_TRIGGER_EXCEPTION)
        throw ESocketException("Test exception in WSocket");
    else if (Msg.Msg == FMsg_WM_TRIGGER_DATA_AVAILABLE)
        ; // line mode is not delivered separately
    else
        TNetWndControl::WndProc(Msg);
}

void TCustomWSocket::AbortComponent() {
    const auto alive = AliveToken();
    try {
        if (auto hook = AbortHook) hook();
    } catch (...) {
    }
    if (!*alive) return;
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
        std::unique_lock<std::mutex> guard;
        if (job) guard = std::unique_lock(job->Lock);
        TNetWndControl::ThreadDetach();
    }
    // The notifiers belong to the old thread's event loop; queued notices
    // went with the slots.
    DropNotifiers();
    FQueuedSelect = 0;
}

void TCustomWSocket::ThreadAttach() {
    TNetWndControl::ThreadAttach();
    if (FLookupJob) {
        // A lookup that finished while detached lost its notice: give it again.
        std::lock_guard guard(FLookupJob->Lock);
        if (FLookupJob->Done)
            PostMessage(FMsg_WM_ASYNCGETHOSTBYNAME, static_cast<std::uintptr_t>(FLookupJob->Handle),
                        MakeSelectLParam(0, FLookupJob->Error));
    }
    if (FHSocket >= 0) {
        FNotifiers = std::make_unique<Notifiers>(this);
        FNotifiers->SetSocket(FHSocket);
        UpdateSelect();
    }
}

} // namespace clipvane
