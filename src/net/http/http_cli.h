#pragma once
// THttpCli: a message-driven HTTP/1.0 and 1.1 client, one request at a time,
// over its own asynchronous TWSocket. Every step runs in a socket event or in
// one of the client's three private messages, on the thread that created the
// client; nothing blocks except Get, which pumps that thread's messages until
// the client is ready again (so every event of the client, and the rest of
// the application's messages, run nested inside Get).
//
// Ownership: the client owns its socket, its bandwidth timer and its
// content-coding handler. ReceiveStream and SendStream belong to the caller
// and must outlive the request; the client never frees them.
//
// Events fire on the client's thread. Before Get returns: any of them. The
// request-done event comes from a posted message, usually after Get returned.
//
// https: the socket runs TLS (tls_session.h) once connected; through a proxy
// the client first opens a tunnel with CONNECT host:port, then runs TLS and
// the request inside it. A failed certificate check or handshake ends the
// request like any failure of the client's own (LocalFailure), with the
// socket's text ("TLS: the certificate of HOST has expired").

#include "common/address.h"
#include "net/http/byte_stream.h"
#include "net/http/content_coding.h"
#include "net/http/http_auth.h"
#include "net/http/http_exception.h"
#include "net/http/parse_url.h"
#include "net/http/request_lines.h"
#include "net/http/response_parser.h"
#include "net/socket/net_timer.h"
#include "net/socket/net_wnd_control.h"
#include "net/socket/wsocket.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace clipvane {

enum THttpRequest { httpABORT, httpGET, httpPOST, httpPUT, httpHEAD, httpCLOSE };

enum THttpCliState {
    httpReady,
    httpNotConnected,
    httpConnected,
    httpDnsLookup,
    httpDnsLookupDone,
    httpWaitingHeader,
    httpWaitingBody,
    httpBodyReceived,
    httpWaitingProxyConnect,
    httpClosing,
    httpAborting,
};

enum THttpAuthType { httpAuthNone, httpAuthBasic, httpAuthNtlm, httpAuthDigest };

enum THttpCliOption {
    httpoNoBasicAuth = 0,
    httpoNoNTLMAuth = 1,
    httpoBandwidthControl = 2,
    httpoEnableContentCoding = 3,
    httpoUseQuality = 4,
    httpoNoDigestAuth = 5,
};

// A set of THttpCliOption (bit n = option n).
class THttpCliOptions {
public:
    constexpr THttpCliOptions() = default;
    constexpr THttpCliOptions(std::initializer_list<THttpCliOption> options) {
        for (auto o : options)
            Bits |= 1u << o;
    }
    constexpr bool Contains(THttpCliOption o) const { return (Bits >> o) & 1u; }
    constexpr void Include(THttpCliOption o) { Bits |= 1u << o; }
    constexpr void Exclude(THttpCliOption o) { Bits &= ~(1u << o); }
    constexpr bool operator==(const THttpCliOptions&) const = default;
    unsigned Bits = 0;
};

// The name of a state as the trace writes it ("httpReady", ...; "INVALID
// STATE" for a value outside the enumeration).
std::string HttpCliStateName(int state);

// Milliseconds from tick `start` to tick `now` of the wrapping 32-bit clock:
// after a wrap (now < start) it is 0xFFFFFFFF - start + now.
std::uint32_t TickDifference(std::uint32_t start, std::uint32_t now);

// A trace sink: receives one line per call.
using THttpTraceSink = std::function<void(const std::string& line)>;

class THttpCliTestAccess; // tests only: drives the receiving side without a network

