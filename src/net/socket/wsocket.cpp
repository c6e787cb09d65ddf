/*
 * Adds two layers over TCustomWSocket: a SOCKS layer and a line layer. The SOCKS settings can
 * change only while the socket is closed, and its Connect goes direct when no SOCKS server is set
 * but refuses when one is. In line mode, TriggerDataAvailable drains the socket into FRcvdBuf
 * through GatherWaiting, cuts it at each FLineEnd and hands each line to the data handler through
 * DeliverLine. While a line is being delivered, Receive and RcvdCount expose only that line's
 * FLineLength bytes. AliveToken is checked after each handler call, since a handler may destroy
 * the socket.
 */
#include "net/socket/wsocket.h"

#include "common/text.h"

#include <algorithm>
#include <cstring>

namespace clipvane {

void TCustomSocksWSocket::SetSocksServer(std::string_view value) {
    if (State() != wsClosed) {
        RaiseException("Can't change socks server if not closed");
        return;
    }
    FSocksServer = TrimControl(value);
}

void TCustomSocksWSocket::SetSocksPort(std::string_view value) {
    if (State() != wsClosed) {
        RaiseException("Can't change socks port if not closed");
        return;
    }
    FSocksPort = TrimControl(value);
}

void TCustomSocksWSocket::SetSocksLevel(std::string_view value) {
    if (State() != wsClosed) {
        RaiseException("Can't change socks level if not closed");
        return;
    }
    // Lowercase 4a is accepted and stored as given.
    if (value != "4" && value != "4A" && value != "4a" && value != "5") {
        RaiseException("Invalid socks level. Must be 4, 4A or 5.");
        return;
    }
    FSocksLevel = std::string(value);
}

void TCustomSocksWSocket::AssignDefaultValue() {
    TCustomWSocket::AssignDefaultValue();
    FSocksServer.clear();
    FSocksPort.clear();
    FSocksLevel.assign(1, '5'); // not operator=(const char*): GCC 12 misreads it as an overlapping copy
}

void TCustomSocksWSocket::Connect() {
    if (FSocksServer.empty()) {
        TCustomWSocket::Connect();
        return;
    }
    int proto = 0;
    try {
        proto = ResolveProto(Proto());
    } catch (const ESocketException& e) {
        RaiseException(std::string("connect: ") + e.what());
        return;
    }
    // As the message below says, 6 (TCP) is the only protocol number allowed here.
    if (proto != 6) {
        RaiseException("TCP is the only protocol supported thru socks server");
        return;
    }
    // The program never sets a SOCKS server; connecting through one is not
    // available in this build, and saying so beats connecting directly.
    RaiseException("Connect: SOCKS negotiation is not available");
}

void TCustomLineWSocket::Connect() {
    // A new connection starts with no bytes and no pending line left from the last one.
    FRcvdBuf.clear();
    FLineLength = 0;
    TCustomSocksWSocket::Connect();
}

bool TCustomLineWSocket::GatherWaiting() {
    char chunk[8192];
    for (;;) {
        const int n = TCustomWSocket::Receive(chunk, sizeof chunk);
        // Receive returning 0 means the peer closed; reporting true lets the caller flush a last
        // unterminated line.
        if (n == 0)
            return true;
        if (n < 0)
            return false; // nothing more now (LastError says why)
        // The echo sends the raw chunk, backspaces included, before any editing.
        if (FLineEcho)
            Send(chunk, n);
        if (!FLineEdit) {
            FRcvdBuf.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        for (int i = 0; i < n; ++i) {
            // A backspace removes the last buffered byte, even one gathered by an earlier call; on
            // an empty buffer it is ignored.
            if (chunk[i] == '\b') {
                if (!FRcvdBuf.empty())
                    FRcvdBuf.pop_back();
            } else {
                FRcvdBuf.push_back(chunk[i]);
            }
        }
    }
}

bool TCustomLineWSocket::DeliverLine(std::size_t length, std::uint16_t ErrCode) {
    const auto alive = AliveToken();
    FLineLength = length;
    TCustomWSocket::TriggerDataAvailable(ErrCode);
    if (!*alive)
        return false;
    // A line the handler did not take is dropped, so the next one can come.
    if (FLineLength > 0) {
        // Example: with buffer "ab\r\ncd" and line end "\r\n" the line length is 4; a handler that
        // reads nothing leaves FLineLength at 4, so "ab\r\n" is erased and "cd" stays.
        FRcvdBuf.erase(0, std::min(FLineLength, FRcvdBuf.size()));
        FLineLength = 0;
    }
    return true;
}

bool TCustomLineWSocket::TriggerDataAvailable(std::uint16_t ErrCode) {
    if (!FLineMode || FLineEnd.empty())
        return TCustomSocksWSocket::TriggerDataAvailable(ErrCode);
    if (!OnDataAvailable) {
        // Nobody takes lines: drop what arrives, or it would be announced again and again.
        GatherWaiting();
        FRcvdBuf.clear();
        SetLastError(kStopReceiveLoop);
        return true;
    }
    const auto alive = AliveToken();
    const bool peerClosed = GatherWaiting();
    // Taken before any handler runs, since a handler may call Receive and change LastError.
    const int readError = LastError();
    for (;;) {
        const std::size_t pos = FRcvdBuf.find(FLineEnd);
        if (pos == std::string::npos)
            break;
        if (!DeliverLine(pos + FLineEnd.size(), ErrCode))
            return true;
        if (!FLineMode)
            return true; // switched off by the handler: the rest waits for Receive
    }
    // After the peer has closed, leftover bytes without a line end go out as one last line.
    if (peerClosed && !FRcvdBuf.empty()) {
        if (!DeliverLine(FRcvdBuf.size(), ErrCode))
            return true;
    }
    if (FLineLimit > 0 && FRcvdBuf.size() > static_cast<std::size_t>(FLineLimit)) {
        bool clearData = true;
        // The handler may set clearData to false to keep the oversized data.
        if (auto handler = OnLineLimitExceeded)
            handler(this, static_cast<int>(FRcvdBuf.size()), clearData);
        if (!*alive)
            return true;
        if (clearData)
            FRcvdBuf.clear();
    }
    // Everything waiting has been taken: the receive loop stops here.
    SetLastError(readError == 0 ? kStopReceiveLoop : readError);
    return true;
}

int TCustomLineWSocket::Receive(void* Buffer, int BufferSize) {
    if (!Buffer || BufferSize < 0)
        return TCustomSocksWSocket::Receive(Buffer, BufferSize);
    std::size_t available = 0;
    if (FLineMode && !FLineEnd.empty())
        available = FLineLength; // only the line being delivered
    else
        available = FRcvdBuf.size(); // what line mode left behind comes first
    if (available == 0) {
        if (FLineMode && !FLineEnd.empty()) {
            // In line mode with no line being delivered, Receive gives nothing and reports
            // would-block instead of reading the socket behind the line splitter.
            SetLastError(WSAEWOULDBLOCK);
            return -1;
        }
        return TCustomSocksWSocket::Receive(Buffer, BufferSize);
    }
    const std::size_t n = std::min(available, static_cast<std::size_t>(BufferSize));
    std::memcpy(Buffer, FRcvdBuf.data(), n);
    FRcvdBuf.erase(0, n);
    // Counts the line down as the handler reads it in pieces, so that DeliverLine erases only what
    // was left.
    if (FLineLength > 0)
        FLineLength -= n;
    SetRcvdFlag(static_cast<int>(n) == BufferSize);
    return static_cast<int>(n);
}

int TCustomLineWSocket::RcvdCount() {
    if (FLineMode && !FLineEnd.empty() && FLineLength > 0)
        return static_cast<int>(FLineLength);
    if (!FLineMode && !FRcvdBuf.empty())
        return static_cast<int>(FRcvdBuf.size());
    // In line mode with no line pending, a partial line sitting in FRcvdBuf is not counted.
    return TCustomSocksWSocket::RcvdCount();
}

} // namespace clipvane
