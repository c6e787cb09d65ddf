#pragma once
// TCustomWSocket: an asynchronous IPv4 TCP socket. Calls return at once;
// outcomes arrive as events on the thread that created the socket, from its
// event loop (a non-blocking POSIX socket watched by QSocketNotifiers whose
// notices become socket-event messages in the endpoint's slot).
//
// Events that can fire before a call returns: DnsLookup (empty or dotted
// name), CancelDnsLookup, Close, Abort, the error paths of Send and Connect,
// and OnChangeState for every call that changes the state. Everything else,
// including OnDataSent after a Send that emptied the buffer, comes later.
//
// An event handler may destroy the socket; the socket notices and touches
// nothing afterwards. Destroying the socket fires no event; while a name
// lookup runs it is safe too: the lookup's result is dropped.
//
// Errors are reported through OnError when it is assigned (the call then
// goes on or returns quietly), else raised as ESocketException.
//
// TLS: StartTls on a connected socket runs a TLS client session over it
// (tls_session.h). The handshake is driven by the same readiness notices;
// OnTlsDone reports its end, and from then on Send and Receive carry
// plaintext while the wire carries TLS records, so the owner's events, the
// receive loop, Pause and Resume and the activity counter work as before.

#include "net/socket/net_wnd_control.h"
#include "net/socket/net_wsock_buf.h"
#include "net/socket/socket_errors.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace clipvane {

enum TSocketState : std::uint8_t {
    wsInvalidState,
    wsOpened,
    wsBound,
    wsConnecting,
    wsSocksConnected,
    wsConnected,
    wsAccepting,
    wsListening,
    wsClosed,
};

enum TWSocketOption : std::uint8_t { wsoNoReceiveLoop = 0, wsoTcpNoDelay = 1, wsoSIO_RCVALL = 2 };

// A set of TWSocketOption (bit n = option n).
class TWSocketOptions {
public:
    constexpr TWSocketOptions() = default;
    constexpr TWSocketOptions(std::initializer_list<TWSocketOption> options) {
        for (auto o : options)
            Bits |= 1u << o;
    }
    constexpr bool Contains(TWSocketOption o) const { return (Bits >> o) & 1u; }
    constexpr void Include(TWSocketOption o) { Bits |= 1u << o; }
    constexpr void Exclude(TWSocketOption o) { Bits &= ~(1u << o); }
    constexpr bool Empty() const { return Bits == 0; }
    constexpr bool operator==(const TWSocketOptions&) const = default;
    unsigned Bits = 0;
};

enum TSocketLingerOnOff : std::uint8_t { wsLingerOff, wsLingerOn, wsLingerNoSet };
enum TSocketKeepAliveOnOff : std::uint8_t { wsKeepAliveOff, wsKeepAliveOnCustom, wsKeepAliveOnSystem };
enum TSocketSendFlags : std::uint8_t { wsSendNormal, wsSendUrgent };

// Socket event bits of a socket-event message (low word of LParam).
inline constexpr int FD_READ = 1;
inline constexpr int FD_WRITE = 2;
inline constexpr int FD_OOB = 4;
inline constexpr int FD_ACCEPT = 8;
inline constexpr int FD_CONNECT = 16;
inline constexpr int FD_CLOSE = 32;

// Activity ticks of a connection (32-bit wrapping milliseconds).
struct TWSocketCounter {
    std::uint32_t ConnectTick = 0;
    std::uint32_t LastRecvTick = 0;
    std::uint32_t LastSendTick = 0;
    std::chrono::system_clock::time_point ConnectDT{};
    // The latest of the three ticks, compared across the wrap.
    std::uint32_t LastAliveTick() const;
    // The same, seen from the tick count `now`.
    std::uint32_t LastAliveTickAt(std::uint32_t now) const;
    // A successful connect: ConnectTick now, the other two 0.
    void SetConnected();
};

class TCustomWSocketTestAccess; // tests only: posts the test-error message
namespace wsocket_detail {
enum class Probe : std::intptr_t;
struct Readiness;
struct ConnectFailure;
} // namespace wsocket_detail
class TlsSession;

class TCustomWSocket : public TNetWndControl {
    friend class TCustomWSocketTestAccess;

public:
    using TSessionEvent = std::function<void(TCustomWSocket* Sender, std::uint16_t ErrCode)>;
    using TNotifyEvent = std::function<void(TCustomWSocket* Sender)>;
    using TChangeStateEvent = std::function<void(TCustomWSocket* Sender, TSocketState OldState, TSocketState NewState)>;
    using TSendDataEvent = std::function<void(TCustomWSocket* Sender, int BytesSent)>;

    // Takes the endpoint's slot and six more for the socket (in this order:
    // socket event, lookup done, address lookup done, delayed close, test
    // error, line-mode trigger), plus `extraMsgCount` for a derived class.
    explicit TCustomWSocket(int extraMsgCount = 0);