class THttpCli : public TNetWndControl {
    friend class THttpCliTestAccess;

public:
    using TNotifyEvent = std::function<void(THttpCli* Sender)>;
    using TBeforeHeaderSendEvent =
        std::function<void(THttpCli* Sender, const std::string& Method, std::vector<std::string>& Headers)>;
    using TCommandEvent = std::function<void(THttpCli* Sender, std::string& Line)>;
    using TCookieEvent = std::function<void(THttpCli* Sender, const std::string& Data, bool& Accept)>;
    using TDataEvent = std::function<void(THttpCli* Sender, const char* Buffer, int Len)>;
    using TRequestDoneEvent = std::function<void(THttpCli* Sender, THttpRequest RqType, std::uint16_t ErrCode)>;
    using TDataPushEvent = std::function<void(THttpCli* Sender, std::uint16_t ErrCode)>;
    using TLocationChangeExceededEvent =
        std::function<void(THttpCli* Sender, int RelocationCount, bool& AllowMoreRelocations)>;
    using TBeforeAuthEvent = std::function<void(THttpCli* Sender, THttpAuthType AuthType, bool ProxyAuth,
                                                const std::string& AuthHdr, bool& Allow)>;
    using TSessionEvent = std::function<void(THttpCli* Sender, std::uint16_t ErrCode)>;
    using TSocksErrorEvent = std::function<void(THttpCli* Sender, int Error, const std::string& Msg)>;

    // Creates the socket and takes the three private messages. Throws
    // ENetWndException when no hidden window can be made.
    THttpCli();
    ~THttpCli() override;

    // ---- Configuration (plain values, read when a request starts) ----
    std::string Name; // the component's name, used in the busy message
    std::string URL;
    std::string Proxy;                        // host, optionally ":" port; empty = direct
    std::string ProxyPort = kHttpDefaultPort; // used when Proxy names no port
    std::string LocalAddr = "0.0.0.0";
    std::string Sender;
    std::string Agent;
    std::string Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    std::string AcceptLanguage;
    std::string Reference;
    std::string Connection;
    std::string ProxyConnection;
    std::string Username, Password;
    std::string ProxyUsername, ProxyPassword;
    bool NoCache = false;
    // Local broken-down time for "If-Modified-Since"; tm_year == 0 and
    // tm_mday == 0 (the zero value) means none.
    std::tm ModifiedSince{};
    std::string Cookie;
    // The domain Cookie belongs to. When set, Cookie goes only to that host
    // and the names under it ("a.example" and "x.a.example", never
    // "a.example.evil"); once a relocation leaves them, or leads from https
    // to http, the rest of the request goes without it. Empty: Cookie goes
    // everywhere.
    std::string CookieDomain;
    std::string ContentTypePost = "application/x-www-form-urlencoded";
    std::string ContentRangeBegin, ContentRangeEnd;
    std::string AcceptRanges;
    bool FollowRelocation = true;
    int LocationChangeMaxCount = 5;
    int LocationChangeCurCount = 0;
    THttpAuthType ServerAuth = httpAuthNone;
    THttpAuthType ProxyAuth = httpAuthNone;
    std::int64_t BandwidthLimit = 10000;   // bytes per second
    std::int64_t BandwidthSampling = 1000; // milliseconds
    int Timeout = 30;                      // seconds of inactivity in Get
    std::string SocksServer, SocksLevel = "5", SocksPort, SocksUsercode, SocksPassword;
    TSocksAuthentication SocksAuthentication = socksNoAuthentication;
    ByteStream* ReceiveStream = nullptr; // not owned
    ByteStream* SendStream = nullptr;    // not owned

    // ---- Properties with behaviour ----
    const std::string& RequestVer() const { return FRequestVer; }
    // Accepts "1.0" and "1.1"; otherwise raises "Insupported HTTP version" (5).
    void SetRequestVer(const std::string& value);
    THttpCliOptions Options() const;
    void SetOptions(THttpCliOptions value);
    void SetMultiThreaded(bool value) override;
    // Moves the client and its socket; a running bandwidth timer is stopped
    // while detached and started again on attach.
    void ThreadDetach() override;
    void ThreadAttach() override;
    const THttpTraceSink& NetLogger() const { return FNetLogger; }
    void SetNetLogger(THttpTraceSink value) { FNetLogger = std::move(value); }
    // Sets the background-error handler on the client and on its socket.
    void SetOnBgException(TBgExceptionEvent handler);

