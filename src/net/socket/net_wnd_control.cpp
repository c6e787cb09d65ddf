/*
 * Gives each endpoint private message numbers (slots) on a hidden QObject that is shared by the
 * endpoints of one thread, and routes posted messages and timer events from that object back to
 * the endpoint that owns the slot. A process-wide map from thread id to handlers, guarded by one
 * mutex, owns the handlers. Attach picks or creates a handler and takes slots; Detach frees them
 * and destroys a handler once all of its slots are free. Each posted event carries the endpoint's
 * serial, so a message queued for an earlier owner of a slot is dropped. Exceptions from WndProc
 * are caught in DispatchMessage and go to background handling instead of the event loop.
 */
#include "net/socket/net_wnd_control.h"

#include "common/message_box.h"
#include "net/socket/net_timer.h"
#include "net/socket/net_wnd_handler.h"
#include "net/socket/thread_dispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace clipvane {

namespace {

// Without an application object there is no event loop to deliver to; the
// code stands for "cannot find window class".
constexpr int kNoApplicationError = 1407;
// A MultiThreaded pump stops after this many rounds even if messages keep
// coming, so a busy peer cannot keep the caller inside the pump for ever.
constexpr int kMaxPumpRounds = 10000;

std::mutex gPoolLock;
std::map<std::thread::id, std::vector<std::unique_ptr<TNetWndHandler>>> gPool;
std::atomic<int> gLiveWindows{0};
std::atomic<std::uint64_t> gNextSerial{1};

// Frees a handler that lost its last endpoint.
void DestroyHandler(std::unique_ptr<TNetWndHandler> handler) {
    if (handler->DispatchDepth > 0) {
        // Emptied from inside one of its own messages: the window's event()
        // is still on the stack, so both go when the outermost dispatch
        // returns (TNetWndHandler::Dispatch).
        handler->Dead = true;
        // release() stops the unique_ptr from deleting the handler here. Dispatch deletes it
        // itself once DispatchDepth falls back to zero.
        handler.release();
        return;
    }
    handler.reset();
}

} // namespace

// ---------------------------------------------------------------------------
// Hidden window

TNetHiddenWindow::TNetHiddenWindow(TNetWndHandler* handler) : Handler(handler) {
    setObjectName(QStringLiteral("NetWndControlWindowClass"));
    ++gLiveWindows;
}

TNetHiddenWindow::~TNetHiddenWindow() {
    --gLiveWindows;
    // Timers still running here lose their platform timer with the window.
    for (auto& [qtId, address] : FTimers) {
        // Only addresses still in the live set are written to, so a timer destroyed earlier is not
        // touched. Each live timer is left without a platform timer, so its later Stop does not
        // call into this window.
        if (TNetTimer::IsLiveTimer(address)) {
            auto* timer = reinterpret_cast<TNetTimer*>(address);
            timer->FQtTimerId = 0;
            timer->FTimerWindow = nullptr;
        }
    }
}

int TNetHiddenWindow::StartTimer(std::uintptr_t timerAddress, int intervalMs) {
    // A negative interval is clamped to zero. Qt returns 0 when it cannot start a timer, and only
    // real ids are recorded.
    const int id = startTimer(std::max(intervalMs, 0), Qt::PreciseTimer);
    if (id != 0)
        FTimers[id] = timerAddress;
    return id;
}

void TNetHiddenWindow::StopTimer(int qtTimerId) {
    if (FTimers.erase(qtTimerId) > 0)
        killTimer(qtTimerId);
}

