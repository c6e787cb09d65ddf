// THttpCli: relocation (Location headers), bandwidth control and the answers
// to authentication challenges.
#include "net/http/http_cli.h"

#include "common/text.h"
#include "common/tick.h"
#include "net/http/parse_url.h"

#include <random>

namespace clipvane {

// ---------------------------------------------------------------- accepting a Location

void THttpCli::AcceptLocation(const std::string& value) {
    if (FRequestType == httpPUT) {
        FLocation = value;
        return;
    }
    if (!FollowRelocation)
        return;
    FLocationFlag = true;
    const bool absolute = StartsWithNoCase(value, "http://") || StartsWithNoCase(value, "https://");
    std::string proto, user, pass, host, port, path;

    if (Proxy.empty()) {
        ParseURL(URL, proto, user, pass, host, port, path);
        std::string scheme = proto.empty() ? std::string("http") : proto;
        if (!value.empty() && value[0] == '/') {
            FPath = value;
            FLocation = scheme + "://" + FHostName + FPath;
        } else if (!absolute) {
            FPath = RelocationBase(FPath) + value;
            FLocation = scheme + "://" + FHostName + FPath;
        } else {
            path.clear();
            ParseURL(value, proto, user, pass, host, port, path);
            scheme = proto;
            if (!host.empty())
                FHostName = host; // no host in it: stay where we are
            FPath = path;
            FPort = port.empty() ? "80" : port;
            FProtocol = scheme;
            if (!user.empty() && !pass.empty()) {
                FCurrUsername = user;
                FCurrPassword = pass;
            }
            FTargetHost = FHostName;
            FTargetPort = FPort; // the Host line names where we really go
            if (FPath.empty()) {
                FPath = "/";
                FLocation = scheme + "://" + FHostName;
            } else {
                FLocation = scheme + "://" + FHostName + FPath;
            }
        }
        return;
    }

    // Through a proxy, Path holds the absolute address of the current request.
    if (!value.empty() && value[0] == '/') {
        std::string base = FPath;
        ParseURL(base, proto, user, pass, host, port, path);
        const std::string scheme = proto.empty() ? std::string("http") : proto;
        FLocation = scheme + "://" + host + (port.empty() ? std::string() : ":" + port) + value;
        FPath = FLocation;
        if (!user.empty() && !pass.empty()) {
            FCurrUsername = user;
            FCurrPassword = pass;
        }
    } else if (!absolute) {
        FPath = RelocationBase(FPath) + value;
        FLocation = FPath;
    } else {
        ParseURL(value, proto, user, pass, host, port, path);
        FPort = port.empty() ? "80" : port; // the close step puts the proxy's port back
        if (!user.empty() && !pass.empty()) {
            FCurrUsername = user;
            FCurrPassword = pass;
        }
        if (!host.empty())
            FTargetHost = host;
        FTargetPort = port.empty() ? "80" : port;
        FLocation = proto + "://" + FTargetHost + (port.empty() ? std::string() : ":" + port) + path;
        FPath = FLocation;
    }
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
    if (FHostName != FConnHostName || FPort != FConnPort || FProtocol != FConnProtocol ||
        FCloseAfterResponse || FCtrlSocket->State() != wsConnected) {
        FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) {
            SocketClosedEvent(e, true);
        };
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
    {
        std::string proto, user, pass, host, port, path;
        ParseURL(FLocation.substr(0, FLocation.find('#')), proto, user, pass, host, port, path);
        FDocName = path;
        AdjustDocName();
    }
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
    if (!Proxy.empty()) {
        // The proxy's own port when Proxy names one: a relocation must reach
        // the same proxy as the first request did.
        std::string pproto, puser, ppass, phost, pport, ppath;
        ParseURL(Proxy, pproto, puser, ppass, phost, pport, ppath);
        FPort = pport.empty() ? ProxyPort : pport;
    }
    RestoreStreams();
    ++FRequestSerial;
    PostMessage(FMsg_WM_HTTP_LOGIN, FRequestSerial);
}

// ---------------------------------------------------------------- bandwidth control

void THttpCli::StartBandwidthTimer() {
    if (!FBandwidthTimer)
        FBandwidthTimer = std::make_unique<TNetTimer>(this);
    FBandwidthTimer->SetEnabled(false);
    FBandwidthTimer->SetInterval(static_cast<std::uint32_t>(BandwidthSampling > 0 ? BandwidthSampling : 1000));
    FBandwidthTimer->OnTimer = [this](TNetTimer*) { BandwidthTimerTick(); };
    FBandwidthTimer->SetEnabled(true);
    FBandwidthMaxCount = BandwidthLimit * BandwidthSampling / 1000;
    FBandwidthPaused = false;
    FBandwidthTick = GetTickCount();
    TWSocketOptions o = FCtrlSocket->ComponentOptions();
    o.Include(wsoNoReceiveLoop);
    FCtrlSocket->SetComponentOptions(o);
}

void THttpCli::BandwidthAfterReceive() {
    if (!FOptions.Contains(httpoBandwidthControl))
        return;
    if (FBandwidthCount >= FBandwidthMaxCount && !FBandwidthPaused) {
        FBandwidthPaused = true;
        FCtrlSocket->Pause();
    }
}

void THttpCli::BandwidthTimerTick() {
    // The allowance follows the time that really passed: timer ticks come
    // late now and then, and a tick counted as a full sample would then
    // lose rate that the user granted.
    const std::uint32_t now = GetTickCount();
    const std::uint32_t elapsed = now - FBandwidthTick;
    FBandwidthTick = now;
    if (FBandwidthPaused) {
        FBandwidthCount -= BandwidthLimit * static_cast<std::int64_t>(elapsed) / 1000; // the excess carries over
        // A late tick's extra time stays as credit, up to one sample.
        if (FBandwidthCount < -FBandwidthMaxCount)
            FBandwidthCount = -FBandwidthMaxCount;
        if (FBandwidthCount < FBandwidthMaxCount) {
            FBandwidthPaused = false;
            FCtrlSocket->Resume();
        }
    } else {
        FBandwidthCount = 0;
    }
}

void THttpCli::StopBandwidthTimer() {
    if (FOptions.Contains(httpoBandwidthControl) && FBandwidthTimer)
        FBandwidthTimer->SetEnabled(false);
    if (FBandwidthPaused) {
        FBandwidthPaused = false;
        FCtrlSocket->Resume();
    }
}

// ---------------------------------------------------------------- authentication

void THttpCli::PrepareAuth() {
    FAuthBasicState = FProxyAuthBasicState = AuthStep::None;
    FAuthDigestState = FProxyAuthDigestState = AuthStep::None;
    FDigestNonceCount = FProxyDigestNonceCount = 0;
    // Basic can answer before any challenge; Digest needs the server's nonce.
    if (ServerAuth == httpAuthBasic && !FCurrUsername.empty() && !FCurrPassword.empty() &&
        !FOptions.Contains(httpoNoBasicAuth))
        FAuthBasicState = AuthStep::Answering;
    if (ProxyAuth == httpAuthBasic && !ProxyUsername.empty() && !ProxyPassword.empty() &&
        !FOptions.Contains(httpoNoBasicAuth))
        FProxyAuthBasicState = AuthStep::Answering;
}

void THttpCli::AppendAuthorizationLines(const std::string& method, std::vector<std::string>& lines) {
    static std::mt19937 rng{std::random_device{}()};
    auto cnonce = [] {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%08x%08x", static_cast<unsigned>(rng()),
                      static_cast<unsigned>(rng()));
        return std::string(buf);
    };
    if (FAuthDigestState == AuthStep::Answering)
        lines.push_back("Authorization: " +
                        DigestAuthorization(FDigestChallenge, FCurrUsername, FCurrPassword, method,
                                            FPath, ++FDigestNonceCount, cnonce()));
    else if (FAuthBasicState == AuthStep::Answering)
        lines.push_back("Authorization: " + BasicAuthorization(FCurrUsername, FCurrPassword));
    if (FProxyAuthDigestState == AuthStep::Answering)
        lines.push_back("Proxy-Authorization: " +
                        DigestAuthorization(FProxyDigestChallenge, ProxyUsername, ProxyPassword,
                                            method, FPath, ++FProxyDigestNonceCount, cnonce()));
    else if (FProxyAuthBasicState == AuthStep::Answering)
        lines.push_back("Proxy-Authorization: " + BasicAuthorization(ProxyUsername, ProxyPassword));
}