    // Set as the last error by a data-available step that took everything
    // waiting: the receive loop ends there, and no error is left behind.
    static constexpr int kStopReceiveLoop = -1;
    ~TCustomWSocket() override;

    // --- Connection settings (changeable only while wsClosed) ---
    const std::string& Addr() const { return FAddrStr; }
    void SetAddr(std::string_view value);
    // Addr := the first of `addresses` (a name's addresses in the resolver's
    // order); when a connect to it is refused or finds no route, the next
    // is tried, and only the last attempt's outcome is reported.
    void SetAddrList(const std::vector<std::string>& addresses);
    const std::string& Port() const { return FPortStr; }
    void SetPort(std::string_view value);
    const std::string& Proto() const { return FProtoStr; }
    void SetProto(std::string_view value);
    const std::string& LocalAddr() const { return FLocalAddr; }
    void SetLocalAddr(std::string_view value);
    const std::string& LocalPort() const { return FLocalPortStr; }
    void SetLocalPort(std::string_view value);
    bool AddrAssigned() const { return FAddrAssigned; }
    bool PortAssigned() const { return FPortAssigned; }
    bool ProtoAssigned() const { return FProtoAssigned; }

    TSocketLingerOnOff LingerOnOff() const { return FLingerOnOff; }
    void SetLingerOnOff(TSocketLingerOnOff value) { FLingerOnOff = value; }
    int LingerTimeout() const { return FLingerTimeout; }
    void SetLingerTimeout(int value) { FLingerTimeout = value; }
    TSocketKeepAliveOnOff KeepAliveOnOff() const { return FKeepAliveOnOff; }
    void SetKeepAliveOnOff(TSocketKeepAliveOnOff value) { FKeepAliveOnOff = value; }
    // Custom keep-alive values in milliseconds (idle time, probe interval).
    std::uint32_t KeepAliveTime() const { return FKeepAliveTime; }
    void SetKeepAliveTime(std::uint32_t value) { FKeepAliveTime = value; }
    std::uint32_t KeepAliveInterval() const { return FKeepAliveInterval; }
    void SetKeepAliveInterval(std::uint32_t value) { FKeepAliveInterval = value; }
    TWSocketOptions ComponentOptions() const { return FComponentOptions; }
    void SetComponentOptions(TWSocketOptions value) { FComponentOptions = value; }
    // Chunk size of the send buffer (1460 by default; 0 or less = default).
    int BufSize() const { return FBufHandler.BufSize(); }
    void SetBufSize(int value) { FBufHandler.SetBufSize(value); }

    // --- State and results ---
    TSocketState State() const { return FState; }
    int LastError() const { return FLastError; }
    // The message of the last reported error (what OnError was fired for).
    const std::string& LastErrorMessage() const { return FLastErrorMessage; }
    const std::string& DnsResult() const { return FDnsResult; }
    const std::vector<std::string>& DnsResultList() const { return FDnsResultList; }
    bool DnsLookupPending() const { return FDnsLookupHandle != 0; }
    std::uint64_t ReadCount() const { return FReadCount; }
    std::uint64_t WriteCount() const { return FWriteCount; }
    bool AllSent() const { return FAllSent; }
    std::int64_t BufferedByteCount() const { return FBufferedByteCount; }
    bool Paused() const { return FPaused; }
    bool RcvdFlag() const { return FRcvdFlag; }
    // The platform socket, -1 when there is none.
    int HSocket() const { return FHSocket; }
    int SocketSndBufSize() const { return FSocketSndBufSize; }
    int SocketRcvBufSize() const { return FSocketRcvBufSize; }
    // The send buffer (for observers; the socket owns it).
    const TNetBufferHandler& SendBuffer() const { return FBufHandler; }

    TWSocketCounter* Counter() const { return FCounter.get(); }
    void CreateCounter();
    void DeleteCounter();