    // ---- Results ----
    THttpCliState State() const { return FState; }
    THttpRequest RequestType() const { return FRequestType; }
    int StatusCode() const { return FStatusCode; }
    const std::string& ReasonPhrase() const { return FReasonPhrase; }
    const std::string& ResponseVersion() const { return FResponseVersion; }
    // What the response's header said, complete from OnHeaderEnd on: the one
    // place to learn a response's facts (the getters below read it too).
    const ResponseHead& ReceivedHead() const { return FHead; }
    std::int64_t ContentLength() const { return FContentLength; }
    const std::string& ContentType() const { return FContentType; }
    const std::string& TransferEncoding() const { return FTransferEncoding; }
    const std::string& ContentEncoding() const { return FContentEncoding; }
    const std::string& Location() const { return FLocation; }
    const std::string& DocumentName() const { return FDocName; }
    const std::vector<std::string>& ReceivedHeader() const { return FRcvdHeader; }
    std::int64_t ReceivedCount() const { return FRcvdCount; }
    std::uint16_t RequestDoneError() const { return FRequestDoneError; }
    // True when the client itself ended the request (no answer, a broken or
    // refused connection, a time-out, a response it could not read):
    // StatusCode() is then kLocalFailureStatus (or kNotImplementedStatus for a scheme it does
    // not speak) and ReasonPhrase() says what went wrong.
    bool LocalFailure() const { return FLocalFailure; }
    // Where the current request connects, for observers and the trace.
    const std::string& HostName() const { return FHostName; }
    const std::string& Port() const { return FPort; }
    const std::string& Path() const { return FPath; }
    TWSocket* CtrlSocket() const { return FCtrlSocket.get(); }

    // ---- Operations ----
    // Blocking GET; raises EHttpException for a final status of 400 or more
    // other than 401 and 407, or when busy.
    void Get();
    // The same blocking request for the other kinds (HEAD, POST, PUT).
    void Head();
    void Post();
    void Put();
    // Asynchronous starts: return at once; OnRequestDone reports the end.
    void GetASync();
    void HeadASync();
    void PostASync();
    void PutASync();
    void CloseAsync();
    // Ends the running request at once (or, when ready, drops the connection
    // and reports a successful request-done).
    void Abort();

    // ---- Events ----
    TNotifyEvent OnStateChange;
    TNotifyEvent OnSessionConnected;
    TNotifyEvent OnSessionClosed;
    TNotifyEvent OnRequestHeaderBegin;
    TBeforeHeaderSendEvent OnBeforeHeaderSend;
    TCommandEvent OnCommand;
    TNotifyEvent OnRequestHeaderEnd;
    TNotifyEvent OnHeaderBegin;
    TNotifyEvent OnHeaderData;
    TCookieEvent OnCookie;
    TNotifyEvent OnHeaderEnd;
    TNotifyEvent OnDocBegin;
    TDataEvent OnDocData;
    TNotifyEvent OnDocEnd;
    TNotifyEvent OnSendBegin;
    TDataEvent OnSendData;
    TNotifyEvent OnSendEnd;
    TRequestDoneEvent OnRequestDone;
    TDataPushEvent OnDataPush; // never fired: bytes outside a response close the connection
    TNotifyEvent OnDataPush2;
    TNotifyEvent OnLocationChange;
    TLocationChangeExceededEvent OnLocationChangeExceeded;
    TBeforeAuthEvent OnBeforeAuth;
    TNotifyEvent OnSocketError;
    TSessionEvent OnSocksConnected;
    TSocksErrorEvent OnSocksError;
    std::function<void(THttpCli* Sender, int AuthState)> OnSocksAuthState; // never fired
    std::function<void(THttpCli* Sender, const std::string& Msg)> OnTrace; // never fired

    // How a request ended before its response did, and the number
    // OnRequestDone carries for it (a local failure carries the socket's
    // error number, or 0; a request that ran to its end carries 0).
    enum class RequestEnd { LocalFailure, Aborted, TimedOut };
    static constexpr std::uint16_t kDoneErrorAborted = 3;
    static constexpr std::uint16_t kDoneErrorTimedOut = 8;

