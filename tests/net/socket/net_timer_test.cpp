/*
 * Checks TNetTimer, a repeating timer tied to a TNetWndControl owner whose hidden window delivers
 * WM_TIMER messages to it on the owner's thread. The tests drive the owner's event loop with
 * PumpUntil and PumpPending. They cover firing and stopping, the owner requirement, changing a
 * timer while its owner has no window, stray timer ids, and a timer deleting itself in OnTimer.
 */
#include "net/socket/net_timer.h"
#include "net/socket/net_wnd_control.h"
#include "net/socket/net_wnd_handler.h"
#include "support/pump.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace clipvane {
namespace {

using test::PumpPending;
using test::PumpUntil;

// A new timer starts enabled with a 1000 ms interval. SetInterval(10) makes it fire fast enough to
// reach three calls within the pump limit.
TEST(NetTimer, FiresRepeatedlyOnTheOwnersThread) {
    TNetWndControl owner;
    TNetTimer timer(&owner);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    int calls = 0;
    timer.OnTimer = [&](TNetTimer* sender) {
        EXPECT_EQ(sender, &timer);
        ++calls;
    };
    timer.SetInterval(10);
    ASSERT_TRUE(PumpUntil([&] { return calls >= 3; }));
    timer.SetEnabled(false);
    const int stopped = calls;
    // A stopped timer must not fire again: give it the time to.
    EXPECT_FALSE(PumpUntil([&] { return calls != stopped; }, 60));
    EXPECT_EQ(calls, stopped);
}

TEST(NetTimer, NeedsAnOwner) {
    try {
        TNetTimer timer(nullptr);
        FAIL() << "a timer without owner was made";
    } catch (const ENetWndException& e) {
        EXPECT_STREQ(e.what(), "Owner not assigned");
    }
}

// Detaching the owner leaves it without a window, so enabling must throw. The owner is attached
// again before both go out of scope.
TEST(NetTimer, ChangingATimerWhoseOwnerHasNoWindowFails) {
    TNetWndControl owner;
    TNetTimer timer(&owner);
    timer.SetEnabled(false);
    owner.ThreadDetach();
    try {
        timer.SetEnabled(true);
        FAIL() << "a timer started without a window";
    } catch (const ENetWndException& e) {
        EXPECT_STREQ(e.what(), "No window available");
    }
    owner.ThreadAttach();
}

TEST(NetTimer, ATimerMessageForAnIdThatIsNoLiveTimerCallsNothing) {
    TNetWndControl owner;
    int calls = 0;
    std::uintptr_t deadId = 0;
    {
        TNetTimer dead(&owner);
        dead.OnTimer = [&](TNetTimer*) { ++calls; };
        deadId = dead.TimerId();
    }
    auto live = std::make_unique<TNetTimer>(&owner);
    live->SetEnabled(false);
    live->OnTimer = [&](TNetTimer*) { ++calls; };
    const std::uintptr_t junk = 0x1234;
    // A destroyed timer's id may be handed to the next timer, so junk is checked in its place when
    // the two ids coincide.
    EXPECT_FALSE(TNetTimer::IsLiveTimer(deadId == live->TimerId() ? junk : deadId));
    EXPECT_FALSE(TNetTimer::IsLiveTimer(junk));
    EXPECT_TRUE(TNetTimer::IsLiveTimer(live->TimerId()));

    // Timer messages posted to the hidden window as the platform would.
    for (std::uintptr_t id : {junk, std::uintptr_t{0}}) {
        TNetMessage m;
        m.Msg = WM_TIMER;
        m.WParam = id;
        QCoreApplication::postEvent(owner.Handle(), new TNetMessageEvent(m, 0));
    }
    // Neither the unknown id nor 0 may reach any OnTimer.
    PumpPending();
    EXPECT_EQ(calls, 0);

    // The same message naming the live timer reaches it, once its interval has passed.
    live->SetInterval(1);
    // Enabling and at once disabling leaves no running timer to fire by itself, so the single call
    // below can only come from the posted message. The 3 ms sleep lets the 1 ms interval pass
    // first.
    live->SetEnabled(true);
    live->SetEnabled(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    TNetMessage m;
    m.Msg = WM_TIMER;
    m.WParam = live->TimerId();
    QCoreApplication::postEvent(owner.Handle(), new TNetMessageEvent(m, 0));
    PumpPending();
    EXPECT_EQ(calls, 1);
}

TEST(NetTimer, ATimerMayDestroyItselfInOnTimer) {
    TNetWndControl owner;
    auto* timer = new TNetTimer(&owner);
    bool gone = false;
    timer->SetInterval(5);
    timer->OnTimer = [&](TNetTimer* sender) {
        delete sender;
        gone = true;
    };
    ASSERT_TRUE(PumpUntil([&] { return gone; }));
    // Runs whatever is still queued after the deletion; none of it may reach the deleted timer.
    PumpPending();
}

} // namespace
} // namespace clipvane
