// THttpCli: https. TLS on the connection once it is up, and through a proxy
// the CONNECT tunnel first: the proxy's answer is read here, a refusal ends
// the request with the proxy's status, an open tunnel carries TLS and then
// the request in origin form.
#include "net/http/http_cli.h"

#include "net/http/parse_url.h"

namespace clipvane {

// ---------------------------------------------------------------- what the connection needs

bool THttpCli::TargetIsSecure() const { return TargetOrigin().scheme == "https"; }

bool THttpCli::NeedsTunnel() const { return !Proxy.empty() && TargetIsSecure() && !FProxyConnected; }

bool THttpCli::NeedsTls() const { return TargetIsSecure() && !FCtrlSocket->TlsActive(); }

bool THttpCli::ConnectionFits() const {
    if (FHostName != FConnHostName || FPort != FConnPort || FProtocol != FConnProtocol)
        return false;
    if (Proxy.empty())
        return true;
    // A tunnel leads to its own origin only; plain requests to a proxy never
    // go into one.
    if (TargetIsSecure())
        return FProxyConnected && FTunnelOrigin == TargetOrigin();
    return !FProxyConnected;
}

std::string THttpCli::WireTarget() const {
    // Through a proxy Path holds the absolute address; inside a tunnel the
    // server gets its own form of it.
    // Bytes outside ASCII go out percent-encoded, as browsers send them.
    if (!Proxy.empty() && FProxyConnected)
        return PercentEncodeNonAscii(RequestTarget(ParseURL(FPath).path));
    return PercentEncodeNonAscii(RequestTarget(FPath));
}

// ---------------------------------------------------------------- the tunnel

void THttpCli::OpenProxyTunnel() {
    Trace("Opening a tunnel to " + FTargetHost + ":" + FTargetPort);
    StateChange(httpWaitingProxyConnect);
    if (FState != httpWaitingProxyConnect)
        return;
    FParser.Start(false, FRequestVer == "1.1");
    try {
        SendRequest("CONNECT", FRequestVer);
    } catch (const std::exception& e) {
        Finish(RequestEnd::LocalFailure, e.what());
    }
}

std::vector<std::string> THttpCli::ConnectRequestLines(const std::string& version) {
    // Only what the proxy needs: the server's cookie and credentials are for
    // the server, inside the tunnel.
    const std::string target = FTargetHost + ":" + FTargetPort;
    std::vector<std::string> lines;
    lines.push_back("CONNECT " + target + " HTTP/" + version);
    if (!Agent.empty())
        lines.push_back("User-Agent: " + Agent);
    lines.push_back("Host: " + target);
    lines.push_back("Proxy-Connection: Keep-Alive");
    lines.push_back("Content-Length: 0");
    AppendAuthorizationLines("CONNECT", lines);
    return lines;
}

void THttpCli::ProxyConnectEvent(const ResponseEvent& ev) {
    switch (ev.kind) {
    case ResponseEvent::HeaderLine:
        FRcvdHeader.push_back(ev.line);
        if (ev.status) {
            if (!ev.status->isHttp || !ev.status->status)
                throw EHttpLocalFailure(ev.error.empty() ? kTextInvalidResponse : ev.error);
            FResponseVersion = ev.status->version;
            FStatusCode = *ev.status->status;
            FReasonPhrase = ev.status->reason;
        } else if (ev.field && ev.field->name == "proxy-authenticate") {
            FAuthChallenges.push_back(ev.field->value);
        }
        break;
    case ResponseEvent::InterimEnd:
        FRcvdHeader.clear();
        FStatusCode = 0;
        break;
    case ResponseEvent::HeaderEnd:
        if (IsSuccessStatus(FStatusCode))
            TunnelOpened();
        else
            TunnelRefused();
        break;
    case ResponseEvent::Headerless: throw EHttpLocalFailure(kTextInvalidResponse);
    case ResponseEvent::Error: throw EHttpLocalFailure(ev.error);
    default: break; // a refusal's page: the proxy's, not the document
    }
}

void THttpCli::TunnelOpened() {
    Trace("Tunnel open: " + std::to_string(FStatusCode) + " " + FReasonPhrase);
    // A proxy says nothing more once the tunnel is open, and the server
    // speaks only after the client's hello: nothing pending is ours.
    FParser.Stop();
    FParser.DropPending();
    FProxyConnected = true;
    FTunnelOrigin = TargetOrigin();
    // The proxy's answer is not the response the caller asked for.
    FRcvdHeader.clear();
    FStatusCode = 0;
    FReasonPhrase.clear();
    FResponseVersion.clear();
    FAuthChallenges.clear();
    StartTlsOnConnection();
}

void THttpCli::TunnelRefused() {
    Trace("The proxy refused the tunnel: " + std::to_string(FStatusCode) + " " + FReasonPhrase);
    // The refusal is the answer: its status and text stand (an answer to a
    // 407 with the proxy's credentials follows when the request is over).
    FParser.Stop();
    FParser.DropPending();
    FCtrlSocket->CloseDelayed();
}

// ---------------------------------------------------------------- TLS

void THttpCli::StartTlsOnConnection() {
    Trace("TLS handshake with " + FTargetHost);
    if (!FCtrlSocket->StartTls(FTargetHost))
        Finish(RequestEnd::LocalFailure, FCtrlSocket->TlsErrorText(), static_cast<std::uint16_t>(kTlsError));
}

void THttpCli::SocketTlsDone(std::uint16_t error) {
    // A handshake of a request that was ended meanwhile is not ours.
    if (FState != httpConnected && FState != httpWaitingProxyConnect)
        return;
    if (error != 0) {
        // The socket closes the connection next, which ends the request.
        Trace("TLS failed: " + FCtrlSocket->TlsErrorText());
        FRequestDoneError = error;
        const std::string& text = FCtrlSocket->TlsErrorText();
        SetLocalFailure(text.empty() ? ErrorDesc(error) : text);
        return;
    }
    Trace("TLS established");
    SendRequestNow();
}

} // namespace clipvane
