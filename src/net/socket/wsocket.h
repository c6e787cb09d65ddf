#pragma once
// TWSocket, the published socket, and the class chain under it:
// TCustomWSocket -> TCustomSocksWSocket (SOCKS settings; negotiation not
// available here) -> TCustomLineWSocket (line settings; line mode stays off,
// bytes pass through unchanged) -> TCustomSyncWSocket -> TWSocket.
//
// Thread and ownership rules are those of TCustomWSocket: a socket lives on
// the thread that created it and its events fire there.

#include "net/socket/custom_wsocket.h"
#include "net/socket/wsocket_resolve.h"

#include <functional>
#include <string>
#include <string_view>

namespace clipvane {

enum TSocksAuthentication : std::uint8_t { socksNoAuthentication, socksAuthenticateUsercode };

class TCustomSocksWSocket : public TCustomWSocket {
public:
    using TCustomWSocket::TCustomWSocket;

    // Changeable only while closed; "Can't change socks ... if not closed".
    const std::string& SocksServer() const { return FSocksServer; }
    void SetSocksServer(std::string_view value);
    const std::string& SocksPort() const { return FSocksPort; }
    void SetSocksPort(std::string_view value);
    // "4", "4A", "4a" or "5"; anything else fails with
    // "Invalid socks level. Must be 4, 4A or 5.".
    const std::string& SocksLevel() const { return FSocksLevel; }
    void SetSocksLevel(std::string_view value);
    const std::string& SocksUsercode() const { return FSocksUsercode; }
    void SetSocksUsercode(std::string_view value) { FSocksUsercode = value; }
    const std::string& SocksPassword() const { return FSocksPassword; }
    void SetSocksPassword(std::string_view value) { FSocksPassword = value; }
    TSocksAuthentication SocksAuthentication() const { return FSocksAuthentication; }
    void SetSocksAuthentication(TSocksAuthentication value) { FSocksAuthentication = value; }

    // With no SOCKS server set this is TCustomWSocket::Connect.
    void Connect() override;

    std::function<void(TCustomWSocket* Sender, std::uint16_t ErrCode)> OnSocksConnected;
    std::function<void(TCustomWSocket* Sender, int Error, const std::string& Msg)> OnSocksError;
    std::function<void(TCustomWSocket* Sender, int AuthState)> OnSocksAuthState;

protected:
    void AssignDefaultValue() override;

private:
    std::string FSocksServer, FSocksPort, FSocksLevel = "5";
    std::string FSocksUsercode, FSocksPassword;
    TSocksAuthentication FSocksAuthentication = socksNoAuthentication;
};

class TCustomLineWSocket : public TCustomSocksWSocket {
public:
    using TCustomSocksWSocket::TCustomSocksWSocket;

    bool LineMode() const { return FLineMode; }
    // Line mode is not built: switching it on reports "Line mode is not
    // available" rather than delivering raw bytes to a caller expecting lines.
    void SetLineMode(bool value);
    const std::string& LineEnd() const { return FLineEnd; }
    void SetLineEnd(std::string_view value) { FLineEnd = value; }
    int LineLimit() const { return FLineLimit; }
    void SetLineLimit(int value) { FLineLimit = value; }
    bool LineEcho() const { return FLineEcho; }
    void SetLineEcho(bool value) { FLineEcho = value; }
    bool LineEdit() const { return FLineEdit; }
    void SetLineEdit(bool value) { FLineEdit = value; }

    std::function<void(TCustomWSocket* Sender, int RcvdLength, bool& ClearData)>
        OnLineLimitExceeded;

private:
    bool FLineMode = false;
    std::string FLineEnd = "\r\n";
    int FLineLimit = 65536;
    bool FLineEcho = false;
    bool FLineEdit = false;
};

class TCustomSyncWSocket : public TCustomLineWSocket {
public:
    using TCustomLineWSocket::TCustomLineWSocket;
};

class TWSocket : public TCustomSyncWSocket {
public:
    using TCustomSyncWSocket::TCustomSyncWSocket;
};

} // namespace clipvane
