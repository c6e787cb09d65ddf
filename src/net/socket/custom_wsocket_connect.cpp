/*
 * Starts a client connection by running a fixed chain of steps: check the settings, resolve the
 * protocol, ports and address, open a non-blocking platform socket, set the stream options, bind
 * locally, hand the descriptor to the readiness watchers, and issue connect. Each step returns an
 * optional ConnectFailure, and the chain stops at the first one, so every failure goes through
 * FailConnect. A failure marked addressRefused makes FailConnect try the next of the addresses
 * stored by SetAddrList, and TryNextAddress then re-enters Connect. Flags remember each resolved
 * setting, so a retry resolves only the new address.
 */
#include "net/socket/custom_wsocket.h"
#include "net/socket/custom_wsocket_parts.h"
#include "net/socket/wsocket_resolve.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// Connect: resolve the settings, make the platform socket with its options,
// start watching it and start the non-blocking connect. Each step answers
// with the failure it met, if any; Connect reports it in one place.

namespace clipvane {

using wsocket_detail::ConnectFailure;

namespace {

// A Raise failure ends in RaiseException with this text; FailConnect first copies a non-zero code
// into FLastError.
ConnectFailure raised(std::string text, int code = 0) { return {ConnectFailure::Raise, std::move(text), code}; }

// A Call failure ends in SocketError with the call's name and its Winsock code.
ConnectFailure callFailed(std::string call, int code) { return {ConnectFailure::Call, std::move(call), code}; }

// Reads errno at once, so it has to be called directly after the failing platform call, before
// anything else can change errno.
ConnectFailure callFailed(std::string call) { return callFailed(std::move(call), WinsockErrorFromErrno(errno)); }

// Only the socket and connect failures pass through here, so bind, option and watcher failures
// never lead to a fallback address.
ConnectFailure refusedIfUnreachable(ConnectFailure failure) {
    failure.addressRefused = wsocket_detail::IsAddressRefusal(failure.code);
    return failure;
}

} // namespace

// --- connect ---------------------------------------------------------------

void TCustomWSocket::Connect() {
    // The owner's handlers run inside ChangeState and may end the object; once the token reads
    // false, Connect returns without touching any member.
    const auto alive = AliveToken();
    std::optional<ConnectFailure> failure = CheckConnectSettings();
    if (!failure)
        failure = ResolveConnectSettings();
    if (!failure)
        failure = OpenPlatformSocket();
    if (!failure) {
        ChangeState(wsOpened);
        if (!*alive)
            return;
        // The state-change handler may have closed or reopened the socket; any state other than
        // wsOpened stops the connect as an invalid operation.
        if (FState != wsOpened)
            failure = callFailed("Connect (Invalid operation in OnChangeState)", WSAEINVAL);
    }
    if (!failure)
        failure = ApplySocketOptions();
    if (!failure)
        failure = BindLocalAddress();
    if (!failure)
        failure = WatchPlatformSocket();
    if (!failure)
        failure = StartConnect();
    if (failure) {
        FailConnect(*failure);
        return;
    }
    // For a stream this only means connect is under way; its result arrives later as a readiness
    // notice.
    ConnectStarted();
}

void TCustomWSocket::FailConnect(const ConnectFailure& failure) {
    // Another address of the name may take the connection.
    if (failure.addressRefused && TryNextAddress())
        return;
    // SocketError takes the code itself; a Raise failure whose code is 0 leaves FLastError as it
    // was.
    if (failure.kind == ConnectFailure::Call) {
        SocketError(failure.text, failure.code);
        return;
    }
    if (failure.code != 0)
        FLastError = failure.code;
    RaiseException(failure.text);
}

std::optional<ConnectFailure> TCustomWSocket::CheckConnectSettings() const {
    if (FHSocket >= 0 && FState != wsClosed)
        return raised("Connect: Socket already in use");
    // The checks run in the order port, address, protocol, so with none of them assigned the port
    // message is the one raised.
    if (!FPortAssigned)
        return raised("Connect: No Port Specified");
    if (!FAddrAssigned)
        return raised("Connect: No IP Address Specified");
    if (!FProtoAssigned)
        return raised("Connect: No Protocol Specified");
    return std::nullopt;
}

std::optional<ConnectFailure> TCustomWSocket::ResolveConnectSettings() {
    try {
        // Each setting is resolved once and its flag kept; TryNextAddress clears only the address
        // flag.
        if (!FProtoResolved) {
            FProtoNum = ResolveProto(FProtoStr);
            // TCP gives SOCK_STREAM, UDP gives SOCK_DGRAM, and any other protocol number gives a
            // raw socket.
            FSocketType = FProtoNum == IPPROTO_TCP ? SOCK_STREAM : FProtoNum == IPPROTO_UDP ? SOCK_DGRAM : SOCK_RAW;
            FProtoResolved = true;
        }
        if (!FPortResolved) {
            // Ports are kept in network byte order, ready for a sockaddr; port 80 on a
            // little-endian host is stored as 0x5000.
            FPortNum = htons(ResolvePort(FPortStr, FProtoStr));
            FPortResolved = true;
        }
        if (!FLocalPortResolved) {
            // An empty local port becomes 0, and the kernel then picks the port.
            FLocalPortNum = FLocalPortStr.empty() ? 0 : htons(ResolvePort(FLocalPortStr, FProtoStr));
            FLocalPortResolved = true;
        }
        if (!FAddrResolved) {
            // An IPv6 literal fills FAddrIn6 and skips name resolution; anything else goes through
            // ResolveHost as IPv4.
            FAddrIsIPv6 = ParseIPv6Literal(FAddrStr, FAddrIn6);
            if (!FAddrIsIPv6)
                FAddrIn = ResolveHost(FAddrStr);
            FAddrResolved = true;
        }
    } catch (const ESocketException& e) {
        return raised(std::string("connect: ") + e.what(), e.ErrorCode);
    }
    return std::nullopt;
}

std::optional<ConnectFailure> TCustomWSocket::OpenPlatformSocket() {
    // The send buffer and its flags are cleared before a new descriptor exists, so the connection
    // starts with nothing left to write.
    FBufHandler.DeleteAll();
    FBufferedByteCount = 0;
    FAllSent = true;
    FWantWrite = false;

    const int family = FAddrIsIPv6 ? AF_INET6 : AF_INET;
    // With SOCK_NONBLOCK, connect returns EINPROGRESS instead of blocking; with SOCK_CLOEXEC the
    // descriptor is not inherited across exec.
    const int fd = ::socket(family, FSocketType | SOCK_NONBLOCK | SOCK_CLOEXEC, FProtoNum);
    if (fd < 0)
        return refusedIfUnreachable(callFailed("Connect (socket)"));
    FHSocket = fd;
    // The new serial makes socket-event messages posted for an earlier descriptor stale, and
    // HandleSocketEvent drops them.
    ++FSocketSerial;
    FCloseInvoked = false;
    FPaused = false;
    FRcvdFlag = false;
    socklen_t len = sizeof(int);
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &FSocketSndBufSize, &len) != 0)
        return callFailed("getsockopt(SO_SNDBUF)");
    // len is reset because getsockopt may have overwritten it on the first call.
    len = sizeof(int);
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &FSocketRcvBufSize, &len) != 0)
        return callFailed("getsockopt(SO_RCVBUF)");
    return std::nullopt;
}

