#include "net/socket/wsocket.h"

namespace clipvane {

namespace {
std::string TrimText(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return std::string(s);
}
} // namespace

void TCustomSocksWSocket::SetSocksServer(std::string_view value) {
    if (State() != wsClosed) {
        RaiseException("Can't change socks server if not closed");
        return;
    }
    FSocksServer = TrimText(value);
}

void TCustomSocksWSocket::SetSocksPort(std::string_view value) {
    if (State() != wsClosed) {
        RaiseException("Can't change socks port if not closed");
        return;
    }
    FSocksPort = TrimText(value);
}

void TCustomSocksWSocket::SetSocksLevel(std::string_view value) {
    if (State() != wsClosed) {
        RaiseException("Can't change socks level if not closed");
        return;
    }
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
    FSocksLevel.assign(
        1, '5'); // not operator=(const char*): GCC 12 misreads it as an overlapping copy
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
    if (proto != 6) {
        RaiseException("TCP is the only protocol supported thru socks server");
        return;
    }
    // The program never sets a SOCKS server; connecting through one is not
    // available in this build, and saying so beats connecting directly.
    RaiseException("Connect: SOCKS negotiation is not available");
}

void TCustomLineWSocket::SetLineMode(bool value) {
    if (value) {
        RaiseException("Line mode is not available");
        return;
    }
    FLineMode = false;
}

} // namespace clipvane
