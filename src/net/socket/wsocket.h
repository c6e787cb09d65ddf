#pragma once
// TWSocket, the published socket, and the class chain under it:
// TCustomWSocket -> TCustomSocksWSocket (SOCKS settings; negotiation not
// available here) -> TCustomLineWSocket (line mode) -> TCustomSyncWSocket ->
// TWSocket.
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

// Line mode: with LineMode on (and LineEnd not empty) received bytes are
// gathered and OnDataAvailable fires once per complete line, Receive then
// giving that line with its LineEnd; what is left when the peer closes comes
// as a last line. With LineMode off, bytes still gathered are returned first.
class TCustomLineWSocket : public TCustomSocksWSocket {
public:
    using TCustomSocksWSocket::TCustomSocksWSocket;

    bool LineMode() const { return FLineMode; }
    void SetLineMode(bool value) { FLineMode = value; }
    const std::string& LineEnd() const { return FLineEnd; }
    void SetLineEnd(std::string_view value) { FLineEnd = value; }
    int LineLimit() const { return FLineLimit; }
    void SetLineLimit(int value) { FLineLimit = value; }
    // Sends every received byte straight back (for interactive peers).
    bool LineEcho() const { return FLineEcho; }
    void SetLineEcho(bool value) { FLineEcho = value; }
    // A backspace (8) removes itself and the byte before it from the line.
    bool LineEdit() const { return FLineEdit; }
    void SetLineEdit(bool value) { FLineEdit = value; }

    void Connect() override;
    int Receive(void* Buffer, int BufferSize) override;
    int RcvdCount() override;

    // A line grew past LineLimit without a line end; the gathered bytes are
    // dropped unless the handler clears ClearData.
    std::function<void(TCustomWSocket* Sender, int RcvdLength, bool& ClearData)> OnLineLimitExceeded;

protected:
    bool TriggerDataAvailable(std::uint16_t ErrCode) override;

private:
    // Reads everything waiting into FRcvdBuf; true when the peer has closed.
    bool GatherWaiting();
    // Fires OnDataAvailable for one line of `length` bytes at the front.
    bool DeliverLine(std::size_t length, std::uint16_t ErrCode);

    bool FLineMode = false;
    std::string FLineEnd = "\r\n";
    int FLineLimit = 65536;
    bool FLineEcho = false;
    bool FLineEdit = false;
    std::string FRcvdBuf;        // gathered bytes not yet taken
    std::size_t FLineLength = 0; // bytes of the line being delivered still to take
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