    // --- Operations ---
    virtual void DnsLookup(const std::string& HostName);
    virtual void CancelDnsLookup();
    virtual void Connect();
    // Appends to the send buffer without sending.
    void PutDataInSendBuffer(const void* Data, int Len);
    // Returns Len (0 for no data) or -1 when not connected.
    virtual int Send(const void* Data, int Len);
    int SendStr(std::string_view Str);
    // Returns the count read, 0 at the end of the stream, or -1 with
    // LastError set (10035 when nothing is waiting).
    virtual int Receive(void* Buffer, int BufferSize);
    // Everything waiting, as text (empty when nothing waits).
    std::string ReceiveStr();
    // Bytes waiting to be read; -1 after reporting "ioctlSocket".
    virtual int RcvdCount();
    virtual void Close();
    void CloseDelayed();
    virtual void Abort();
    // Starts a TLS client session for `hostName` on the connected socket;
    // the handshake goes on from the event loop and OnTlsDone reports its
    // end (never before this returns). On a failed handshake, OnTlsDone(
    // kTlsError) is followed by the close (OnSessionClosed with kTlsError).
    // Returns false, with TlsErrorText set and nothing fired, when no
    // session can be made.
    bool StartTls(const std::string& hostName);
    // A TLS session runs on this connection (in its handshake or after it).
    bool TlsActive() const { return FTls != nullptr; }
    bool TlsEstablished() const { return FTls != nullptr && !FTlsHandshaking; }
    // Why the TLS session failed ("TLS: the certificate of HOST has expired").
    const std::string& TlsErrorText() const { return FTlsErrorText; }
    // The last secure session ended by the peer's end of the stream, without
    // close_notify: whatever it carried may be cut short. Cleared by StartTls.
    bool TlsClosedWithoutNotify() const { return FTlsClosedWithoutNotify; }
    void Pause();
    void Resume();
    // The socket follows its endpoint to another thread; the readiness
    // watchers are made anew there.
    void ThreadDetach() override;
    void ThreadAttach() override;

    // Sockets alive in the process.
    static long LiveSocketCount();

    // --- Events ---
    TSessionEvent OnDnsLookupDone;
    TSessionEvent OnSessionConnected;
    TSessionEvent OnDataAvailable;
    TSessionEvent OnDataSent;
    TSessionEvent OnSessionClosed;
    TSessionEvent OnTlsDone; // the handshake ended: 0, or kTlsError
    TNotifyEvent OnError;
    TChangeStateEvent OnChangeState;
    TSendDataEvent OnSendData;
    // The owner's abort routine, run first by the abort step after a
    // background error (the HTTP client registers its Abort here).
    std::function<void()> AbortHook;

protected:
    void WndProc(TNetMessage& Msg) override;
    void AbortComponent() override;

    virtual void TriggerDnsLookupDone(std::uint16_t ErrCode);
    virtual void TriggerSessionConnected(std::uint16_t ErrCode);
    // Returns false when no OnDataAvailable handler is assigned.
    virtual bool TriggerDataAvailable(std::uint16_t ErrCode);
    virtual void TriggerDataSent(std::uint16_t ErrCode);
    virtual void TriggerSessionClosed(std::uint16_t ErrCode);
    virtual void TriggerChangeState(TSocketState OldState, TSocketState NewState);
    virtual void TriggerSendData(int BytesSent);
    virtual void TriggerError();
    virtual void TriggerTlsDone(std::uint16_t ErrCode);

    // Restores the settings that every close resets.
    virtual void AssignDefaultValue();
    // Reports `message`: OnError when assigned, else raises ESocketException.
    void RaiseException(const std::string& message);
    // True while the socket is closed, the only time `setting` may change;
    // otherwise reports "Cannot change SETTING if not closed" and is false.
    bool ClosedToChange(const char* setting);
    // Reports a failed platform call with the Winsock number `errorCode`.
    void SocketError(const std::string& callName, int errorCode);
    void ChangeState(TSocketState NewState);
    void TryToSend();
    void InternalClose(bool bShut, std::uint16_t Error);
    void InternalCancelDnsLookup(bool fireEvent);
    bool Destroying() const { return FDestroying; }
    void SetLastError(int value) { FLastError = value; }
    void SetRcvdFlag(bool value) { FRcvdFlag = value; }

    unsigned FMsg_WM_ASYNCSELECT = 0;
    unsigned FMsg_WM_ASYNCGETHOSTBYNAME = 0;
    unsigned FMsg_WM_ASYNCGETHOSTBYADDR = 0;
    unsigned FMsg_WM_CLOSE_DELAYED = 0;
    unsigned FMsg_WM_TRIGGER_EXCEPTION = 0;
    unsigned FMsg_WM_TRIGGER_DATA_AVAILABLE = 0;

private:
    struct LookupJob;
    class Notifiers;

    using Probe = wsocket_detail::Probe;
    using Readiness = wsocket_detail::Readiness;
    using ConnectFailure = wsocket_detail::ConnectFailure;

    // Connect's steps (custom_wsocket_connect.cpp), each answering with the
    // failure it met; FailConnect reports it.
    std::optional<ConnectFailure> CheckConnectSettings() const;
    std::optional<ConnectFailure> ResolveConnectSettings();
    std::optional<ConnectFailure> OpenPlatformSocket();
    std::optional<ConnectFailure> ApplySocketOptions();
    std::optional<ConnectFailure> BindLocalAddress();
    std::optional<ConnectFailure> WatchPlatformSocket();
    std::optional<ConnectFailure> StartConnect();
    void ConnectStarted();
    void FailConnect(const ConnectFailure& failure);
    // Connects to the next address of the list instead; false when none is left.
    bool TryNextAddress();

