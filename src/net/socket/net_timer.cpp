/*
 * Runs a repeating timer on its owner endpoint's hidden window, and routes each platform tick back
 * to the timer through the timer's own address. A mutex-guarded set of live addresses is checked
 * before an id is cast back to a timer. The constructor registers the address and the destructor
 * stops the timer and unregisters it. SetInterval and SetEnabled both go through Restart, which
 * stops any running platform timer and starts a new one only while the timer is enabled with a
 * nonzero interval.
 */
#include "net/socket/net_timer.h"

#include "common/tick.h"
#include "net/socket/net_wnd_control.h"
#include "net/socket/net_wnd_handler.h"

#include <mutex>
#include <unordered_set>

namespace clipvane {

namespace {
std::mutex gTimersLock;
std::unordered_set<std::uintptr_t> gLiveTimers;
} // namespace

TNetTimer::TNetTimer(TNetWndControl* Owner) : FOwner(Owner), FSelf(this) {
    if (!Owner)
        throw ENetWndException("Owner not assigned");
    {
        std::lock_guard guard(gTimersLock);
        gLiveTimers.insert(TimerId());
    }
    // If Restart throws ("No window available" or "No more timers"), the address is unregistered
    // before rethrowing, because no destructor runs for an object whose constructor failed.
    try {
        Restart();
    } catch (...) {
        std::lock_guard guard(gTimersLock);
        gLiveTimers.erase(TimerId());
        throw;
    }
}

TNetTimer::~TNetTimer() {
    Stop();
    std::lock_guard guard(gTimersLock);
    gLiveTimers.erase(TimerId());
    FSelf = nullptr;
}

bool TNetTimer::IsLiveTimer(std::uintptr_t id) {
    std::lock_guard guard(gTimersLock);
    if (!gLiveTimers.count(id))
        return false;
    // Being in the set is not enough: FSelf must still hold the same address, and the destructor
    // clears it.
    return reinterpret_cast<TNetTimer*>(id)->FSelf == reinterpret_cast<TNetTimer*>(id);
}

bool TNetTimer::DispatchTimer(std::uintptr_t id) {
    if (!IsLiveTimer(id))
        return false;
    reinterpret_cast<TNetTimer*>(id)->Fire();
    return true;
}

void TNetTimer::Stop() {
    if (FQtTimerId != 0 && FTimerWindow)
        static_cast<TNetHiddenWindow*>(FTimerWindow)->StopTimer(FQtTimerId);
    FQtTimerId = 0;
    FTimerWindow = nullptr;
}

void TNetTimer::Restart() {
    Stop();
    if (!FEnabled || FInterval == 0)
        return;
    auto* window = static_cast<TNetHiddenWindow*>(FOwner->Handle());
    if (!window)
        throw ENetWndException("No window available");
    const int id = window->StartTimer(TimerId(), static_cast<int>(std::min<std::uint32_t>(FInterval, 0x7FFFFFFF)));
    if (id == 0) {
        FEnabled = false;
        throw ENetWndException("No more timers");
    }
    FQtTimerId = id;
    FTimerWindow = window;
    FLastTick = GetTickCount();
}

void TNetTimer::SetInterval(std::uint32_t value) {
    if (value == FInterval)
        return;
    FInterval = value;
    Restart();
}

void TNetTimer::SetEnabled(bool value) {
    if (value == FEnabled)
        return;
    FEnabled = value;
    Restart();
}

void TNetTimer::Fire() {
    const std::uint32_t now = GetTickCount();
    // Unsigned subtraction keeps the check correct when the tick counter wraps. A tick that comes
    // early is skipped: with an interval of 1000 and 990 ms elapsed, 990 < 1000, so nothing runs.
    if (now - FLastTick < FInterval)
        return;
    FLastTick = now;
    // A copy, so a handler that destroys the timer does not pull its own
    // code out from under itself.
    if (auto handler = OnTimer)
        handler(this);
}

} // namespace clipvane