std::optional<ConnectFailure> TCustomWSocket::ApplySocketOptions() {
    // UDP and raw sockets skip every option below, linger included.
    if (FSocketType != SOCK_STREAM)
        return std::nullopt;
    const int fd = FHSocket;
    const int on = 1;
    // SO_REUSEADDR lets a local port fixed by BindLocalAddress be bound again while an earlier
    // connection on it is still in TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return callFailed("setsockopt(SO_REUSEADDR)");
    if (FComponentOptions.Contains(wsoTcpNoDelay) && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return callFailed("setsockopt(IPPROTO_TCP, TCP_NODELAY)");
    // wsLingerNoSet leaves the system default; otherwise l_linger carries FLingerTimeout in
    // seconds.
    if (FLingerOnOff != wsLingerNoSet) {
        linger l{};
        l.l_onoff = FLingerOnOff == wsLingerOn ? 1 : 0;
        l.l_linger = FLingerTimeout;
        if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
            return callFailed("setsockopt(SO_LINGER)");
    }
    if (FKeepAliveOnOff == wsKeepAliveOnSystem) {
        if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
            return callFailed("setsockopt(SO_KEEPALIVE)");
    } else if (FKeepAliveOnOff == wsKeepAliveOnCustom) {
        // The times are divided by 1000 into the whole seconds the TCP options take, and are at
        // least 1: 2500 gives 2 and 400 gives 1.
        const int idle = std::max<int>(1, static_cast<int>(FKeepAliveTime / 1000));
        const int interval = std::max<int>(1, static_cast<int>(FKeepAliveInterval / 1000));
        if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0)
            return callFailed("WSocket_WSAIoctl(SIO_KEEPALIVE_VALS)");
    }
    return std::nullopt;
}

