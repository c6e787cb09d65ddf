/*
 * Checks TNetWndControl endpoints, which own numbered message slots on a hidden per-thread window,
 * and TNetWndHandler's slot accounting. ProbeEndpoint records every message WndProc gets other
 * than its own slot's and counts AbortComponent calls, so tests post to slots and inspect what was
 * dispatched. Slots start at 1025, and one window holds 100 of them. An endpoint that does not fit
 * opens another window on the same thread, and a window goes when its last endpoint does. Tests
 * that depend on counts or slot numbers run on a fresh std::thread, so endpoints left by other
 * tests do not share their windows.
 */
#include "net/socket/net_wnd_control.h"
#include "net/socket/net_wnd_handler.h"
#include "net/socket/wsocket.h"
#include "support/pump.h"
#include "support/scripted_message_boxes.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace clipvane {
namespace {

using test::PumpPending;
using test::PumpUntil;

// An endpoint that records what reaches it.
class ProbeEndpoint : public TNetWndControl {
public:
    // extra is the number of slots reserved beyond the endpoint's own one; ProbeEndpoint(2) takes
    // 3 slots, as counted below.
    explicit ProbeEndpoint(int extra = 0) : TNetWndControl(extra) {}
    std::vector<TNetMessage> received;
    // Runs after the message is recorded, so a handler that throws or deletes the endpoint still
    // leaves its entry in received.
    std::function<void(TNetMessage&)> onMessage;
    int aborts = 0;
    std::function<void()> onAbort;

protected:
    // Messages to the own slot go to the base class, which acts on them itself. Recording before
    // calling the handler keeps the entry even when the handler throws.
    void WndProc(TNetMessage& m) override {
        if (m.Msg == OwnMsg()) {
            TNetWndControl::WndProc(m);
            return;
        }
        received.push_back(m);
        if (auto handler = onMessage)
            handler(m); // a copy: the handler may delete us
    }
    // The count is raised before onAbort runs, so an abort whose hook throws is still counted.
    void AbortComponent() override {
        ++aborts;
        if (onAbort)
            onAbort();
    }
};

// Runs `body` on a thread of its own, where no endpoint exists yet.
void OnFreshThread(const std::function<void()>& body) {
    // A new thread starts with no window and no handler, so slot numbers and counts begin from
    // scratch; join keeps the captured state alive for the whole body.
    std::thread t(body);
    t.join();
}

// Each TWSocket takes 7 slots, so 14 of them fill 1025..1122 and leave only 1123 and 1124 free.
// The 15th needs 7 and opens a second window, numbered again from 1025. ProbeEndpoint(1) needs 2
// slots and still fits at 1123.
TEST(NetWndControl, FourteenSocketsShareOneWindowAndTheFifteenthOpensAnother) {
    OnFreshThread([] {
        ASSERT_EQ(TNetWndControl::HandlerCountForCurrentThread(), 0);
        std::vector<std::unique_ptr<TWSocket>> sockets;
        std::set<unsigned> used;
        for (int i = 0; i < 14; ++i) {
            sockets.push_back(std::make_unique<TWSocket>());
            EXPECT_EQ(sockets.back()->Handle(), sockets.front()->Handle());
            EXPECT_EQ(sockets.back()->FirstMsg(), 1025u);
            // Seven consecutive slots, own slot first.
            EXPECT_EQ(sockets.back()->OwnMsg(), 1025u + 7u * static_cast<unsigned>(i));
            for (unsigned m = 0; m < 7; ++m)
                used.insert(sockets.back()->OwnMsg() + m);
        }
        EXPECT_EQ(used.size(), 98u);
        EXPECT_EQ(*used.rbegin(), 1122u);
        EXPECT_EQ(TNetWndControl::HandlerCountForCurrentThread(), 1);

        sockets.push_back(std::make_unique<TWSocket>());
        EXPECT_EQ(TNetWndControl::HandlerCountForCurrentThread(), 2);
        EXPECT_NE(sockets.back()->Handle(), sockets.front()->Handle());
        EXPECT_EQ(sockets.back()->OwnMsg(), 1025u);

        // A small endpoint still fits into the first window's two free slots.
        ProbeEndpoint small(1);
        EXPECT_EQ(small.Handle(), sockets.front()->Handle());
        EXPECT_EQ(small.OwnMsg(), 1123u);

        sockets.clear();
        // Only small remains, on the first window, so the second window went with its last socket.
        EXPECT_EQ(TNetWndControl::HandlerCountForCurrentThread(), 1);
    });
}

TEST(NetWndControl, ReleasingTheLastEndpointDestroysTheWindow) {
    OnFreshThread([] {
        // LiveWindowCount is counted across all threads, hence the comparison with the value
        // before.
        const int before = TNetWndControl::LiveWindowCount();
        {
            ProbeEndpoint a, b;
            EXPECT_EQ(TNetWndControl::LiveWindowCount(), before + 1);
            EXPECT_EQ(a.Handle(), b.Handle());
        }
        EXPECT_EQ(TNetWndControl::LiveWindowCount(), before);
        EXPECT_EQ(TNetWndControl::HandlerCountForCurrentThread(), 0);
    });
}

// The count a leak check relies on: every slot an endpoint takes, on every
// window of the thread, and nothing once the endpoints gave them back.
TEST(NetWndControl, UsedSlotCountFollowsTakingAndGivingBack) {
    OnFreshThread([] {
        EXPECT_EQ(TNetWndHandler::UsedSlotCountForCurrentThread(), 0);
        {
            ProbeEndpoint small(2);
            EXPECT_EQ(TNetWndHandler::UsedSlotCountForCurrentThread(), 3);
            const unsigned extra = small.AllocateMsgHandler(); // a reserved one: no new slot
            EXPECT_EQ(TNetWndHandler::UsedSlotCountForCurrentThread(), 3);
            // This uses the second reservation, so the next allocation needs a fresh slot and
            // raises the count to 4.
            small.AllocateMsgHandler();
            small.AllocateMsgHandler();
            EXPECT_EQ(TNetWndHandler::UsedSlotCountForCurrentThread(), 4);
            // Giving one slot back brings the count down to 3.
            small.FreeMsgHandler(extra);
            EXPECT_EQ(TNetWndHandler::UsedSlotCountForCurrentThread(), 3);

            // Fifteen sockets of seven slots need a second window; both count.
            std::vector<std::unique_ptr<TWSocket>> sockets;
            // 3 + 15 × 7 = 108 slots exceed one window's 100, so a second window opens and the
            // count sums both windows.
            for (int i = 0; i < 15; ++i)
                sockets.push_back(std::make_unique<TWSocket>());
            EXPECT_EQ(TNetWndControl::HandlerCountForCurrentThread(), 2);
            EXPECT_EQ(TNetWndHandler::UsedSlotCountForCurrentThread(), 3 + 15 * 7);

            // Detaching takes the endpoint's 3 slots off this thread's count; attaching adds them
            // again.
            small.ThreadDetach();
            EXPECT_EQ(TNetWndHandler::UsedSlotCountForCurrentThread(), 15 * 7);
            small.ThreadAttach();
            EXPECT_EQ(TNetWndHandler::UsedSlotCountForCurrentThread(), 3 + 15 * 7);
        }
        EXPECT_EQ(TNetWndHandler::UsedSlotCountForCurrentThread(), 0);
    });
}

// Three posts on two slots come back in posting order with their WParam and LParam. The endpoint
// has to be pumped because dispatch happens only from the event loop.
TEST(NetWndControl, PostedMessagesArriveInOrderOnTheOwningThread) {
    ProbeEndpoint e(2);
    const unsigned m1 = e.AllocateMsgHandler();
    const unsigned m2 = e.AllocateMsgHandler();
    EXPECT_TRUE(e.PostMessage(m1, 1, 10));
    EXPECT_TRUE(e.PostMessage(m2, 2, 20));
    EXPECT_TRUE(e.PostMessage(m1, 3, 30));
    EXPECT_TRUE(e.received.empty()); // never inside the post
    ASSERT_TRUE(PumpUntil([&] { return e.received.size() == 3; }));
    EXPECT_EQ(e.received[0].Msg, m1);
    EXPECT_EQ(e.received[1].Msg, m2);
    EXPECT_EQ(e.received[2].WParam, 3u);
    EXPECT_EQ(e.received[2].LParam, 30);
}

// Freeing a slot discards the messages already queued for it, so only the post to the kept slot
// arrives. PumpPending after the first arrival gives any stray message time to show up.
TEST(NetWndControl, FreedSlotDropsItsQueuedMessages) {
    ProbeEndpoint e(2);
    const unsigned kept = e.AllocateMsgHandler();
    const unsigned freed = e.AllocateMsgHandler();
    e.PostMessage(freed, 1);
    e.PostMessage(freed, 2);
    e.PostMessage(kept, 3);
    e.FreeMsgHandler(freed);
    ASSERT_TRUE(PumpUntil([&] { return !e.received.empty(); }));
    PumpPending();
    ASSERT_EQ(e.received.size(), 1u);
    EXPECT_EQ(e.received[0].WParam, 3u);
}

// The first endpoint is the only one on the fresh thread, so destroying it removes the window. The
// second builds a new window and is handed the same slot number. The queued 99 and the own-slot
// message must be discarded, leaving only the 7 posted afterwards.
TEST(NetWndControl, MessagesOfADestroyedEndpointNeverReachTheNextOwnerOfItsSlots) {
    OnFreshThread([] {
        unsigned slot = 0;
        {
            auto first = std::make_unique<ProbeEndpoint>(1);
            slot = first->AllocateMsgHandler();
            first->PostMessage(slot, 99);
            first->PostMessage(first->OwnMsg(), 0); // would delete it if dispatched
        }
        ProbeEndpoint second(1);
        EXPECT_EQ(second.AllocateMsgHandler(), slot);
        second.PostMessage(slot, 7);
        ASSERT_TRUE(PumpUntil([&] { return !second.received.empty(); }));
        PumpPending();
        ASSERT_EQ(second.received.size(), 1u);
        EXPECT_EQ(second.received[0].WParam, 7u);
    });
}

struct SlotErrorCase {
    const char* name;
    // 0 stands for a slot of another endpoint, which the test fills in.
    unsigned msg;
    const char* message;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const SlotErrorCase& c, std::ostream* os) { *os << c.name; }

class FreeMsgHandlerErrors : public ::testing::TestWithParam<SlotErrorCase> {};

// other allocates first, so its slot is registered but not to e. FreeMsgHandler must report that
// apart from values outside the block; 1024 and 1125 lie just before the first slot and just past
// the last slot of a 100-slot block.
TEST_P(FreeMsgHandlerErrors, RejectsBadSlots) {
    ProbeEndpoint other(1);
    ProbeEndpoint e(1);
    const unsigned foreign = other.AllocateMsgHandler();
    const unsigned msg = GetParam().msg == 0 ? foreign : GetParam().msg;
    try {
        e.FreeMsgHandler(msg);
        FAIL() << "no error for " << msg;
    } catch (const ENetWndException& ex) {
        EXPECT_STREQ(ex.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeMsgHandlerErrors,
                         ::testing::Values(SlotErrorCase{"BelowBlock", 1024, "Msg value out of bound"},
                                           SlotErrorCase{"AboveBlock", 1125, "Msg value out of bound"},
                                           SlotErrorCase{"Zero", 5, "Msg value out of bound"},
                                           SlotErrorCase{"OtherEndpointsSlot", 0, "Msg not registered"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ProbeEndpoint(99) takes its own slot 1025 plus 99 reserved ones, filling 1025..1124. The 99
// allocations use up the reservations, so the next finds the window full. Freeing 1100 makes it
// the only free slot, and the next allocation returns it.
TEST(NetWndControl, AFullWindowRefusesAnotherSlot) {
    OnFreshThread([] {
        ProbeEndpoint e(99);
        for (int i = 0; i < 99; ++i)
            e.AllocateMsgHandler();
        try {
            e.AllocateMsgHandler();
            FAIL() << "the 101st slot was handed out";
        } catch (const ENetWndException& ex) {
            EXPECT_STREQ(ex.what(), "No more free message");
        }
        // A freed slot can be taken again.
        e.FreeMsgHandler(1100);
        EXPECT_EQ(e.AllocateMsgHandler(), 1100u);
    });
}

// 100 extra slots plus the own one make 101, one more than a window holds, so construction throws.
TEST(NetWndControl, AnEndpointNeedingMoreThanAWindowIsRefused) { EXPECT_THROW(ProbeEndpoint(100), ENetWndException); }

// --- background errors -------------------------------------------------------

struct BgCase {
    const char* name;
    // assignHandler sets OnBgException, and handlerClearsCanClose makes that handler clear
    // canClose. silentAbort makes the message handler throw EAbort instead of a runtime error.
    bool assignHandler;
    bool handlerClearsCanClose;
    bool silentAbort;
    bool expectHandler;
    bool expectAbort;
    bool expectShown;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const BgCase& c, std::ostream* os) { *os << c.name; }

class BackgroundErrors : public ::testing::TestWithParam<BgCase> {};

// An exception out of a message handler goes to OnBgException when one is set, with canClose
// starting true. Left true it leads to AbortComponent; cleared, the abort is skipped and nothing
// is shown. Without a handler the endpoint aborts and then shows the text with an error icon.
// EAbort calls neither the handler nor the abort, and shows nothing.
TEST_P(BackgroundErrors, FollowTheHandlerAbortAndDisplayRules) {
    const BgCase& c = GetParam();
    test::ScriptedMessageBoxes boxes;
    ProbeEndpoint e(1);
    const unsigned slot = e.AllocateMsgHandler();
    std::string seen;
    int handlerCalls = 0;
    if (c.assignHandler) {
        e.OnBgException = [&](TNetWndControl* sender, const std::exception& ex, bool& canClose) {
            EXPECT_EQ(sender, &e);
            ++handlerCalls;
            seen = ex.what();
            EXPECT_TRUE(canClose);
            if (c.handlerClearsCanClose)
                canClose = false;
        };
    }
    e.onMessage = [&](TNetMessage&) {
        if (c.silentAbort)
            throw EAbort();
        throw std::runtime_error("handler failed");
    };
    e.PostMessage(slot);
    ASSERT_TRUE(PumpUntil([&] { return !e.received.empty(); }));
    PumpPending();
    EXPECT_EQ(handlerCalls, c.expectHandler ? 1 : 0);
    if (c.expectHandler) {
        EXPECT_EQ(seen, "handler failed");
    }
    EXPECT_EQ(e.aborts, c.expectAbort ? 1 : 0);
    if (c.expectShown) {
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "handler failed");
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    } else {
        EXPECT_TRUE(boxes.shown.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundErrors,
                         ::testing::Values(BgCase{"HandlerKeepsCanClose", true, false, false, true, true, false},
                                           BgCase{"HandlerClearsCanClose", true, true, false, true, false, false},
                                           BgCase{"NoHandlerAbortsThenShows", false, false, false, false, true, true},
                                           BgCase{"SilentAbortIsIgnored", true, false, true, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The exception thrown by AbortComponent is swallowed. The box still appears once, with the first
// handler's text.
TEST(NetWndControl, AnErrorInTheAbortStepIsSwallowed) {
    test::ScriptedMessageBoxes boxes;
    ProbeEndpoint e(1);
    const unsigned slot = e.AllocateMsgHandler();
    e.onMessage = [](TNetMessage&) { throw std::runtime_error("first"); };
    e.onAbort = [] { throw std::runtime_error("second"); };
    e.PostMessage(slot);
    ASSERT_TRUE(PumpUntil([&] { return e.aborts == 1; }));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "first");
}

// The endpoint deletes itself, taking the thread's last window with it, and then throws. That
// exception must not be reported through the deleted endpoint, so no box appears and no handler is
// left.
TEST(NetWndControl, AnEndpointDestroyedInsideItsOwnHandlerIsNotTouchedAgain) {
    OnFreshThread([] {
        test::ScriptedMessageBoxes boxes;
        auto* e = new ProbeEndpoint(1);
        const unsigned slot = e->AllocateMsgHandler();
        bool done = false;
        e->onMessage = [&](TNetMessage&) {
            delete e; // the window's last endpoint goes while its message runs
            done = true;
            throw std::runtime_error("after delete");
        };
        e->PostMessage(slot);
        ASSERT_TRUE(PumpUntil([&] { return done; }));
        PumpPending();
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_EQ(TNetWndControl::HandlerCountForCurrentThread(), 0);
    });
}

// Release only schedules the deletion; the destructor runs once the message loop is pumped.
TEST(NetWndControl, ReleaseDeletesTheEndpointFromTheMessageLoop) {
    struct Counted : ProbeEndpoint {
        explicit Counted(bool* flag) : flag_(flag) {}
        ~Counted() override { *flag_ = true; }
        bool* flag_;
    };
    bool destroyed = false;
    auto* e = new Counted(&destroyed);
    e->Release();
    EXPECT_FALSE(destroyed);
    ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
}

// --- pump and threads ----------------------------------------------------------

TEST(NetWndControl, MessagePumpPrefersTheOwnersPumpRoutine) {
    // While OnMessagePump is set, MessagePump calls it instead of dispatching, so the posted
    // message stays queued. It is dispatched only after the hook is cleared.
    ProbeEndpoint e(1);
    const unsigned slot = e.AllocateMsgHandler();
    int hookCalls = 0;
    e.OnMessagePump = [&](TNetWndControl* sender) {
        EXPECT_EQ(sender, &e);
        ++hookCalls;
    };
    e.PostMessage(slot);
    e.MessagePump();
    EXPECT_EQ(hookCalls, 1);
    EXPECT_TRUE(e.received.empty());
    e.OnMessagePump = nullptr;
    e.MessagePump();
    EXPECT_EQ(e.received.size(), 1u);
}

// In multi-threaded mode MessagePump dispatches everything queued on the thread. An interruption
// request on the current thread ends the pump before message 9 is dispatched and sets Terminated.
TEST(NetWndControl, MultiThreadedPumpDrainsTheThreadsMessages) {
    OnFreshThread([] {
        ProbeEndpoint e(1);
        e.SetMultiThreaded(true);
        const unsigned slot = e.AllocateMsgHandler();
        for (int i = 0; i < 5; ++i)
            e.PostMessage(slot, static_cast<std::uintptr_t>(i));
        e.MessagePump();
        EXPECT_EQ(e.received.size(), 5u);
        EXPECT_FALSE(e.Terminated());
        // The thread's quit request ends the pump and marks the endpoint.
        QThread::currentThread()->requestInterruption();
        e.PostMessage(slot, 9);
        e.MessagePump();
        EXPECT_TRUE(e.Terminated());
        EXPECT_EQ(e.received.size(), 5u);
    });
}

// The message is posted from another thread before any wait begins. Up to 50 waits of 200 ms each
// give it time to reach the owner's queue and be dispatched inside WaitForMessages.
TEST(NetWndControl, WaitForMessagesReturnsWhenAMessageArrivesFromAnotherThread) {
    ProbeEndpoint e(1);
    const unsigned slot = e.AllocateMsgHandler();
    std::thread poster([&] { e.PostMessage(slot, 42); });
    poster.join();
    bool arrived = false;
    for (int i = 0; i < 50 && e.received.empty(); ++i)
        arrived = e.WaitForMessages(200) || arrived;
    ASSERT_EQ(e.received.size(), 1u);
    EXPECT_EQ(e.received[0].WParam, 42u);
}

// With nothing queued, a 20 ms wait returns false. A posted message makes the wait return true,
// and it is dispatched during the wait.
TEST(NetWndControl, WaitForMessagesTimesOutWithNothingToDo) {
    OnFreshThread([] {
        ProbeEndpoint e(1);
        PumpPending(); // a new thread's dispatcher settles first
        EXPECT_FALSE(e.WaitForMessages(20));
        const unsigned slot = e.AllocateMsgHandler();
        e.PostMessage(slot, 1);
        EXPECT_TRUE(e.WaitForMessages(5000));
        EXPECT_EQ(e.received.size(), 1u);
    });
}

// Attach needs a prior detach, and detach has to come from the endpoint's own thread. While
// detached, PostMessage returns false instead of queuing.
TEST(NetWndControl, DetachAndAttachFollowTheThreadRules) {
    ProbeEndpoint e(1);
    const unsigned slot = e.AllocateMsgHandler();
    try {
        e.ThreadAttach();
        FAIL() << "attached twice";
    } catch (const ENetWndException& ex) {
        EXPECT_STREQ(ex.what(), "Cannot attach when not detached");
    }
    std::thread other([&] {
        try {
            e.ThreadDetach();
            ADD_FAILURE() << "detached from another thread";
        } catch (const ENetWndException& ex) {
            EXPECT_STREQ(ex.what(), "Cannot detach from another thread");
        }
    });
    other.join();

    e.ThreadDetach();
    EXPECT_FALSE(e.Attached());
    EXPECT_FALSE(e.PostMessage(slot));
    e.ThreadAttach();
    EXPECT_TRUE(e.Attached());
    EXPECT_TRUE(e.PostMessage(slot, 5));
    ASSERT_TRUE(PumpUntil([&] { return !e.received.empty(); }));
    EXPECT_EQ(e.received[0].Msg, slot);
}

// Detached on the main thread, the endpoint is attached on the worker, serves its message there
// and is detached again. The main thread then attaches it before its destructor runs.
TEST(NetWndControl, AnEndpointMovedToAWorkerThreadIsServedThere) {
    ProbeEndpoint e(1);
    const unsigned slot = e.AllocateMsgHandler();
    e.ThreadDetach();
    std::thread::id servedOn;
    std::thread worker([&] {
        e.ThreadAttach();
        e.onMessage = [&](TNetMessage&) { servedOn = std::this_thread::get_id(); };
        e.PostMessage(slot);
        // Not ASSERT: the endpoint must go back to the main thread whatever happens.
        EXPECT_TRUE(PumpUntil([&] { return !e.received.empty(); }));
        e.ThreadDetach();
    });
    const auto workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(servedOn, workerId);
    e.ThreadAttach();
}

} // namespace
} // namespace clipvane
