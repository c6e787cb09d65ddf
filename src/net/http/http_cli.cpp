// THttpCli: properties, starting a request, login and connect, the request
// bytes, ready and request-done, Abort and the blocking wait.
#include "net/http/http_cli.h"

#include "common/text.h"
#include "common/tick.h"
#include "net/http/parse_url.h"
#include "net/socket/socket_errors.h"

#include <cstdio>

namespace clipvane {

namespace {

// HttpCliStateName indexes this array by the state's number; any number outside it gives "INVALID
// STATE".
const char* const kStateNames[] = {
    "httpReady",         "httpNotConnected", "httpConnected",    "httpDnsLookup",           "httpDnsLookupDone",
    "httpWaitingHeader", "httpWaitingBody",  "httpBodyReceived", "httpWaitingProxyConnect", "httpClosing",
    "httpAborting",
};

// Every request type other than POST, PUT and HEAD is sent as GET.
const char* MethodOf(THttpRequest rq) {
    switch (rq) {
    case httpPOST: return "POST";
    case httpPUT: return "PUT";
    case httpHEAD: return "HEAD";
    default: return "GET";
    }
}

} // namespace

std::string HttpCliStateName(int state) {
    if (state < 0 || state >= static_cast<int>(std::size(kStateNames)))
        return "INVALID STATE";
    return kStateNames[state];
}

// When now has wrapped past zero and is below start, the difference is counted across the wrap
// instead of underflowing.
std::uint32_t TickDifference(std::uint32_t start, std::uint32_t now) {
    return now < start ? 0xFFFFFFFFu - start + now : now - start;
}

// Decoded body bytes from the content-coding handler go to WriteToStream. The three message ids
// are allocated before the socket exists.
THttpCli::THttpCli()
    : TNetWndControl(3), FContentCoding([this](const char* data, std::size_t length) { WriteToStream(data, length); }) {
    FMsg_WM_HTTP_REQUEST_DONE = AllocateMsgHandler();
    FMsg_WM_HTTP_SET_READY = AllocateMsgHandler();
    FMsg_WM_HTTP_LOGIN = AllocateMsgHandler();
    CreateSocket();
}

THttpCli::~THttpCli() {
    FBandwidthTimer.reset();
    if (FCtrlSocket) {
        // The socket outlives nothing of ours: no event may reach us while it goes.
        FCtrlSocket->OnDnsLookupDone = nullptr;
        FCtrlSocket->OnSessionConnected = nullptr;
        FCtrlSocket->OnDataAvailable = nullptr;
        FCtrlSocket->OnDataSent = nullptr;
        FCtrlSocket->OnSessionClosed = nullptr;
        FCtrlSocket->OnTlsDone = nullptr;
        FCtrlSocket->OnError = nullptr;
        FCtrlSocket->OnSocksConnected = nullptr;
        FCtrlSocket->OnSocksError = nullptr;
        FCtrlSocket->AbortHook = nullptr;
        FCtrlSocket.reset();
    }
}

// Every socket event reaches this object through a lambda capturing this, which is why the
// destructor clears them all before freeing the socket.
void THttpCli::CreateSocket() {
    FCtrlSocket = std::make_unique<TWSocket>();
    FCtrlSocket->OnDnsLookupDone = [this](TCustomWSocket*, std::uint16_t e) { SocketDNSLookupDone(e); };
    FCtrlSocket->OnSessionConnected = [this](TCustomWSocket*, std::uint16_t e) {
        // A connect that completes after the request was ended is not ours.
        if (FState == httpDnsLookupDone)
            SocketSessionConnected(e);
    };
    FCtrlSocket->OnDataAvailable = [this](TCustomWSocket*, std::uint16_t e) { SocketDataAvailable(e); };
    FCtrlSocket->OnDataSent = [this](TCustomWSocket*, std::uint16_t e) { SocketDataSent(e); };
    FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { SocketClosedEvent(e, false); };
    FCtrlSocket->OnTlsDone = [this](TCustomWSocket*, std::uint16_t e) { SocketTlsDone(e); };
    FCtrlSocket->OnError = [this](TCustomWSocket*) {
        if (OnSocketError)
            OnSocketError(this);
    };
    FCtrlSocket->OnSocksConnected = [this](TCustomWSocket*, std::uint16_t e) {
        if (OnSocksConnected)
            OnSocksConnected(this, e);
    };
    FCtrlSocket->OnSocksError = [this](TCustomWSocket*, int error, const std::string& msg) {
        if (OnSocksError)
            OnSocksError(this, error, msg);
    };
    // Lets the socket end the whole request, not only its own connection.
    FCtrlSocket->AbortHook = [this] { Abort(); };
}

// ---------------------------------------------------------------- properties

void THttpCli::SetRequestVer(const std::string& value) {
    // Setting the current value again returns before validation; any other value besides "1.0" and
    // "1.1" throws.
    if (value == FRequestVer)
        return;
    if (value != "1.0" && value != "1.1")
        throw EHttpException("Insupported HTTP version", 5);
    FRequestVer = value;
}

// The two coding flags live in FContentCoding, so they are read back from it rather than from
// FOptions.
THttpCliOptions THttpCli::Options() const {
    THttpCliOptions o = FOptions;
    FContentCoding.Enabled() ? o.Include(httpoEnableContentCoding) : o.Exclude(httpoEnableContentCoding);
    FContentCoding.UseQuality() ? o.Include(httpoUseQuality) : o.Exclude(httpoUseQuality);
    return o;
}

void THttpCli::SetOptions(THttpCliOptions value) {
    FOptions = value;
    FContentCoding.SetEnabled(value.Contains(httpoEnableContentCoding));
    FContentCoding.SetUseQuality(value.Contains(httpoUseQuality));
}

void THttpCli::SetMultiThreaded(bool value) {
    TNetWndControl::SetMultiThreaded(value);
    if (FCtrlSocket)
        FCtrlSocket->SetMultiThreaded(value);
}

// Disables the bandwidth timer and remembers whether it was running, then detaches the socket
// before the base. ThreadAttach reverses this order and re-enables the timer only if it was
// running.
void THttpCli::ThreadDetach() {
    if (FBandwidthTimer) {
        FBandwidthTimerWasEnabled = FBandwidthTimer->Enabled();
        FBandwidthTimer->SetEnabled(false);
    }
    FCtrlSocket->ThreadDetach();
    TNetWndControl::ThreadDetach();
}

void THttpCli::ThreadAttach() {
    TNetWndControl::ThreadAttach();
    FCtrlSocket->ThreadAttach();
    if (FBandwidthTimer && FBandwidthTimerWasEnabled)
        FBandwidthTimer->SetEnabled(true);
}

// The handler is copied here and moved into the socket, so both report background exceptions to
// it.
void THttpCli::SetOnBgException(TBgExceptionEvent handler) {
    OnBgException = handler;
    FCtrlSocket->OnBgException = std::move(handler);
}

// ---------------------------------------------------------------- messages

void THttpCli::PostRequestDone() { PostMessage(FMsg_WM_HTTP_REQUEST_DONE, FRequestSerial); }

// The request serial travels in WParam so that WndProc can drop messages from an ended request.
void THttpCli::PostSetReady() { PostMessage(FMsg_WM_HTTP_SET_READY, FRequestSerial); }

void THttpCli::WndProc(TNetMessage& Msg) {
    // Request-done is not checked against the serial, so it is delivered even after a newer
    // request has started.
    if (Msg.Msg == FMsg_WM_HTTP_REQUEST_DONE) {
        TriggerRequestDone();
    } else if (Msg.Msg == FMsg_WM_HTTP_SET_READY) {
        // A set-ready posted for an exchange that has since been ended or
        // restarted must not end the one that runs now.
        if (Msg.WParam == FRequestSerial)
            StateChange(httpReady);
    } else if (Msg.Msg == FMsg_WM_HTTP_LOGIN) {
        if (Msg.WParam == FRequestSerial)
            Login();
    } else {
        TNetWndControl::WndProc(Msg);
    }
}

void THttpCli::AbortComponent() { Abort(); }

// ---------------------------------------------------------------- state

void THttpCli::StateChange(THttpCliState newState) {
    // Entering httpReady first offers AuthFollowUp the chance to resend. When it takes it, the
    // state, the event and request-done are all left as they are.
    if (FState == newState)
        return;
    if (newState == httpReady && AuthFollowUp())
        return; // the request goes out again with an answer to the challenge
    FState = newState;
    Trace("State = " + HttpCliStateName(newState));
    TriggerStateChange();
    // Request-done is posted, not called, so handlers run after the current socket event returns.
    if (newState == httpReady)
        PostRequestDone();
}

void THttpCli::SetReady() {
    // While a body is still being sent to a server that answered with an auth challenge, readiness
    // is recorded in FReadyPostedAfterSend instead of posted.
    if (FSendingBody && IsAuthChallengeStatus(FStatusCode)) {
        FReadyPostedAfterSend = true;
        return;
    }
    PostSetReady();
}

void THttpCli::SetLocalFailure(const std::string& reason, int status) {
    FStatusCode = status;
    FReasonPhrase = reason;
    FLocalFailure = true;
}

// Abort and time-out map to fixed codes; a local failure keeps the socket's error code.
std::uint16_t THttpCli::DoneErrorOf(RequestEnd end, std::uint16_t socketError) {
    switch (end) {
    case RequestEnd::Aborted: return kDoneErrorAborted;
    case RequestEnd::TimedOut: return kDoneErrorTimedOut;
    case RequestEnd::LocalFailure: break;
    }
    return socketError;
}

// The order matters. The serial is bumped first so that queued set-ready and login messages become
// stale. wasLookup is read before the aborting state overwrites httpDnsLookup. The failure reason
// is set after the aborting state change, and the parser is stopped before the socket is closed.
void THttpCli::Finish(RequestEnd end, const std::string& reason, std::uint16_t socketError, int status) {
    Trace("Request ended: " + reason);
    const bool wasLookup = FState == httpDnsLookup;
    // Nothing that is still on its way belongs to this request any more.
    FLocationFlag = false;
    FParser.DropPending();
    FNestedBytes.clear();
    ++FRequestSerial;
    StateChange(httpAborting);
    if (wasLookup) {
        // A failing cancel must not stop the request from ending, so its exception is discarded.
        try {
            FCtrlSocket->CancelDnsLookup();
        } catch (...) {
        }
    }
    SetLocalFailure(reason, status);
    FRequestDoneError = DoneErrorOf(end, socketError);
    FParser.Stop();
    // A local failure aborts the connection at once; an abort or time-out closes it normally.
    if (wasLookup) {
        // A lookup has no connection whose close would finish the request.
        SocketSessionClosed(0);
    } else if (end == RequestEnd::LocalFailure) {
        // The peer sent what we cannot read: nothing more is said to it.
        if (FCtrlSocket->State() != wsClosed)
            FCtrlSocket->Abort();
    } else {
        FCtrlSocket->Close();
    }
    FConnected = false;
    StateChange(httpReady);
}

// Calls SocketSessionClosed directly instead of waiting for the socket's close event, so the
// request ends even when nothing was connected.
void THttpCli::FailBeforeRequest(const std::string& reason, std::uint16_t socketError, int status) {
    FRequestDoneError = socketError;
    SetLocalFailure(reason, status);
    FCtrlSocket->Close();
    SocketSessionClosed(socketError);
}

// ---------------------------------------------------------------- starting a request

void THttpCli::ClearResponseState() {
    FRcvdHeader.clear();
    FBodyLineCount = 0;
    FRcvdCount = 0;
    FHead = ResponseHead();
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
    // An HTTP 1.0 request assumes the connection closes after the response unless something
    // changes this flag.
    FCloseAfterResponse = FRequestVer == "1.0";
    FAuthChallenges.clear();
}

// Keeps the document name, reason phrase, done error, sent count and relocation state;
// InternalClear resets those as well.
void THttpCli::ResetForResend() {
    ClearResponseState();
    FParser.DropPending();
    FSendingBody = false;
    FReadyPostedAfterSend = false;
}

void THttpCli::InternalClear() {
    ResetForResend();
    FRequestDoneError = 0;
    FDocName.clear();
    FReasonPhrase.clear();
    FResponseVersion.clear();
    FSentCount = 0;
    FNestedBytes.clear();
    FLocationFlag = false;
}

void THttpCli::ThrowIfBusy() const {
    if (FState != httpReady)
        throw EHttpException("HTTP component " + Name + " is busy", 1);
}

// httpCLOSE skips the busy check and can be issued in any state. POST and PUT need a SendStream
// before anything else is changed.
void THttpCli::DoRequestAsync(THttpRequest rq) {
    if (rq != httpCLOSE)
        ThrowIfBusy();
    if ((rq == httpPOST || rq == httpPUT) && !SendStream)
        throw EHttpException("HTTP component has nothing to post or put", 2);
    if (rq == httpCLOSE) {
        FStatusCode = 200;
        FReasonPhrase = "OK";
        StateChange(httpClosing);
        // An already closed socket gets its set-ready posted here; otherwise CloseDelayed closes
        // it later.
        if (FCtrlSocket->State() == wsClosed)
            PostSetReady();
        else
            FCtrlSocket->CloseDelayed();
        return;
    }

    // Makes messages posted for the previous request stale before any state is cleared.
    ++FRequestSerial;
    // A connection the last response asked us to close is not reused, even
    // when its delayed close has not run yet.
    const bool lastWantsClose = FCloseAfterResponse;
    FRequestType = rq;
    InternalClear();
    // Only what this request writes may be taken back by a relocation.
    FBodyStartSize = ReceiveStream ? ReceiveStream->Size() : 0;
    FLocation = URL;
    FCurrUsername = Username;
    FCurrPassword = Password;
    FCurrConnection = Connection;
    FCurrProxyConnection = ProxyConnection;
    FCookieWithheld = false;
    if (HasControlByte(URL)) {
        // Such an address would put lines of its own into the request.
        Finish(RequestEnd::LocalFailure, kTextInvalidAddress);
        return;
    }

    // Runs after the Username and Password copies so that credentials in the URL can replace them.
    // PrepareAuth comes after it.
    ResolveAddress();
    PrepareAuth();

    // An open connection is reused only if it fits this request and the last response did not ask
    // for it to close. Otherwise the connection is aborted and a new login starts.
    if (FCtrlSocket->State() == wsConnected) {
        if (ConnectionFits() && !lastWantsClose) {
            Trace("Reusing the open connection");
            SocketSessionConnected(0);
            return;
        }
        FCtrlSocket->Abort();
    }
    StateChange(httpNotConnected);
    Login();
}

void THttpCli::ResolveAddress() {
    const ParsedUrl url = ParseURL(URL);
    if (!url.user.empty())
        FCurrUsername = url.user;
    if (!url.pass.empty())
        FCurrPassword = url.pass;
    FTargetHost = url.host;
    FTargetPort = PortOrDefault(url.port, url.proto);
    FDocName = url.path;
    FProtocol = url.proto;
    if (Proxy.empty()) {
        FPath = url.path;
        FHostName = url.host;
        FPort = FTargetPort;
    } else {
        FPath = (url.proto.empty() ? std::string("http") : url.proto) + "://" + url.host +
                (url.port.empty() ? std::string() : ":" + url.port) + url.path;
        const ProxyEndpoint proxy = ProxyTarget();
        FHostName = proxy.host;
        FPort = proxy.port;
    }
    if (FProtocol.empty())
        FProtocol = "http";
    if (FPath.empty())
        FPath = "/";
    AdjustDocName();
}

THttpCli::ProxyEndpoint THttpCli::ProxyTarget() const {
    // The proxy's own port when Proxy names one: every exchange of a request
    // must reach the same proxy.
    // Proxy is a host, "host:port", or an IPv6 literal with or without
    // brackets (a bare one has no port).
    const bool bareIpv6 = Proxy.find('[') == std::string::npos && Proxy.find(':') != Proxy.rfind(':');
    // Example: "::1" has no bracket and two colons, so it becomes "[::1]" with ProxyPort.
    if (bareIpv6)
        return {"[" + Proxy + "]", ProxyPort};
    const std::optional<AddressParts> proxy = SplitAddress(HasScheme(Proxy) ? Proxy : "http://" + Proxy);
    // If Proxy cannot be split, it is used as given with ProxyPort.
    if (!proxy)
        return {Proxy, ProxyPort};
    return {HostInAuthority(proxy->host), proxy->port.empty() ? ProxyPort : proxy->port};
}

void THttpCli::AdjustDocName() { FDocName = DocumentNameFromPath(FDocName); }

// ---------------------------------------------------------------- login and connect

void THttpCli::Login() {
    // Puts back the normal close handler, so a close of this connection goes to SocketClosedEvent.
    FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { SocketClosedEvent(e, false); };
    if (FCtrlSocket->State() == wsConnected) {
        SocketSessionConnected(0);
        return;
    }
    StateChange(httpDnsLookup);
    if (FState != httpDnsLookup)
        return; // a state-change handler ended the request
    try {
        // The local address is applied only while the socket is closed.
        if (FCtrlSocket->State() == wsClosed)
            FCtrlSocket->SetLocalAddr(LocalAddr);
        FCtrlSocket->DnsLookup(FHostName);
    } catch (const std::exception& e) {
        SetLocalFailure(e.what());
        FConnected = false;
        StateChange(httpReady);
    }
}

void THttpCli::Logout() {
    FCtrlSocket->Close();
    FConnected = false;
}

void THttpCli::SocketDNSLookupDone(std::uint16_t error) {
    // Only the lookup of the running request counts; a cancelled one (Abort,
    // time-out) reports while the state is already aborting or ready.
    if (FState != httpDnsLookup)
        return;
    if (error != 0) {
        FailBeforeRequest(kTextCantResolve, error);
        return;
    }
    const std::string address = FCtrlSocket->DnsResult();
    StateChange(httpDnsLookupDone);
    // Records the host, port and protocol this connection is being made to.
    FConnHostName = FHostName;
    FConnPort = FPort;
    FConnProtocol = FProtocol;
    FParser.DropPending();
    // Only http and https get past the lookup; "ftp", for example, fails with
    // kNotImplementedStatus.
    if (FProtocol != "http" && FProtocol != "https") {
        FailBeforeRequest(NotImplementedText(FProtocol), static_cast<std::uint16_t>(FCtrlSocket->LastError()),
                          kNotImplementedStatus);
        return;
    }
    try {
        SocketSetParams();
        Trace("connect to " + address + "/" + FPort);
        FCtrlSocket->Connect();
    } catch (const std::exception&) {
        const int n = FCtrlSocket->LastError();
        FailBeforeRequest("can't connect: " + ErrorDesc(n) + " (Error #" + std::to_string(n) + ")",
                          static_cast<std::uint16_t>(n));
        return;
    }
    // A connect the socket layer refused on the spot (reported through its
    // error event) would otherwise leave us waiting for a connect event that
    // never comes; end the request now with the reason.
    const TSocketState s = FCtrlSocket->State();
    if (FState == httpDnsLookupDone && s != wsConnecting && s != wsConnected && s != wsSocksConnected) {
        int n = FCtrlSocket->LastError();
        // If the socket left no error code, the failure is reported as connection refused.
        if (n == 0)
            n = WSAECONNREFUSED;
        FailBeforeRequest(ErrorDesc(n) + " (Error #" + std::to_string(n) + ")", static_cast<std::uint16_t>(n));
    }
}

void THttpCli::SocketSetParams() {
    TWSocket& s = *FCtrlSocket;
    s.SetAddrList(s.DnsResultList());
    s.SetLocalAddr(LocalAddr);
    s.SetPort(FPort);
    s.SetProto("tcp");
    s.SetSocksServer(SocksServer);
    // SOCKS level "5" is used when none is set.
    s.SetSocksLevel(SocksLevel.empty() ? std::string("5") : SocksLevel);
    s.SetSocksPort(SocksPort);
    s.SetSocksUsercode(SocksUsercode);
    s.SetSocksPassword(SocksPassword);
    s.SetSocksAuthentication(SocksAuthentication);
}

void THttpCli::SocketSessionConnected(std::uint16_t error) {
    // A failed connect records the failure and fires the connected event without changing the
    // state.
    if (error != 0) {
        FRequestDoneError = error;
        SetLocalFailure(ErrorDesc(error) + " (Error #" + std::to_string(error) + ")");
        TriggerSessionConnected();
        return;
    }
    FLocationFlag = false;
    FConnected = true;
    StateChange(httpConnected);
    TriggerSessionConnected();
    if (FState != httpConnected)
        return; // a handler ended the request
    // Order of the next steps: a proxy tunnel first, then TLS, and only then the plain request.
    // The first two continue the request from their own completion paths.
    if (NeedsTunnel()) {
        OpenProxyTunnel();
        return;
    }
    if (NeedsTls()) {
        StartTlsOnConnection();
        return;
    }
    SendRequestNow();
}

void THttpCli::SendRequestNow() {
    // The parser is started before the request is sent, so a response arriving at once is read.
    // HEAD tells it to expect no body.
    FParser.Start(FRequestType == httpHEAD, FRequestVer == "1.1");
    StateChange(httpWaitingHeader);
    try {
        SendRequest(MethodOf(FRequestType), FRequestVer);
        if (FRequestType == httpPOST || FRequestType == httpPUT) {
            TriggerSendBegin();
            FSendingBody = true;
            // For POST and PUT, a simulated data-sent event starts sending the body from
            // SendStream.
            SocketDataSent(0);
        }
    } catch (const std::exception& e) {
        Finish(RequestEnd::LocalFailure, e.what());
    }
}

// ---------------------------------------------------------------- abort and the blocking wait

void THttpCli::Abort() {
    FLocationFlag = false;
    FRcvdCount = 0;
    FParser.DropPending();
    FNestedBytes.clear();
    ++FRequestSerial;
    // A running request ends through Finish. When already ready, the socket is aborted and a 200
    // OK completion is fired synchronously, without posting it.
    if (FState != httpReady) {
        Finish(RequestEnd::Aborted, kTextConnectionAborted);
        return;
    }
    FState = httpAborting;
    if (FCtrlSocket->State() != wsClosed)
        FCtrlSocket->Abort();
    FStatusCode = 200;
    FReasonPhrase = "OK";
    FRequestDoneError = 0;
    FState = httpReady;
    TriggerStateChange();
    TriggerRequestDone();
}

void THttpCli::DoRequestSync(THttpRequest rq) {
    DoRequestAsync(rq);

    if (!FCtrlSocket->Counter())
        FCtrlSocket->CreateCounter();
    // Sets LastSendTick so that idle time is measured from the start of this request.
    FCtrlSocket->Counter()->LastSendTick = GetTickCount();
    // Timeout is in seconds: 30 gives 30000 ms. A negative Timeout counts as 0, which ends a
    // request still running after the first one-second wait.
    const std::uint32_t limit = static_cast<std::uint32_t>(Timeout < 0 ? 0 : Timeout) * 1000u;

    while (FState != httpReady) {
        WaitForMessages(1000);
        if (FState == httpReady)
            break;
        const bool terminating = ApplicationTerminated() || Terminated();
        if (!terminating) {
            TWSocketCounter* counter = FCtrlSocket->Counter();
            const std::uint32_t start = counter ? counter->LastAliveTick() : 0;
            const std::uint32_t now = GetTickCount();
            // The time-out measures inactivity since the socket's last activity, not the total
            // duration of the request.
            const std::uint32_t idle = TickDifference(start, now);
            if (idle < limit)
                continue;
        }
        if (terminating)
            Finish(RequestEnd::Aborted, kTextAborted);
        else
            Finish(RequestEnd::TimedOut, kTextAbortedOnTimeout);
    }

    // A response that never had a status line is no success.
    if (FStatusCode == 0 && !FHeaderless) {
        SetLocalFailure(kTextInvalidResponse);
    }
    // Statuses of 400 and up throw with the status as the error code; auth challenge statuses do
    // not throw.
    if (FStatusCode >= 400 && !IsAuthChallengeStatus(FStatusCode))
        throw EHttpException(FReasonPhrase, static_cast<std::uint16_t>(FStatusCode));
}

void THttpCli::StartRequest(THttpRequest rq, bool sync) {
    // Refused before the counter is reset: a call made while busy must leave
    // the running request's relocation count alone.
    ThrowIfBusy();
    // Each user call starts with no relocations counted.
    LocationChangeCurCount = 0;
    if (sync)
        DoRequestSync(rq);
    else
        DoRequestAsync(rq);
}

void THttpCli::Get() { StartRequest(httpGET, true); }
void THttpCli::Head() { StartRequest(httpHEAD, true); }
void THttpCli::Post() { StartRequest(httpPOST, true); }
void THttpCli::Put() { StartRequest(httpPUT, true); }
void THttpCli::GetASync() { StartRequest(httpGET, false); }
void THttpCli::HeadASync() { StartRequest(httpHEAD, false); }
void THttpCli::PostASync() { StartRequest(httpPOST, false); }
void THttpCli::PutASync() { StartRequest(httpPUT, false); }
// Close goes through DoRequestAsync directly, so it has no busy check and keeps the relocation
// count.
void THttpCli::CloseAsync() { DoRequestAsync(httpCLOSE); }

bool IsPassingFailure(const THttpCli& client) {
    const int status = client.StatusCode();
    // A server answer counts only as a 5xx status other than kNotImplementedStatus: 503 gives
    // true, 404 gives false.
    if (!client.LocalFailure())
        return status >= 500 && status <= 599 && status != THttpCli::kNotImplementedStatus;
    if (status == THttpCli::kNotImplementedStatus)
        return false;
    const std::string& reason = client.ReasonPhrase();
    // A local failure counts when its reason is a time-out or a connection that closed before the
    // response was complete. Otherwise it counts when its done error is a time-out, a connection
    // abort or a connection reset.
    if (reason == THttpCli::kTextAbortedOnTimeout || reason == THttpCli::kTextClosedInBody ||
        reason == THttpCli::kTextClosedInHeader || reason == THttpCli::kTextClosedWithoutTlsClose)
        return true;
    const int error = client.RequestDoneError();
    return error == THttpCli::kDoneErrorTimedOut || error == WSAECONNABORTED || error == WSAECONNRESET ||
           error == WSAETIMEDOUT;
}

} // namespace clipvane
