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
// start watching it and start the non-blocking connect.

namespace clipvane {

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
            FAddrIsIPv6 = ParseIPv6Literal(FAddrStr, FAddrIn6);
            if (!FAddrIsIPv6)
                FAddrIn = ResolveHost(FAddrStr);
            FAddrResolved = true;
        }
    } catch (const ESocketException& e) {
        if (e.ErrorCode != 0)
            FLastError = e.ErrorCode;
        RaiseException(std::string("connect: ") + e.what());
        return;
    }

    FBufHandler.DeleteAll();
    FBufferedByteCount = 0;
    FAllSent = true;
    FWantWrite = false;

    const int family = FAddrIsIPv6 ? AF_INET6 : AF_INET;
    const int fd = ::socket(family, FSocketType | SOCK_NONBLOCK | SOCK_CLOEXEC, FProtoNum);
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
    if (!*alive)
        return;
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
    // An IPv6 connection binds only where a local port is asked for; its
    // local address is then the unspecified one.
    if (FAddrIsIPv6 && FLocalPortNum != 0) {
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_port = FLocalPortNum;
        local.sin6_addr = in6addr_any;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            FLastError = WinsockErrorFromErrno(errno);
            RaiseException("Bind socket failed - " + ErrorDescEx(FLastError));
            return;
        }
    } else if (!FAddrIsIPv6 && (FLocalPortNum != 0 || FLocalAddr != "0.0.0.0")) {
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
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&remote), remoteSize);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EINPROGRESS) {
        const int code = WinsockErrorFromErrno(errno);
        FLastError = code;
        SocketError("Connect", code);
        return;
    }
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
    ChangeState(wsConnecting);
    if (!*alive)
        return;
    UpdateSelect();
}

} // namespace clipvane
