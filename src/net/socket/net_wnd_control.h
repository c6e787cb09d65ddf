#pragma once
// TNetWndControl: the message endpoint every asynchronous component derives
// from (the socket, the HTTP client). It owns private message numbers
// (slots, 1025..1124) on a hidden QObject that belongs to the creating
// thread; messages posted to those slots and the socket notices are
// dispatched to the endpoint on that thread only, from its event loop.
//
// Thread: an endpoint lives on the thread that created it (or attached it);
// every method except PostMessage must be called there. PostMessage may be
// called from any thread. The endpoint's slots and the hidden window are
// owned by a process-wide pool guarded by one lock; an endpoint holds its
// slots from construction to destruction (or ThreadDetach).
//
// Errors: an exception escaping WndProc is never rethrown into the event
// loop; it goes to HandleBackGroundException (OnBgException, the abort step
// and the standard error display).

#include "common/message_numbers.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QObject;

namespace clipvane {

// One dispatched message. WParam/LParam keep their Windows meaning for the
// socket notices: WParam identifies the socket, LParam holds the event bits
// in its low word and the error in its high word.
struct TNetMessage {
    unsigned Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

// Fixed-text failures of the endpoint, its slots and its timers.
class ENetWndException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A silent abort: background handling ignores it (no event, no abort step,
// nothing shown).
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

class TNetWndHandler;

class TNetWndControl {
public:
    using TBgExceptionEvent = std::function<void(TNetWndControl* Sender, const std::exception& E, bool& CanClose)>;
    using TMessagePumpEvent = std::function<void(TNetWndControl* Sender)>;

    // Takes the endpoint's own slot and reserves `extraMsgCount` more for the
    // derived component (taken with AllocateMsgHandler). Throws
    // ENetWndException when no hidden window can be made.
    explicit TNetWndControl(int extraMsgCount = 0);
    virtual ~TNetWndControl();
    TNetWndControl(const TNetWndControl&) = delete;
    TNetWndControl& operator=(const TNetWndControl&) = delete;

    // Takes one slot of this endpoint's hidden window: a reserved one first,
    // else any free one. Throws "No more free message".
    unsigned AllocateMsgHandler();
    // Gives a slot back and drops its queued messages. Throws
    // "Msg value out of bound" or "Msg not registered".
    void FreeMsgHandler(unsigned Msg);

    // Queues a message for one of this endpoint's slots; it is handled later
    // by WndProc on the owning thread. Returns false when detached. Callable
    // from any thread while the endpoint is alive.
    bool PostMessage(unsigned Msg, std::uintptr_t WParam = 0, std::intptr_t LParam = 0);

    // The hidden window (nullptr while detached). Owned by the pool.
    QObject* Handle() const;
    // The endpoint's own slot: a message there makes a released endpoint
    // destroy itself.
    unsigned OwnMsg() const { return FMsg_WM_OWN; }
    // The first message number of the hidden window's block (1025).
    unsigned FirstMsg() const;

    // Runs pending messages once: the OnMessagePump routine when set; else
    // with MultiThreaded all messages of the thread until none is left; else
    // the application's own processing.
    virtual void MessagePump();
    // Takes and dispatches this thread's messages until none is left; a quit
    // request (the thread's interruption flag) marks the endpoint terminated.
    void ProcessMessages();
    // Waits up to `timeoutMs` for input to this thread, then runs
    // MessagePump. Returns true when something arrived before the time-out.
    bool WaitForMessages(std::uint32_t timeoutMs);

    // Moves the endpoint to the calling thread. ThreadDetach fails with
    // "Cannot detach from another thread"; ThreadAttach with "Cannot attach
    // when not detached". Detaching gives the slots back (queued messages
    // are lost); attaching takes them again, with the same count.
    virtual void ThreadDetach();
    virtual void ThreadAttach();

    bool MultiThreaded() const { return FMultiThreaded; }
    virtual void SetMultiThreaded(bool value) { FMultiThreaded = value; }
    // Set when ProcessMessages saw a quit request.
    bool Terminated() const { return FTerminated; }
    // True while the application object is shutting down (or missing).
    static bool ApplicationTerminated();

    // Hands a heap endpoint to itself: posts its own-slot message, whose
    // handler deletes it. Only for endpoints nobody else owns.
    void Release();

    TBgExceptionEvent OnBgException;
    TMessagePumpEvent OnMessagePump;

    // Observers for tests and diagnostics.
    static int HandlerCountForCurrentThread();
    static int LiveWindowCount();
    bool Attached() const { return FHandler != nullptr; }

    // Runs a message as the hidden window would: WndProc, with escaping
    // errors handled in the background. Used by the hidden window.
    void DispatchMessage(TNetMessage& Msg);

protected:
    // Dispatches one message of this endpoint's slots. Derived components
    // check their own slot numbers and pass everything else here.
    virtual void WndProc(TNetMessage& Msg);
    // An exception escaped WndProc (see the file comment).
    virtual void HandleBackGroundException(const std::exception& E);
    virtual void TriggerBgException(const std::exception& E, bool& CanClose);
    // The component's abort step after a background error; its own errors
    // are ignored by the caller.
    virtual void AbortComponent() {}

    // A flag that turns false when the endpoint is destroyed. Code that fires
    // user events and touches the endpoint afterwards keeps a copy and checks.
    std::shared_ptr<bool> AliveToken() const { return FAlive; }

    unsigned FMsg_WM_OWN = 0;

private:
    void Attach();
    void Detach();

    TNetWndHandler* FHandler = nullptr; // owned by the pool
    std::vector<unsigned> FReserved;    // slots taken for the derived component, not yet handed out
    std::vector<unsigned> FAllocated;   // every slot this endpoint holds, own slot first
    int FExtraMsgCount = 0;
    bool FMultiThreaded = false;
    bool FTerminated = false;
    std::uint64_t FSerial = 0; // tells a message for this endpoint from one for a later owner of the slot
    std::shared_ptr<bool> FAlive;

    friend class TNetWndHandler;
    friend class TNetTimer;
};

} // namespace clipvane