    // Readiness (custom_wsocket_events.cpp): a notice, what it found, and
    // one step per event. A step is false when the socket (or its platform
    // socket) went while the owner's handler ran.
    void HandleSocketEvent(TNetMessage& Msg);
    void ProbeArrived(Probe probe);
    Readiness Examine(Probe probe);
    Readiness DetectReadable();
    int ConnectResult() const;
    void HandleReadiness(Readiness readiness);
    bool HandshakeReady(const Readiness& readiness);
    bool ReadReady(Readiness& readiness);
    bool WriteReady(std::uint16_t error);
    bool CloseReady(std::uint16_t error);
    // Whether the socket that handed a handler control is still this one.
    // Callers test `*alive` first: a member call on a socket that a handler
    // destroyed would already read freed memory.
    bool StillCurrent(const std::shared_ptr<bool>& alive, std::uint64_t serial) const;
    void ProcessConnectEvent(std::uint16_t ErrCode);
    void ReceiveLoop(std::uint16_t ErrCode, TWSocketOptions Options);
    bool WaitingInKernel();
    void UpdateSelect();
    void UnwatchSocket();
    void NotifierFired(Probe probe);
    void PostSelect(Probe probe);
    void DropNotifiers();
    void CloseHandleQuietly();

    // Name lookup (custom_wsocket_lookup.cpp).
    bool LookupWithoutResolver(const std::string& name);
    void StartLookupWorker(const std::string& name);
    void HandleLookupDone(TNetMessage& Msg);
    // TLS (custom_wsocket_tls.cpp).
    void TlsHandshakeStep();
    int TlsReceive(void* Buffer, int BufferSize);
    // Sends from `data` through the session or the socket: the count taken,
    // or -1 with a Winsock number in `code`.
    long SendSome(const char* data, int len, int& code);
    // Ends the session; `orderly` sends close_notify first when it can.
    void DropTls(bool orderly);
    // A failed session closes the connection: OnSessionClosed(kTlsError).
    void CloseAfterTlsFailure();
    bool TlsBytesWaiting();

    std::string FAddrStr, FPortStr, FProtoStr = "tcp";
    std::vector<std::string> FAddrFallbacks; // the addresses tried after FAddrStr, in order
    std::string FLocalAddr = "0.0.0.0", FLocalPortStr = "0";
    bool FAddrAssigned = false, FPortAssigned = false, FProtoAssigned = true;
    bool FAddrResolved = false, FPortResolved = false, FLocalPortResolved = false, FProtoResolved = false;
    std::uint32_t FAddrIn = 0; // network byte order
    bool FAddrIsIPv6 = false;  // the remote address is an IPv6 literal, in FAddrIn6
    unsigned char FAddrIn6[16] = {};
    std::uint16_t FPortNum = 0; // network byte order
    std::uint16_t FLocalPortNum = 0;
    int FProtoNum = 6;
    int FSocketType = 0;

    TSocketLingerOnOff FLingerOnOff = wsLingerOn;
    int FLingerTimeout = 0;
    TSocketKeepAliveOnOff FKeepAliveOnOff = wsKeepAliveOff;
    std::uint32_t FKeepAliveTime = 30000;
    std::uint32_t FKeepAliveInterval = 1000;
    TWSocketOptions FComponentOptions;

    TSocketState FState = wsClosed;
    int FHSocket = -1;
    std::uint64_t FSocketSerial = 0; // identifies the current HSocket in socket-event messages
    int FLastError = 0;
    std::string FLastErrorMessage;
    std::string FDnsResult;
    std::vector<std::string> FDnsResultList;
    std::uint64_t FDnsLookupHandle = 0;
    std::shared_ptr<LookupJob> FLookupJob;
    bool FAllSent = true;
    bool FCloseInvoked = false;
    bool FPaused = false;
    bool FDestroying = false;
    bool FRcvdFlag = false;
    bool FSelectEvents = false;
    bool FWantWrite = false; // a send stopped short: wait for the write notice
    int FQueuedSelect = 0;   // socket notices and delayed closes still in the queue
    std::int64_t FBufferedByteCount = 0;
    std::uint64_t FReadCount = 0, FWriteCount = 0;
    int FSocketSndBufSize = 0, FSocketRcvBufSize = 0;
    TNetBufferHandler FBufHandler;
    std::unique_ptr<TWSocketCounter> FCounter;
    std::unique_ptr<Notifiers> FNotifiers;
    std::unique_ptr<TlsSession> FTls;
    bool FTlsHandshaking = false;
    bool FTlsFailed = false;
    bool FTlsClosed = false; // the peer ended the secure session
    bool FTlsClosedWithoutNotify = false;
    std::string FTlsErrorText;
};

} // namespace clipvane