    // The status of a request the client failed itself.
    static constexpr int kLocalFailureStatus = 404;
    // The status of a request for a scheme the client does not speak.
    static constexpr int kNotImplementedStatus = 501;

    // Client-side failure texts that are not the server's.
    static constexpr const char* kTextAbortedOnTimeout = "Request aborted on timeout";
    static constexpr const char* kTextAborted = "Request aborted";
    static constexpr const char* kTextConnectionAborted = "Connection aborted on request";
    static constexpr const char* kTextCantResolve = "can't resolve hostname to IP address";
    static constexpr const char* kTextClosedInHeader = "Connection closed before the response header was complete";
    static constexpr const char* kTextClosedInBody = "Connection closed before the end of the document";
    static constexpr const char* kTextClosedWithoutTlsClose = "connection closed without TLS close";
    static constexpr const char* kTextInvalidResponse = ResponseParser::kTextInvalidResponse;
    static constexpr const char* kTextInvalidAddress = "Invalid character in the address";
    static constexpr const char* kTextInvalidLocation = "Invalid character in the relocation address";
    static constexpr const char* kTextBadLocation = "Invalid relocation address";
    // The failure text for an address of a scheme the client cannot fetch.
    static std::string NotImplementedText(const std::string& scheme) {
        return "Protocol \"" + scheme + "\" not implemented";
    }

protected:
    void WndProc(TNetMessage& Msg) override;
    void AbortComponent() override;

    // Overridable steps, in their slot order.
    virtual void SetReady();
    virtual void Trace(const std::string& line);
    virtual bool CheckTrace() const { return static_cast<bool>(FNetLogger); }
    virtual void CreateSocket();
    virtual void SocketSetParams();
    virtual void SendRequest(const std::string& method, const std::string& version);
    // The header parser: one header event of the response parser.
    virtual void GetHeaderLineNext(const ResponseEvent& ev);
    // The body handler: one block of body bytes.
    virtual void GetBodyLineNext(const char* data, std::size_t length);
    virtual void SendCommand(const std::string& cmd);
    virtual void Login();
    virtual void Logout();
    virtual void InternalClear();
    virtual void StartRelocation();
    virtual void ElaborateBasicAuth(bool proxy);
    virtual void ElaborateDigestAuth(bool proxy);
    virtual void SocketDNSLookupDone(std::uint16_t error);
    virtual void SocketSessionClosed(std::uint16_t error);
    virtual void SocketSessionConnected(std::uint16_t error);
    virtual void SocketDataSent(std::uint16_t error);
    virtual void SocketDataAvailable(std::uint16_t error);
    virtual void SocketTlsDone(std::uint16_t error);
    virtual void LocationSessionClosed(std::uint16_t error);
    virtual void DoRequestAsync(THttpRequest rq);
    virtual void DoRequestSync(THttpRequest rq);
    virtual void StateChange(THttpCliState newState);
    virtual void TriggerStateChange();
    virtual void TriggerCookie(const std::string& data, bool& accept);
    virtual void TriggerSessionConnected();
    virtual void TriggerSessionClosed();
    virtual void TriggerBeforeHeaderSend(const std::string& method, std::vector<std::string>& headers);
    virtual void TriggerRequestHeaderBegin();
    virtual void TriggerRequestHeaderEnd();
    virtual void TriggerHeaderBegin();
    virtual void TriggerHeaderEnd();
    virtual void TriggerDocBegin();
    virtual void TriggerDocData(const char* data, int len);
    virtual void TriggerDocEnd();
    virtual void TriggerSendBegin();
    virtual void TriggerSendData(const char* data, int len);
    virtual void TriggerSendEnd();
    virtual void TriggerRequestDone();
    virtual void PostRequestDone();
    virtual void PostSetReady();
    virtual void AdjustDocName();

private:
    enum class AuthStep { None, Answering, Done };