bool TNetHiddenWindow::event(QEvent* e) {
    if (e->type() == QEvent::Timer) {
        // Only timer ids started through StartTimer are dispatched; any other timer event goes to
        // QObject.
        auto it = FTimers.find(static_cast<QTimerEvent*>(e)->timerId());
        if (it != FTimers.end()) {
            TNetTimer::DispatchTimer(it->second);
            return true;
        }
        return QObject::event(e);
    }
    auto* msg = dynamic_cast<TNetMessageEvent*>(e);
    // Events that are not TNetMessageEvent, and messages arriving after the handler has gone
    // (Handler is null), get the default handling.
    if (!msg || !Handler)
        return QObject::event(e);
    if (msg->Message.Msg == WM_TIMER) {
        // A timer message names its timer by address; anything that is not a
        // live timer falls through to the default handling.
        if (!TNetTimer::DispatchTimer(msg->Message.WParam))
            return QObject::event(e);
        return true;
    }
    Handler->Dispatch(msg);
    return true;
}

// ---------------------------------------------------------------------------
// Handler

TNetWndHandler::TNetWndHandler(std::thread::id thread) : Thread(thread) {}

TNetWndHandler::~TNetWndHandler() {
    if (Window) {
        // Handler is cleared first, so an event delivered to a deferred-deleted window falls
        // through to the default handling.
        Window->Handler = nullptr;
        if (Dead)
            Window->deleteLater(); // still inside its event()
        else
            delete Window;
        Window = nullptr;
    }
}

bool TNetWndHandler::EnsureWindow() {
    if (Window)
        return true;
    if (!QCoreApplication::instance())
        return false;
    // Socket notifiers and timers need the thread's event dispatcher from the start.
    EnsureEventDispatcher();
    Window = new TNetHiddenWindow(this);
    return true;
}

int TNetWndHandler::TakeSlot(TNetWndControl* owner, std::uint64_t serial) {
    // A linear scan returns the lowest free index. For example, with slots 0 and 1 taken it
    // returns 2 and the free count drops by one.
    for (int i = 0; i < kNetWndMsgCount; ++i) {
        if (!FSlots[i].Owner) {
            FSlots[i] = {owner, serial};
            --FFreeCount;
            return i;
        }
    }
    return -1;
}

bool TNetWndHandler::TakeSpecificSlot(int index, TNetWndControl* owner, std::uint64_t serial) {
    if (index < 0 || index >= kNetWndMsgCount || FSlots[index].Owner)
        return false;
    FSlots[index] = {owner, serial};
    --FFreeCount;
    return true;
}

void TNetWndHandler::FreeSlot(int index) {
    if (!FSlots[index].Owner)
        return;
    FSlots[index] = {};
    ++FFreeCount;
    // Events still queued for the slot are removed by event type, which is MsgLow plus the index,
    // so the slot's next owner does not receive them.
    if (Window)
        QCoreApplication::removePostedEvents(Window, static_cast<int>(MsgLow) + index);
}

void TNetWndHandler::Dispatch(TNetMessageEvent* e) {
    // For example, message 1027 with MsgLow 1025 gives slot 2. Numbers outside the block are
    // ignored.
    const int index = static_cast<int>(e->Message.Msg) - static_cast<int>(MsgLow);
    if (index < 0 || index >= kNetWndMsgCount)
        return;
    const Slot slot = FSlots[index];
    // A message left over from an earlier owner of the slot is dropped.
    if (!slot.Owner || slot.Serial != e->Serial)
        return;
    // If the endpoint detaches during WndProc and empties this handler, DestroyHandler only sets
    // Dead; the outermost Dispatch then deletes the handler here, after the call returns.
    ++DispatchDepth;
    TNetMessage message = e->Message;
    slot.Owner->DispatchMessage(message);
    if (--DispatchDepth == 0 && Dead)
        delete this;
}

// ---------------------------------------------------------------------------
// Endpoint

TNetWndControl::TNetWndControl(int extraMsgCount)
    : FExtraMsgCount(std::max(extraMsgCount, 0)), FSerial(gNextSerial++), FAlive(std::make_shared<bool>(true)) {
    // Slots are taken during construction, so a failed Attach throws out of the constructor.
    Attach();
}

TNetWndControl::~TNetWndControl() {
    *FAlive = false;
    Detach();
}

