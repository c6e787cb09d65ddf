#pragma once
// TNetTimer: a repeating timer bound to an endpoint's hidden window. OnTimer
// runs on the endpoint's thread from its event loop, at most once per
// `Interval` milliseconds. The timer belongs to whoever created it; it must
// be destroyed before its owner endpoint.

#include <cstdint>
#include <functional>

namespace clipvane {

class TNetWndControl;
class TNetHiddenWindow;

class TNetTimer {
public:
    // Throws ENetWndException "Owner not assigned" for a null owner. Starts
    // enabled with an interval of 1000 ms.
    explicit TNetTimer(TNetWndControl* Owner);
    ~TNetTimer();
    TNetTimer(const TNetTimer&) = delete;
    TNetTimer& operator=(const TNetTimer&) = delete;

    std::uint32_t Interval() const { return FInterval; }
    // Changing a running timer restarts it; throws "No window available"
    // when the owner has no hidden window, "No more timers" (and disables
    // the timer) when the event loop refuses one.
    void SetInterval(std::uint32_t value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);

    std::function<void(TNetTimer* Sender)> OnTimer;

    // The timer id carried by its timer messages: the timer's own address.
    std::uintptr_t TimerId() const { return reinterpret_cast<std::uintptr_t>(this); }
    // True when `id` is the address of a live timer that points to itself.
    static bool IsLiveTimer(std::uintptr_t id);
    // Runs the timer message for `id` (a timer message of a hidden window).
    // Returns false, calling nothing, when `id` is not a live timer.
    static bool DispatchTimer(std::uintptr_t id);

private:
    friend class TNetHiddenWindow; // forgets the platform timer when the window goes

    void Restart();
    void Stop();
    void Fire();

    TNetWndControl* FOwner;
    TNetTimer* FSelf; // checked before a timer message is trusted
    std::uint32_t FInterval = 1000;
    bool FEnabled = true;
    int FQtTimerId = 0;
    void* FTimerWindow = nullptr; // hidden window the platform timer runs on
    std::uint32_t FLastTick = 0;
};

} // namespace clipvane