    void FireNotify(const TNotifyEvent& e);
    // The socket's session-closed event, to `location` (the relocation's
    // close step) or to the normal step; held back while a block is delivered.
    void SocketClosedEvent(std::uint16_t error, bool location);
    void FireDataHandlerEvent(const TNotifyEvent& e);
    // Hands the parser's events to the steps below until it needs more bytes.
    void ProcessPending();
    void HandleResponseEvent(const ResponseEvent& ev);
    void SurplusData(std::size_t length);
    void HeaderLine(const ResponseEvent& ev);
    void ApplyStatusLine(const StatusLine& status, const std::string& error);
    void ApplyHeaderField(const HeaderField& field);
    // The response's facts from the parser's head, at the end of the header.
    void TakeHead(const ResponseHead& head);
    void HeaderlessPage(const ResponseEvent& ev);
    void HeaderEnded();
    void NoBodyFollows();
    // The first block of a body: OnDocBegin and the coding handler.
    void BeginDocument();
    void BodyEnded();
    void DeliverBytes(const char* data, std::size_t length);
    void WriteToStream(const char* data, std::size_t length);
    void EndDocument();
    void AcceptLocation(const std::string& value);
    // Scheme, host and port of the server a request is for (lower-cased).
    struct Origin {
        std::string scheme, host, port;
        bool operator==(const Origin&) const = default;
    };
    // The absolute address of the request now running: what a Location is
    // read against.
    std::string CurrentAddress() const;
    void RelocateDirect(const AddressParts& target);
    void RelocateThroughProxy(const AddressParts& target, const Origin& before);
    // A user name and a password from a relocation address replace the
    // current ones when both are there.
    void TakeAddressCredentials(const std::string& user, const std::string& password);
    // Cookie, when the request's target may have it (CookieDomain).
    std::string CookieForTarget() const;
    Origin TargetOrigin() const;
    // Drops the server credentials and every answer prepared with them.
    void ForgetServerCredentials();
    void CountRelocation(bool& stop);
    void RestoreStreams();
    // Clears what the last response left behind, before the same request
    // goes out again (relocation, authentication answer).
    void ClearResponseState();
    void ResetForResend();
    void ThrowIfBusy() const;
    // https (http_cli_tls.cpp): whether the target is an https server, and
    // whether the connection must first become a tunnel or run TLS.
    bool TargetIsSecure() const;
    bool NeedsTunnel() const;
    bool NeedsTls() const;
    // Whether the open connection can carry a request for the current
    // target: the same host, port and scheme, and the tunnel to that very
    // origin when the target is https through a proxy.
    bool ConnectionFits() const;
    // The request-target as it goes out: absolute to a proxy, in origin form
    // to a server (inside a tunnel too).
    std::string WireTarget() const;
    void OpenProxyTunnel();
    void StartTlsOnConnection();
    std::vector<std::string> ConnectRequestLines(const std::string& version);
    // The proxy's answer to CONNECT, event by event.
    void ProxyConnectEvent(const ResponseEvent& ev);
    void TunnelOpened();
    void TunnelRefused();
    // The request itself, on a connection that is ready for it.
    void SendRequestNow();
    // Where the request for URL goes: target, connection, path, document
    // name and the credentials the address carries.
    void ResolveAddress();
    struct ProxyEndpoint {
        std::string host;
        std::string port;
    };
    // Where a request through Proxy connects.
    ProxyEndpoint ProxyTarget() const;
    // The public request starters: busy check, fresh relocation count.
    void StartRequest(THttpRequest rq, bool sync);
    void StartBandwidthTimer();
    void BandwidthTimerTick();
    void BandwidthAfterReceive();
    void StopBandwidthTimer();
    void PrepareAuth();
    bool AuthFollowUp();
    // The one way a running request ends before its response does: the
    // connection (or the lookup) goes, the reason becomes the request's
    // result and the state is back to ready when it returns.
    void Finish(RequestEnd end, const std::string& reason, std::uint16_t socketError = 0,
                int status = kLocalFailureStatus);
    static std::uint16_t DoneErrorOf(RequestEnd end, std::uint16_t socketError);
    // A lookup or connect that failed before any request went out: the
    // connection's close step ends the request.
    void FailBeforeRequest(const std::string& reason, std::uint16_t socketError, int status = kLocalFailureStatus);
    // Records a failure of the client's own as the request's result.
    void SetLocalFailure(const std::string& reason, int status = kLocalFailureStatus);
    std::string BuildModifiedSince() const;
    // What the request lines of this request are built from.
    RequestLineValues RequestValues(const std::string& method, const std::string& version) const;
    void AppendAuthorizationLines(const std::string& method, std::vector<std::string>& lines);