void TNetWndControl::Attach() {
    // One own slot plus the extras: for example, 3 extras need 4 slots on a single handler.
    const int needed = 1 + FExtraMsgCount;
    if (needed > kNetWndMsgCount)
        throw ENetWndException("No more free message");
    // Slots held before a detach are taken again with the same numbers, so
    // the derived component's message numbers stay valid.
    std::vector<int> wanted;
    for (unsigned m : FAllocated)
        wanted.push_back(static_cast<int>(m - kNetWndFirstMsg));
    // True on reattach after ThreadDetach, because Detach frees the slots but leaves FAllocated
    // unchanged.
    const bool hadSlots = !wanted.empty();

    std::lock_guard guard(gPoolLock);
    auto& list = gPool[std::this_thread::get_id()];
    TNetWndHandler* chosen = nullptr;
    // Dead handlers are waiting to be deleted and are skipped. A reattach needs every former index
    // free on one handler; a first attach only needs enough free slots.
    for (auto& h : list) {
        if (h->Dead)
            continue;
        if (hadSlots) {
            if (std::all_of(wanted.begin(), wanted.end(), [&](int i) { return h->SlotIsFree(i); })) {
                chosen = h.get();
                break;
            }
        } else if (h->FreeSlots() >= needed) {
            chosen = h.get();
            break;
        }
    }
    if (!chosen) {
        auto handler = std::make_unique<TNetWndHandler>(std::this_thread::get_id());
        if (!handler->EnsureWindow()) {
            // operator[] above may have just created an empty entry for this thread; it is removed
            // again before throwing.
            if (list.empty())
                gPool.erase(std::this_thread::get_id());
            throw ENetWndException("Unable to create TNetWndControl hidden window.  Error #" +
                                   std::to_string(kNoApplicationError) + ".");
        }
        chosen = handler.get();
        list.push_back(std::move(handler));
    }
    if (hadSlots) {
        // Results are not checked: the chosen handler either had every wanted index free or is
        // new.
        for (int i : wanted)
            chosen->TakeSpecificSlot(i, this, FSerial);
    } else {
        const int own = chosen->TakeSlot(this, FSerial);
        // The own slot goes first in FAllocated. Each extra slot goes into both FReserved and
        // FAllocated, and AllocateMsgHandler hands the reserved ones out later.
        FMsg_WM_OWN = chosen->MsgLow + static_cast<unsigned>(own);
        FAllocated.push_back(FMsg_WM_OWN);
        for (int i = 0; i < FExtraMsgCount; ++i) {
            const unsigned m = chosen->MsgLow + static_cast<unsigned>(chosen->TakeSlot(this, FSerial));
            FReserved.push_back(m);
            FAllocated.push_back(m);
        }
    }
    FHandler = chosen;
}

void TNetWndControl::Detach() {
    if (!FHandler)
        return;
    // A handler to destroy is moved out under the lock, so its destruction runs after the lock is
    // released.
    std::unique_ptr<TNetWndHandler> doomed;
    {
        std::lock_guard guard(gPoolLock);
        for (unsigned m : FAllocated)
            FHandler->FreeSlot(static_cast<int>(m - FHandler->MsgLow));
        // Only a handler with every slot free leaves the pool, and the thread's entry goes when
        // its list empties.
        if (FHandler->FreeSlots() == kNetWndMsgCount) {
            auto it = gPool.find(FHandler->Thread);
            if (it != gPool.end()) {
                auto& list = it->second;
                for (auto h = list.begin(); h != list.end(); ++h) {
                    if (h->get() == FHandler) {
                        doomed = std::move(*h);
                        list.erase(h);
                        break;
                    }
                }
                if (list.empty())
                    gPool.erase(it);
            }
        }
    }
    FHandler = nullptr;
    if (doomed)
        DestroyHandler(std::move(doomed));
}

