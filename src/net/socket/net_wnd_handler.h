#pragma once
// Internal to the endpoint: the per-thread window handler (a hidden QObject
// with 100 message slots) and the event that carries a posted message.
//
// Thread: a handler and its window belong to one thread; only that thread
// allocates or frees its slots (under the pool lock) and dispatches its
// messages. Handlers are owned by the process-wide pool.

#include "net/socket/net_wnd_control.h"

#include <QEvent>
#include <QObject>
#include <array>
#include <thread>
#include <unordered_map>

namespace clipvane {

// A posted message: the slot number is the event type, so queued messages of
// one slot can be removed by type.
class TNetMessageEvent final : public QEvent {
public:
    TNetMessageEvent(const TNetMessage& msg, std::uint64_t serial)
        : QEvent(static_cast<QEvent::Type>(msg.Msg)), Message(msg), Serial(serial) {}
    TNetMessage Message;
    std::uint64_t Serial; // the endpoint the message was posted for
};

class TNetHiddenWindow final : public QObject {
public:
    explicit TNetHiddenWindow(TNetWndHandler* handler);
    ~TNetHiddenWindow() override;
    bool event(QEvent* e) override;

    // Platform timers running on this window: Qt's timer id -> TNetTimer address.
    int StartTimer(std::uintptr_t timerAddress, int intervalMs);
    void StopTimer(int qtTimerId);

    TNetWndHandler* Handler; // the "extra window bytes": null once the handler is gone

private:
    std::unordered_map<int, std::uintptr_t> FTimers;
};

class TNetWndHandler {
public:
    explicit TNetWndHandler(std::thread::id thread);
    ~TNetWndHandler();

    int FreeSlots() const { return FFreeCount; }
    // Slots taken on all of the calling thread's windows together: what a
    // check for endpoints that never gave theirs back counts.
    static int UsedSlotCountForCurrentThread();
    // Takes the first free slot for `owner`; -1 when full.
    int TakeSlot(TNetWndControl* owner, std::uint64_t serial);
    bool TakeSpecificSlot(int index, TNetWndControl* owner, std::uint64_t serial);
    void FreeSlot(int index);
    bool SlotIsFree(int index) const { return FSlots[index].Owner == nullptr; }
    TNetWndControl* SlotOwner(int index) const { return FSlots[index].Owner; }
    bool EnsureWindow();

    std::thread::id Thread;
    unsigned MsgLow = kNetWndFirstMsg;
    TNetHiddenWindow* Window = nullptr; // owned; created with the first endpoint
    int DispatchDepth = 0;
    bool Dead = false; // emptied while dispatching: freed when the outermost dispatch returns

    // Hands a message of this window's block to the endpoint owning its slot.
    void Dispatch(TNetMessageEvent* e);

private:
    struct Slot {
        TNetWndControl* Owner = nullptr;
        std::uint64_t Serial = 0;
    };
    std::array<Slot, kNetWndMsgCount> FSlots{};
    int FFreeCount = kNetWndMsgCount;
};

} // namespace clipvane