std::optional<ConnectFailure> TCustomWSocket::BindLocalAddress() {
    sockaddr_storage local{};
    socklen_t size = 0;
    if (FAddrIsIPv6) {
        // An IPv6 connection binds only where a local port is asked for; its
        // local address is then the unspecified one.
        if (FLocalPortNum == 0)
            return std::nullopt;
        auto* l6 = reinterpret_cast<sockaddr_in6*>(&local);
        l6->sin6_family = AF_INET6;
        l6->sin6_port = FLocalPortNum;
        l6->sin6_addr = in6addr_any;
        size = sizeof(sockaddr_in6);
    } else {
        if (FLocalPortNum == 0 && FLocalAddr == "0.0.0.0")
            return std::nullopt;
        auto* l4 = reinterpret_cast<sockaddr_in*>(&local);
        l4->sin_family = AF_INET;
        l4->sin_port = FLocalPortNum;
        try {
            l4->sin_addr.s_addr = ResolveHost(FLocalAddr);
        } catch (const ESocketException& e) {
            // A resolver error that has no code is reported as WSAEADDRNOTAVAIL, so this failure
            // always carries a non-zero code.
            const int code = e.ErrorCode ? e.ErrorCode : WSAEADDRNOTAVAIL;
            return raised("Bind socket failed - " + ErrorDescEx(code), code);
        }
        size = sizeof(sockaddr_in);
    }
    if (::bind(FHSocket, reinterpret_cast<sockaddr*>(&local), size) != 0) {
        const int code = WinsockErrorFromErrno(errno);
        return raised("Bind socket failed - " + ErrorDescEx(code), code);
    }
    return std::nullopt;
}

std::optional<ConnectFailure> TCustomWSocket::WatchPlatformSocket() {
    // The watcher pair is made once and reused for every later descriptor of this object.
    if (!FNotifiers) {
        try {
            FNotifiers = std::make_unique<Notifiers>(this);
        } catch (const std::exception&) {
            return callFailed("WSAAsyncSelect", WSAENOBUFS);
        }
    }
    // SetSocket disables both notifiers and clears their pending flags, so nothing is watched
    // until ConnectStarted calls UpdateSelect.
    FNotifiers->SetSocket(FHSocket);
    // UpdateSelect enables no notifier unless this flag is set.
    FSelectEvents = true;
    return std::nullopt;
}

std::optional<ConnectFailure> TCustomWSocket::StartConnect() {
    // remote is zeroed, so the fields not set below, such as sin6_scope_id, stay 0.
    sockaddr_storage remote{};
    socklen_t remoteSize = 0;
    if (FAddrIsIPv6) {
        auto* r6 = reinterpret_cast<sockaddr_in6*>(&remote);
        r6->sin6_family = AF_INET6;
        r6->sin6_port = FPortNum;
        std::memcpy(&r6->sin6_addr, FAddrIn6, sizeof FAddrIn6);
        remoteSize = sizeof(sockaddr_in6);
    } else {
        auto* r4 = reinterpret_cast<sockaddr_in*>(&remote);
        r4->sin_family = AF_INET;
        r4->sin_port = FPortNum;
        r4->sin_addr.s_addr = FAddrIn;
        remoteSize = sizeof(sockaddr_in);
    }
    int r;
    // A connect interrupted by a signal is retried. EINPROGRESS means the handshake goes on; it
    // ends in a write notice, which Examine reads through SO_ERROR.
    do {
        r = ::connect(FHSocket, reinterpret_cast<sockaddr*>(&remote), remoteSize);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EINPROGRESS)
        return refusedIfUnreachable(callFailed("Connect"));
    return std::nullopt;
}

void TCustomWSocket::ConnectStarted() {
    const auto alive = AliveToken();
    // A datagram socket has no handshake: it counts as connected at once, and the
    // session-connected event fires with error 0.
    if (FSocketType == SOCK_DGRAM) {
        ChangeState(wsConnected);
        if (!*alive)
            return;
        TriggerSessionConnected(0);
        if (!*alive)
            return;
        UpdateSelect();
        return;
    }
    // A stream waits in wsConnecting; UpdateSelect then enables the write notifier, whose notice
    // becomes the connect event.
    ChangeState(wsConnecting);
    if (!*alive)
        return;
    UpdateSelect();
}

// --- the other addresses of a name -------------------------------------------

void TCustomWSocket::SetAddrList(const std::vector<std::string>& addresses) {
    // The first address becomes the one to connect to; an empty list sets an empty address.
    SetAddr(addresses.empty() ? std::string() : addresses.front());
    // The fallbacks are replaced only while closed. A list a, b, c connects to a and leaves b and
    // c, to be tried in that order.
    if (FState == wsClosed && !addresses.empty())
        FAddrFallbacks.assign(addresses.begin() + 1, addresses.end());
}

bool TCustomWSocket::TryNextAddress() {
    if (FAddrFallbacks.empty() || FSocketType != SOCK_STREAM)
        return false;
    // The refused attempt ends without a connect or close event: the owner
    // hears only of the last one. Its state changes show each attempt.
    const auto alive = AliveToken();
    // The refused descriptor is closed without a close event, and the serial bump inside
    // CloseHandleQuietly makes its pending messages stale.
    CloseHandleQuietly();
    FAddrStr = FAddrFallbacks.front();
    FAddrFallbacks.erase(FAddrFallbacks.begin());
    // Protocol and ports stay resolved, so the retry resolves only the new address.
    FAddrResolved = false;
    ChangeState(wsClosed);
    if (*alive)
        Connect();
    // Returns true even when the object ended in the state handler, so FailConnect stops either
    // way; failures of the retry are reported by the nested Connect.
    return true;
}

} // namespace clipvane