unsigned TNetWndControl::AllocateMsgHandler() {
    // Reserved slots are handed out in the order they were taken. They are already in FAllocated,
    // so they are not added again.
    if (!FReserved.empty()) {
        const unsigned m = FReserved.front();
        FReserved.erase(FReserved.begin());
        return m;
    }
    if (!FHandler)
        throw ENetWndException("No more free message");
    std::lock_guard guard(gPoolLock);
    const int index = FHandler->TakeSlot(this, FSerial);
    if (index < 0)
        throw ENetWndException("No more free message");
    const unsigned m = FHandler->MsgLow + static_cast<unsigned>(index);
    FAllocated.push_back(m);
    return m;
}

void TNetWndControl::FreeMsgHandler(unsigned Msg) {
    // The range check covers the whole block of the hidden window, not only this endpoint's slots.
    if (Msg < kNetWndFirstMsg || Msg >= kNetWndFirstMsg + kNetWndMsgCount)
        throw ENetWndException("Msg value out of bound");
    auto it = std::find(FAllocated.begin(), FAllocated.end(), Msg);
    if (it == FAllocated.end())
        throw ENetWndException("Msg not registered");
    FAllocated.erase(it);
    // Dropping the number from FReserved stops AllocateMsgHandler from handing out a slot that is
    // already freed.
    FReserved.erase(std::remove(FReserved.begin(), FReserved.end(), Msg), FReserved.end());
    // A detached endpoint has no handler. The number is still dropped from FAllocated, so a later
    // attach does not take it again.
    if (FHandler) {
        std::lock_guard guard(gPoolLock);
        FHandler->FreeSlot(static_cast<int>(Msg - FHandler->MsgLow));
    }
}

bool TNetWndControl::PostMessage(unsigned Msg, std::uintptr_t WParam, std::intptr_t LParam) {
    // FHandler is read once into a local, so the check and the post use the same handler.
    TNetWndHandler* handler = FHandler;
    if (!handler || !handler->Window)
        return false;
    TNetMessage message;
    message.Msg = Msg;
    message.WParam = WParam;
    message.LParam = LParam;
    QCoreApplication::postEvent(handler->Window, new TNetMessageEvent(message, FSerial));
    return true;
}

QObject* TNetWndControl::Handle() const { return FHandler ? FHandler->Window : nullptr; }

unsigned TNetWndControl::FirstMsg() const { return FHandler ? FHandler->MsgLow : kNetWndFirstMsg; }

void TNetWndControl::DispatchMessage(TNetMessage& Msg) {
    // The token is copied first because WndProc may delete this endpoint (the own-slot message
    // does). After that, only the copy is read.
    const std::shared_ptr<bool> alive = FAlive;
    try {
        WndProc(Msg);
    } catch (const EAbort&) {
        // a silent abort is nobody's business
    } catch (const std::exception& E) {
        if (*alive) {
            try {
                HandleBackGroundException(E);
            } catch (...) {
                // nothing may escape into the event loop
            }
        }
    } catch (...) {
        if (*alive) {
            try {
                HandleBackGroundException(std::runtime_error("Unknown exception"));
            } catch (...) {
            }
        }
    }
}

void TNetWndControl::WndProc(TNetMessage& Msg) {
    // The base class handles only the own slot. Every other message is ignored here.
    if (Msg.Msg == FMsg_WM_OWN) {
        // Release(): the endpoint was handed to itself.
        delete this;
    }
}

void TNetWndControl::HandleBackGroundException(const std::exception& E) {
    // The handler check and the message text are taken before any user code runs, because the
    // event or AbortComponent may destroy the endpoint. The abort step runs only while the
    // endpoint is alive and CanClose stayed true, and the error is shown only when no
    // OnBgException was set.
    const std::shared_ptr<bool> alive = FAlive;
    const bool hasHandler = static_cast<bool>(OnBgException);
    const std::string text = E.what();
    bool CanClose = true;
    if (hasHandler) {
        try {
            TriggerBgException(E, CanClose);
        } catch (...) {
        }
    }
    if (*alive && CanClose) {
        try {
            AbortComponent();
        } catch (...) {
        }
    }
    if (!hasHandler)
        ShowError(text);
}