void THttpCli::ElaborateBasicAuth(bool proxy) {
    AuthStep& state = proxy ? FProxyAuthBasicState : FAuthBasicState;
    switch (state) {
    case AuthStep::None: state = AuthStep::Answering; break;
    case AuthStep::Answering: state = AuthStep::Done; break; // answered and still refused
    default:
        throw EHttpException(proxy ? "Unexpected ProxyAuthBasicState" : "Unexpected AuthBasicState", 6);
    }
}

void THttpCli::ElaborateDigestAuth(bool proxy) {
    AuthStep& state = proxy ? FProxyAuthDigestState : FAuthDigestState;
    switch (state) {
    case AuthStep::None: state = AuthStep::Answering; break;
    case AuthStep::Answering: state = AuthStep::Done; break;
    default:
        throw EHttpException(proxy ? "Unexpected ProxyAuthDigestState" : "Unexpected AuthDigestState", 6);
    }
}

bool THttpCli::AuthFollowUp() {
    if (FStatusCode != 401 && FStatusCode != 407)
        return false;
    if (FState == httpAborting)
        return false;
    const bool proxy = FStatusCode == 407;
    const std::string& user = proxy ? ProxyUsername : FCurrUsername;
    const std::string& pass = proxy ? ProxyPassword : FCurrPassword;
    if (user.empty() || pass.empty())
        return false;
    AuthStep& digest = proxy ? FProxyAuthDigestState : FAuthDigestState;
    AuthStep& basic = proxy ? FProxyAuthBasicState : FAuthBasicState;

    auto allowed = [&](THttpAuthType type, const std::string& challenge) {
        bool allow = true;
        if (OnBeforeAuth)
            OnBeforeAuth(this, type, proxy, challenge, allow);
        return allow;
    };

    // An answer that was refused is not repeated: the 401 stands.
    if (digest == AuthStep::Answering) {
        ElaborateDigestAuth(proxy);
        return false;
    }
    if (basic == AuthStep::Answering) {
        ElaborateBasicAuth(proxy);
        return false;
    }

    // NTLM is not spoken here: its challenges are passed over.
    for (auto it = FAuthChallenges.rbegin(); it != FAuthChallenges.rend(); ++it) {
        if (!StartsWithNoCase(*it, "Digest") || FOptions.Contains(httpoNoDigestAuth) ||
            digest != AuthStep::None)
            continue;
        const DigestChallenge c = ParseDigestChallenge(*it);
        if (!c.valid || !allowed(httpAuthDigest, *it))
            continue;
        (proxy ? FProxyDigestChallenge : FDigestChallenge) = c;
        ElaborateDigestAuth(proxy);
        goto restart;
    }
    for (auto it = FAuthChallenges.rbegin(); it != FAuthChallenges.rend(); ++it) {
        if (!StartsWithNoCase(*it, "Basic") || FOptions.Contains(httpoNoBasicAuth) ||
            basic != AuthStep::None)
            continue;
        if (!allowed(httpAuthBasic, *it))
            continue;
        ElaborateBasicAuth(proxy);
        goto restart;
    }
    return false;

restart:
    Trace("Answering the authentication challenge");
    RestoreStreams();
    ResetForResend();
    ++FRequestSerial;
    PostMessage(FMsg_WM_HTTP_LOGIN, FRequestSerial);
    return true;
}

void THttpCli::ClearResponseState() {
    FRcvdHeader.clear();
    FBodyLineCount = 0;
    FRcvdCount = 0;
    FContentLength = -1;
    FContentType.clear();
    FTransferEncoding.clear();
    FContentEncoding.clear();
    FStatusCode = 0;
    FLocalFailure = false;
    FHeaderInProgress = false;
    FHeaderComplete = false;
    FHeaderless = false;
    FParser.Stop();
    FCloseAfterResponse = FRequestVer == "1.0";
    FAuthChallenges.clear();
}

void THttpCli::ResetForResend() {
    ClearResponseState();
    FParser.DropPending();
    FSendingBody = false;
    FReadyPostedAfterSend = false;
}

} // namespace clipvane
