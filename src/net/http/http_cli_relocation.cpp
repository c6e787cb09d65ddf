// THttpCli: relocation. Accepting a Location header, starting the relocated
// request on the open connection or after a close, counting relocations and
// restoring the streams.
#include "net/http/http_cli.h"

#include "common/text.h"
#include "net/http/parse_url.h"

namespace clipvane {

// ---------------------------------------------------------------- accepting a Location

void THttpCli::AcceptLocation(const std::string& value) {
    if (FRequestType == httpPUT) {
        FLocation = value;
        return;
    }
    if (!FollowRelocation)
        return;
    if (HasControlByte(value))
        throw EHttpLocalFailure(kTextInvalidLocation);
    FLocationFlag = true;
    // Any scheme makes the address absolute; one the client cannot speak fails
    // the request with its name instead of being taken for a path here.
    const bool absolute = HasScheme(value);
    const Origin before = TargetOrigin();
    if (Proxy.empty())
        RelocateDirect(value, absolute);
    else
        RelocateThroughProxy(value, absolute);
    // The server's credentials are that server's: another scheme, host or
    // port never sees them. The proxy's stay, they are the proxy's.
    if (TargetOrigin() != before)
        ForgetServerCredentials();
    if (absolute)
        TakeAddressCredentials(ParseURL(value));
}

THttpCli::Origin THttpCli::TargetOrigin() const {
    // Through a proxy, Path holds the absolute address with its scheme.
    const std::string scheme = Proxy.empty() ? FProtocol : ParseURL(FPath).proto;
    const std::string lower = LowerAscii(scheme.empty() ? std::string("http") : scheme);
    return {lower, LowerAscii(FTargetHost), PortOrDefault(FTargetPort, lower)};
}

void THttpCli::TakeAddressCredentials(const ParsedUrl& url) {
    if (!url.user.empty() && !url.pass.empty()) {
        FCurrUsername = url.user;
        FCurrPassword = url.pass;
    }
}

void THttpCli::RelocateDirect(const std::string& value, bool absolute) {
    // The scheme of the server answering now: an earlier relocation may
    // have changed it from the address's.
    const std::string scheme = FProtocol.empty() ? std::string("http") : FProtocol;
    if (!value.empty() && value[0] == '/') {
        FPath = value;
        FLocation = scheme + "://" + FHostName + FPath;
        return;
    }
    if (!absolute) {
        FPath = RelocationBase(FPath) + value;
        FLocation = scheme + "://" + FHostName + FPath;
        return;
    }
    const ParsedUrl target = ParseURL(value);
    if (!target.host.empty())
        FHostName = target.host; // no host in it: stay where we are
    FPath = target.path;
    FPort = PortOrDefault(target.port, target.proto);
    FProtocol = target.proto;
    FTargetHost = FHostName;
    FTargetPort = FPort; // the Host line names where we really go
    if (FPath.empty()) {
        FPath = "/";
        FLocation = target.proto + "://" + FHostName;
    } else {
        FLocation = target.proto + "://" + FHostName + FPath;
    }
}

void THttpCli::RelocateThroughProxy(const std::string& value, bool absolute) {
    // Through a proxy, Path holds the absolute address of the current request.
    if (!value.empty() && value[0] == '/') {
        const ParsedUrl current = ParseURL(FPath);
        const std::string scheme = current.proto.empty() ? std::string("http") : current.proto;
        FLocation = scheme + "://" + current.host + (current.port.empty() ? std::string() : ":" + current.port) + value;
        FPath = FLocation;
        TakeAddressCredentials(current);
        return;
    }
    if (!absolute) {
        FPath = RelocationBase(FPath) + value;
        FLocation = FPath;
        return;
    }
    const ParsedUrl target = ParseURL(value);
    FPort = PortOrDefault(target.port, target.proto); // the close step puts the proxy's port back
    if (!target.host.empty())
        FTargetHost = target.host;
    FTargetPort = PortOrDefault(target.port, target.proto);
    FLocation =
        target.proto + "://" + FTargetHost + (target.port.empty() ? std::string() : ":" + target.port) + target.path;
    FPath = FLocation;
}

// ---------------------------------------------------------------- relocation

void THttpCli::CountRelocation(bool& stop) {
    stop = false;
    ++LocationChangeCurCount;
    if (LocationChangeCurCount > LocationChangeMaxCount) {
        bool allowMore = false;
        if (OnLocationChangeExceeded)
            OnLocationChangeExceeded(this, LocationChangeCurCount, allowMore);
        if (!allowMore) {
            // The redirecting response is the answer; a later close of a kept
            // connection must not relocate (and count) once more.
            FLocationFlag = false;
            PostSetReady();
            stop = true;
        }
    }
}

void THttpCli::RestoreStreams() {
    if (ReceiveStream && ReceiveStream->Size() != FBodyStartSize) {
        ReceiveStream->SetSize(FBodyStartSize);
        ReceiveStream->Seek(FBodyStartSize);
    }
    if (SendStream && FSentCount > 0) {
        SendStream->Seek(SendStream->Position() - FSentCount);
        FSentCount = 0;
    }
}

void THttpCli::StartRelocation() {
    Trace("Starting relocation process");
    FRcvdCount = 0;
    FParser.DropPending();
    FBodyLineCount = 0;
    if (!ConnectionFits() || FCloseAfterResponse || FCtrlSocket->State() != wsConnected) {
        FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { SocketClosedEvent(e, true); };
        FCtrlSocket->CloseDelayed();
        return;
    }
    bool stop = false;
    CountRelocation(stop);
    if (stop)
        return;
    FireNotify(OnLocationChange);
    const std::string location = FLocation;
    InternalClear();
    FLocation = location;
    FDocName = FPath;
    AdjustDocName();
    if (FRequestType == httpPOST)
        FRequestType = httpGET;
    RestoreStreams();
    ++FRequestSerial;
    PostMessage(FMsg_WM_HTTP_LOGIN, FRequestSerial);
}

void THttpCli::LocationSessionClosed(std::uint16_t) {
    FDocName = ParseURL(FLocation.substr(0, FLocation.find('#'))).path;
    AdjustDocName();
    FConnected = false;
    FProxyConnected = false;
    FLocationFlag = false;
    if (FRequestType == httpPOST)
        FRequestType = httpGET;
    FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { SocketClosedEvent(e, false); };

    bool stop = false;
    CountRelocation(stop);
    if (stop)
        return;

    FireNotify(OnLocationChange);
    ClearResponseState();
    if (!Proxy.empty())
        FPort = ProxyTarget().port;
    RestoreStreams();
    ++FRequestSerial;
    PostMessage(FMsg_WM_HTTP_LOGIN, FRequestSerial);
}

} // namespace clipvane