void TNetWndControl::TriggerBgException(const std::exception& E, bool& CanClose) {
    // The handler is called through a copy, so a handler that replaces OnBgException while it runs
    // stays intact.
    if (auto handler = OnBgException)
        handler(this, E, CanClose);
}

void TNetWndControl::MessagePump() {
    if (OnMessagePump)
        (TMessagePumpEvent(OnMessagePump))(this);
    else if (FMultiThreaded)
        ProcessMessages();
    else
        QCoreApplication::processEvents();
}

void TNetWndControl::ProcessMessages() {
    QAbstractEventDispatcher* d = EnsureEventDispatcher();
    if (!d)
        return;
    // The loop ends when the dispatcher reports nothing processed, when the thread's interruption
    // is requested, or after kMaxPumpRounds rounds.
    for (int round = 0; round < kMaxPumpRounds; ++round) {
        if (QThread::currentThread()->isInterruptionRequested()) {
            FTerminated = true;
            return;
        }
        if (!d->processEvents(QEventLoop::AllEvents))
            return;
    }
}

bool TNetWndControl::WaitForMessages(std::uint32_t timeoutMs) {
    QAbstractEventDispatcher* d = EnsureEventDispatcher();
    if (!d)
        return false;
    const std::shared_ptr<bool> alive = FAlive;
    bool timedOut = false;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    // The single-shot QTimer lives on this stack and only sets timedOut. It is destroyed on
    // return, so the lambda cannot run afterwards.
    QObject::connect(&wake, &QTimer::timeout, [&timedOut] { timedOut = true; });
    // The time-out is clamped to the int range that QTimer accepts.
    wake.start(static_cast<int>(std::min<std::uint32_t>(timeoutMs, 0x7FFFFFFF)));
    // A wake-up without work (the dispatcher settling on a new thread, say)
    // is not input: keep waiting until something is processed or time is up.
    bool processed = false;
    while (!processed && !timedOut) {
        processed = d->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
        // If a processed event destroyed the endpoint, the method returns at once without touching
        // members, and reports true because something arrived.
        if (!*alive)
            return true;
    }
    if (timedOut)
        return false;
    MessagePump();
    return true;
}

void TNetWndControl::ThreadDetach() {
    if (!FHandler)
        return;
    // The handler's slots and window belong to its thread, so only that thread may free them.
    if (FHandler->Thread != std::this_thread::get_id())
        throw ENetWndException("Cannot detach from another thread");
    Detach();
}

void TNetWndControl::ThreadAttach() {
    if (FHandler)
        throw ENetWndException("Cannot attach when not detached");
    Attach();
}

bool TNetWndControl::ApplicationTerminated() {
    return !QCoreApplication::instance() || QCoreApplication::closingDown();
}

void TNetWndControl::Release() { PostMessage(FMsg_WM_OWN); }

int TNetWndControl::HandlerCountForCurrentThread() {
    std::lock_guard guard(gPoolLock);
    auto it = gPool.find(std::this_thread::get_id());
    return it == gPool.end() ? 0 : static_cast<int>(it->second.size());
}

int TNetWndHandler::UsedSlotCountForCurrentThread() {
    std::lock_guard guard(gPoolLock);
    auto it = gPool.find(std::this_thread::get_id());
    if (it == gPool.end())
        return 0;
    int used = 0;
    // Each handler adds its used slots: kNetWndMsgCount minus its free count.
    for (const auto& handler : it->second)
        used += kNetWndMsgCount - handler->FreeSlots();
    return used;
}

int TNetWndControl::LiveWindowCount() { return gLiveWindows.load(); }

} // namespace clipvane