    std::unique_ptr<TWSocket> FCtrlSocket;
    std::unique_ptr<TNetTimer> FBandwidthTimer;
    THttpContCodHandler FContentCoding;
    THttpTraceSink FNetLogger;
    std::string FRequestVer = "1.0";
    THttpCliOptions FOptions;

    unsigned FMsg_WM_HTTP_REQUEST_DONE = 0;
    unsigned FMsg_WM_HTTP_SET_READY = 0;
    unsigned FMsg_WM_HTTP_LOGIN = 0;

    // Results.
    THttpCliState FState = httpReady;
    THttpRequest FRequestType = httpABORT;
    int FStatusCode = 0;
    std::string FReasonPhrase;
    std::string FResponseVersion;
    ResponseHead FHead;
    std::int64_t FContentLength = -1;
    std::string FContentType, FTransferEncoding, FContentEncoding;
    std::string FLocation;
    std::string FDocName;
    std::vector<std::string> FRcvdHeader;
    std::int64_t FRcvdCount = 0;
    std::uint16_t FRequestDoneError = 0;
    bool FLocalFailure = false;

    // Per-request working data.
    std::string FHostName, FPort, FTargetHost, FTargetPort, FPath, FProtocol;
    std::string FCurrUsername, FCurrPassword, FCurrConnection, FCurrProxyConnection;
    bool FCloseAfterResponse = true;
    bool FConnected = false;
    bool FProxyConnected = false;                        // the connection is a tunnel through the proxy
    Origin FTunnelOrigin;                                // where that tunnel leads
    std::string FConnHostName, FConnPort, FConnProtocol; // of the open connection
    ResponseParser FParser;                              // the receive buffer and the reading of responses
    std::string FLastResponse;                           // the current line
    bool FHeaderComplete = false;
    std::string FRequestBuffer;           // the request header being assembled
    bool FInReceive = false;              // a received block is being handled
    std::string FNestedBytes;             // bytes read by a nested data event meanwhile
    std::function<void()> FDeferredClose; // a close reported meanwhile, run after the bytes
    int FBodyLineCount = 0;
    bool FHeaderInProgress = false;
    bool FLocationFlag = false;
    bool FCookieWithheld = false; // a relocation took the request away from CookieDomain
    bool FHeaderless = false;     // the response began with "<HTML>" and has no header
    std::int64_t FBodyStartSize = 0;
    std::int64_t FSentCount = 0;
    bool FSendingBody = false;
    bool FReadyPostedAfterSend = false;
    std::vector<std::string> FAuthChallenges;
    std::uint64_t FRequestSerial = 0; // moves on whenever a request is ended or reset

    // Bandwidth control.
    std::int64_t FBandwidthCount = 0;
    std::int64_t FBandwidthMaxCount = 0;
    bool FBandwidthPaused = false;
    std::uint32_t FBandwidthTick = 0; // when the allowance was last renewed
    bool FBandwidthTimerWasEnabled = false;

    // Authentication, one state per scheme and side.
    AuthStep FAuthBasicState = AuthStep::None, FProxyAuthBasicState = AuthStep::None;
    AuthStep FAuthDigestState = AuthStep::None, FProxyAuthDigestState = AuthStep::None;
    DigestChallenge FDigestChallenge, FProxyDigestChallenge;
    unsigned FDigestNonceCount = 0, FProxyDigestNonceCount = 0;
};

// Whether a request that failed may succeed when it is simply made again:
// the connection broke, went quiet or ended inside the response, or the
// server answered with a passing error (5xx other than 501).
bool IsPassingFailure(const THttpCli& client);

} // namespace clipvane
