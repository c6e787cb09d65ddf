// THttpCli: relocation. Accepting a Location header, starting the relocated
// request on the open connection or after a close, counting relocations and
// restoring the streams.
#include "net/http/http_cli.h"

#include "common/address.h"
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
    // Read as a browser reads it: a reference relative to the address that
    // answered, an empty one naming that very document again. The blanks
    // around a field value are not part of it.
    const std::string target = ResolveReference(CurrentAddress(), TrimOnly(value, kSpaceAndTab));
    const std::optional<AddressParts> parts = SplitAddress(target);
    const std::string scheme = parts ? parts->scheme : LowerAscii(SplitReference(target).scheme.value_or(""));
    if (scheme != "http" && scheme != "https")
        throw EHttpLocalFailure(NotImplementedText(scheme), kNotImplementedStatus);
    if (!parts || parts->host.empty())
        throw EHttpLocalFailure(kTextBadLocation);
    FLocationFlag = true;
    const Origin before = TargetOrigin();
    if (Proxy.empty())
        RelocateDirect(*parts);
    else
        RelocateThroughProxy(*parts, before);
    const Origin after = TargetOrigin();
    // The server's credentials are that server's: another scheme, host or
    // port never sees them. The proxy's stay, they are the proxy's.
    if (after != before)
        ForgetServerCredentials();
    TakeAddressCredentials(parts->user, parts->password);
    // A site's cookie never follows a relocation out of its domain or down
    // from https to plain http, not even when a later one leads back.
    if (!CookieDomain.empty() &&
        (!HostInDomain(after.host, CookieDomain) || (before.scheme == "https" && after.scheme != "https")))
        FCookieWithheld = true;
}

std::string THttpCli::CurrentAddress() const {
    // Through a proxy, Path holds the absolute address already.
    if (!Proxy.empty())
        return FPath;
    const std::string scheme = FProtocol.empty() ? std::string("http") : FProtocol;
    return scheme + "://" + FHostName + ":" + PortOrDefault(FPort, scheme) + FPath;
}

THttpCli::Origin THttpCli::TargetOrigin() const {
    // Through a proxy, Path holds the absolute address with its scheme.
    const std::string scheme = Proxy.empty() ? FProtocol : ParseURL(FPath).proto;
    const std::string lower = LowerAscii(scheme.empty() ? std::string("http") : scheme);
    return {lower, LowerAscii(FTargetHost), PortOrDefault(FTargetPort, lower)};
}

void THttpCli::TakeAddressCredentials(const std::string& user, const std::string& password) {
    if (!user.empty() && !password.empty()) {
        FCurrUsername = user;
        FCurrPassword = password;
    }
}

std::string THttpCli::CookieForTarget() const {
    if (Cookie.empty() || CookieDomain.empty())
        return Cookie;
    if (FCookieWithheld || !HostInDomain(TargetOrigin().host, CookieDomain))
        return {};
    return Cookie;
}

namespace {

// The path, query and fragment of an address, as Path holds them.
std::string PathOf(const AddressParts& parts) {
    std::string path = parts.path;
    if (parts.hasQuery)
        path += "?" + parts.query;
    if (parts.hasFragment)
        path += "#" + parts.fragment;
    return path;
}

// The host as Host lines and the socket take it: an IP literal in brackets.
std::string AuthorityHost(const AddressParts& parts) {
    return parts.bracketedHost ? "[" + parts.host + "]" : parts.host;
}

} // namespace

void THttpCli::RelocateDirect(const AddressParts& target) {
    FProtocol = target.scheme;
    FHostName = AuthorityHost(target);
    FPort = PortOrDefault(target.port, target.scheme);
    FTargetHost = FHostName;
    FTargetPort = FPort; // the Host line names where we really go
    const std::string path = PathOf(target);
    FPath = path.empty() || path[0] != '/' ? "/" + path : path;
    FLocation = target.scheme + "://" + FHostName + path;
}

void THttpCli::RelocateThroughProxy(const AddressParts& target, const Origin& before) {
    const std::string host = AuthorityHost(target);
    FTargetHost = host;
    FTargetPort = PortOrDefault(target.port, target.scheme);
    // Another server: a new exchange with the proxy (the close step puts
    // the proxy's port back).
    if (Origin{target.scheme, LowerAscii(host), FTargetPort} != before)
        FPort = FTargetPort;
    std::string path = PathOf(target);
    if (path.empty() || path[0] != '/')
        path.insert(0, "/");
    FLocation = target.scheme + "://" + host + (target.port.empty() ? std::string() : ":" + target.port) + path;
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
