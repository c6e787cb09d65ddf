/*
 * Exercises TWSocket lifetime with events driven by PumpUntil and PumpPending. It covers deleting
 * a socket inside its own handlers, destroying it with notices still queued, exceptions thrown
 * from handlers, moving a socket between threads with ThreadDetach and ThreadAttach, and ten
 * thousand connect, echo and close cycles. Leak checks compare LiveSocketCount,
 * TNetBuffer::LiveCount, LiveWindowCount and the number of entries in /proc/self/fd, taken before
 * and after. Tests wait on server.Finished() before comparing, because the loopback server's side
 * of each connection holds descriptors too.
 */
#include "net/socket/socket_recorder.h"
#include "net/socket/wsocket.h"
#include "net/socket/wsocket_test_access.h"
#include "support/loopback_server.h"
#include "support/pump.h"
#include "support/scripted_message_boxes.h"

#include <atomic>
#include <dirent.h>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace clipvane {
namespace {

using test::LoopbackServer;
using test::PumpPending;
using test::PumpUntil;
using test::SocketRecorder;

// Always targets IPv4 loopback. The address and port are set before Connect starts the attempt.
void StartConnect(TCustomWSocket& s, std::uint16_t port) {
    s.SetAddr("127.0.0.1");
    s.SetPort(std::to_string(port));
    s.Connect();
}

// The count includes ".", ".." and the directory's own descriptor. These are the same on every
// call, so only differences matter. If /proc cannot be opened, the function returns 0.
int OpenDescriptorCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// --- destroying a socket inside its own events -------------------------------------

enum class Where { Connected, DataAvailable, DataSent, SessionClosed, ChangeStateToConnected, ConnectRefused };

// where picks the handler in which the socket deletes itself.
struct DestroyCase {
    const char* name;
    Where where;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const DestroyCase& c, std::ostream* os) { *os << c.name; }

class DestroyInsideEvent : public ::testing::TestWithParam<DestroyCase> {};

TEST_P(DestroyInsideEvent, LeavesNothingBehind) {
    // The server sends 100000 bytes and then reads until end of stream, so the client always has
    // data to receive, and the server's side finishes only after the client's socket is gone.
    LoopbackServer server([](int fd) {
        LoopbackServer::SendAll(fd, std::string(100000, 'x'));
        LoopbackServer::ReadToEnd(fd, 1 << 20, 2000);
    });
    const long sockets = TCustomWSocket::LiveSocketCount();
    const int fds = OpenDescriptorCount();
    auto* s = new TWSocket;
    bool destroyed = false;
    // Deletes the socket from inside its own handler. EXPECT_FALSE catches any event reaching the
    // deleted object and calling kill a second time.
    auto kill = [&](TCustomWSocket* sender) {
        EXPECT_FALSE(destroyed);
        destroyed = true;
        delete sender;
    };
    const Where w = GetParam().where;
    // A refused connect is also reported through OnSessionConnected, with a nonzero code, so both
    // cases delete here.
    s->OnSessionConnected = [&, w](TCustomWSocket* sender, std::uint16_t) {
        if (w == Where::Connected || w == Where::ConnectRefused)
            return kill(sender);
        // Sending "hi" is what makes OnDataSent fire for that case.
        if (w == Where::DataSent)
            sender->SendStr("hi");
    };
    s->OnDataAvailable = [&, w](TCustomWSocket* sender, std::uint16_t) {
        if (w == Where::DataAvailable)
            return kill(sender);
        char buf[4096];
        // Cases that don't delete here still consume data. SessionClosed asks for a delayed close
        // on the first read so that OnSessionClosed fires.
        sender->Receive(buf, sizeof buf);
        if (w == Where::SessionClosed)
            sender->CloseDelayed();
    };
    s->OnDataSent = [&, w](TCustomWSocket* sender, std::uint16_t) {
        if (w == Where::DataSent)
            kill(sender);
    };
    s->OnSessionClosed = [&, w](TCustomWSocket* sender, std::uint16_t) {
        if (w == Where::SessionClosed)
            kill(sender);
    };
    s->OnChangeState = [&, w](TCustomWSocket* sender, TSocketState, TSocketState n) {
        // Reacts only to the transition into wsConnected, not to earlier state changes.
        if (w == Where::ChangeStateToConnected && n == wsConnected)
            kill(sender);
    };
    StartConnect(*s, w == Where::ConnectRefused ? LoopbackServer::UnusedPort() : server.Port());
    ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
    // Runs whatever was queued for the deleted socket, so a late event would reach kill or the
    // freed object now.
    PumpPending();
    // The server's end closes once it sees ours go.
    if (w != Where::ConnectRefused) {
        // A refused attempt never reaches the server, so Finished stays 0 in that case and is not
        // awaited.
        ASSERT_TRUE(PumpUntil([&] { return server.Finished() == 1; }));
    }
    EXPECT_EQ(TCustomWSocket::LiveSocketCount(), sockets);
    EXPECT_EQ(OpenDescriptorCount(), fds);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, DestroyInsideEvent,
                         ::testing::Values(
                             DestroyCase{.name = "SessionConnected", .where = Where::Connected},
                             DestroyCase{.name = "DataAvailable", .where = Where::DataAvailable},
                             DestroyCase{.name = "DataSent", .where = Where::DataSent},
                             DestroyCase{.name = "SessionClosed", .where = Where::SessionClosed},
                             DestroyCase{.name = "ChangeStateToConnected", .where = Where::ChangeStateToConnected},
                             DestroyCase{.name = "RefusedConnect", .where = Where::ConnectRefused}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(WSocketLifetime, DestroyingWithMessagesQueuedDispatchesNothing) {
    // Queues a write notice, a delayed close and a test error, then swaps in counting handlers.
    // The socket is destroyed when the block ends, before any of these notices is pumped.
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    int events = 0;
    {
        TWSocket s;
        SocketRecorder rec(s);
        StartConnect(s, server.Port());
        ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
        s.SendStr("queued write notice");
        s.CloseDelayed();
        TCustomWSocketTestAccess::PostTestError(s);
        s.OnDataSent = [&](TCustomWSocket*, std::uint16_t) { ++events; };
        s.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { ++events; };
        s.OnChangeState = [&](TCustomWSocket*, TSocketState, TSocketState) { ++events; };
        // The posted test error would otherwise arrive here.
        s.OnBgException = [&](TNetWndControl*, const std::exception&, bool&) { ++events; };
    }
    // Gives anything still queued for the socket the time to arrive: nothing may.
    EXPECT_FALSE(PumpUntil([&] { return events != 0; }, 50));
    EXPECT_EQ(events, 0); // a destroyed socket reports nothing, not even its own close
}

// --- errors raised in event handlers -------------------------------------------------

TEST(WSocketLifetime, AnErrorInSessionConnectedAbortsThroughTheOwnersHookAndTheSocket) {
    LoopbackServer server([](int fd) { LoopbackServer::ReadToEnd(fd, 1 << 20, 2000); });
    test::ScriptedMessageBoxes boxes;
    TWSocket s;
    SocketRecorder rec(s);
    std::string seen;
    std::vector<std::string> order;
    s.OnSessionConnected = [](TCustomWSocket*, std::uint16_t) { throw std::runtime_error("owner failed"); };
    // The handler throws, so the recorder never logs "connected". The exception must reach
    // OnBgException first, with canClose set, and then AbortHook, while the state is still
    // wsConnected. After that the socket closes with "closed 0".
    s.OnBgException = [&](TNetWndControl* sender, const std::exception& e, bool& canClose) {
        EXPECT_EQ(sender, &s);
        seen = e.what();
        EXPECT_TRUE(canClose);
        order.push_back("bg");
    };
    s.AbortHook = [&] {
        order.push_back("hook");
        EXPECT_EQ(s.State(), wsConnected); // the owner runs first
    };
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }));
    EXPECT_EQ(seen, "owner failed");
    EXPECT_EQ(order, (std::vector<std::string>{"bg", "hook"}));
    EXPECT_TRUE(rec.Has("closed 0"));
    EXPECT_TRUE(boxes.shown.empty()); // a handler was assigned
}

TEST(WSocketLifetime, AnErrorWithoutBgHandlerIsShownAfterTheAbort) {
    // No OnBgException is assigned, so the posted test error goes to a message box.
    // ScriptedMessageBoxes records it for checking. No connection is needed to post the error.
    test::ScriptedMessageBoxes boxes;
    TWSocket s;
    SocketRecorder rec(s);
    TCustomWSocketTestAccess::PostTestError(s);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.shown.empty(); }));
    EXPECT_EQ(boxes.shown[0].text, "Test exception in WSocket");
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
}

TEST(WSocketLifetime, AnErrorInDataAvailableIsDroppedAndDeliveryGoesOn) {
    std::atomic<int> stage{0};
    // The server holds back "second" until the client's handler has thrown, so its arrival shows
    // that delivery continued after the exception.
    LoopbackServer server([&](int fd) {
        LoopbackServer::SendAll(fd, "first");
        // stage is atomic because the server function runs on another thread.
        while (stage.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        LoopbackServer::SendAll(fd, "second");
    });
    test::ScriptedMessageBoxes boxes;
    TWSocket s;
    SocketRecorder rec(s);
    int bg = 0;
    s.OnBgException = [&](TNetWndControl*, const std::exception&, bool&) { ++bg; };
    std::string got;
    bool thrown = false;
    s.OnDataAvailable = [&](TCustomWSocket* sender, std::uint16_t) {
        char buf[64];
        const int n = sender->Receive(buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
        // Throws only once, on the first non-empty read.
        if (!thrown && n > 0) {
            thrown = true;
            stage = 1;
            throw std::runtime_error("while reading");
        }
    };
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("closed 0"); }));
    EXPECT_EQ(got, "firstsecond");
    // An exception from OnDataAvailable is dropped: no OnBgException call and no message box.
    EXPECT_EQ(bg, 0);
    EXPECT_TRUE(boxes.shown.empty());
}

// --- owning thread ------------------------------------------------------------------

TEST(WSocketLifetime, ASocketOnAWorkerThreadGetsItsEventsThere) {
    LoopbackServer server([](int fd) { LoopbackServer::Echo(fd, 5000); });
    std::vector<std::thread::id> eventThreads;
    std::string received;
    std::thread::id workerId;
    // The socket is created, used and destroyed entirely on the worker. The chain runs lookup,
    // then connect to the resolved address, then send, then read the echo, then close. Each
    // handler records its thread id.
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        TWSocket s;
        s.SetMultiThreaded(true);
        bool closed = false;
        auto note = [&] { eventThreads.push_back(std::this_thread::get_id()); };
        s.OnDnsLookupDone = [&](TCustomWSocket* sender, std::uint16_t e) {
            note();
            // ASSERT inside the lambda only returns from the lambda, leaving the socket
            // unconnected, and the loop below then ends after its 200 waits.
            ASSERT_EQ(e, 0);
            sender->SetAddr(sender->DnsResult());
            sender->SetPort(server.PortText());
            sender->Connect();
        };
        s.OnSessionConnected = [&](TCustomWSocket* sender, std::uint16_t) {
            note();
            sender->SendStr("over there");
        };
        s.OnDataAvailable = [&](TCustomWSocket* sender, std::uint16_t) {
            note();
            char buf[256];
            const int n = sender->Receive(buf, sizeof buf);
            if (n > 0)
                received.append(buf, static_cast<std::size_t>(n));
            if (received == "over there")
                sender->Close();
        };
        s.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) {
            note();
            closed = true;
        };
        s.DnsLookup("localhost");
        // WaitForMessages runs the worker's own message loop, at most 200 times or until the close
        // arrives.
        for (int i = 0; i < 200 && !closed; ++i)
            s.WaitForMessages(100);
    });
    worker.join();
    EXPECT_EQ(received, "over there");
    // Receiving the echo takes at least one each of the lookup, connect and data handlers, and
    // ending the test takes at least one more event, so four or more ids must all be the worker's.
    ASSERT_GE(eventThreads.size(), 4u);
    for (auto id : eventThreads)
        EXPECT_EQ(id, workerId);
}

TEST(WSocketLifetime, AnOpenSocketMovedToAWorkerThreadCarriesOnThere) {
    LoopbackServer server([](int fd) { LoopbackServer::Echo(fd, 5000); });
    TWSocket s;
    SocketRecorder rec(s);
    StartConnect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
    // After connecting on the main thread, the socket is detached so the worker can attach it. The
    // worker must detach it again before exiting so the main thread can reattach it and destroy
    // it.
    s.ThreadDetach();
    std::thread::id dataThread;
    std::thread worker([&] {
        s.ThreadAttach();
        // Replaces the recorder's data handler, appending to the same received string.
        s.OnDataAvailable = [&](TCustomWSocket* sender, std::uint16_t) {
            dataThread = std::this_thread::get_id();
            char buf[64];
            const int n = sender->Receive(buf, sizeof buf);
            if (n > 0)
                rec.received.append(buf, static_cast<std::size_t>(n));
        };
        s.SendStr("moved");
        // Not ASSERT: the socket must go back to the main thread whatever happens.
        EXPECT_TRUE(PumpUntil([&] { return rec.received == "moved"; }));
        s.Close();
        s.ThreadDetach();
    });
    // Taken before join, because a joined std::thread reports a default id.
    const auto workerId = worker.get_id();
    worker.join();
    s.ThreadAttach();
    EXPECT_EQ(rec.received, "moved");
    EXPECT_EQ(dataThread, workerId);
    EXPECT_EQ(s.State(), wsClosed);
}

TEST(WSocketLifetime, ALookupFinishedWhileDetachedIsStillReported) {
    TWSocket s;
    SocketRecorder rec(s);
    s.DnsLookup("localhost");
    // Detaching right after starting the lookup makes the result arrive while no thread is
    // attached. It must still be delivered after ThreadAttach.
    s.ThreadDetach();
    // Let the worker finish while nobody can receive its notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.ThreadAttach();
    ASSERT_TRUE(PumpUntil([&] { return rec.Has("dns 0"); }, 30000));
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
}

// --- many cycles ----------------------------------------------------------------------

TEST(WSocketLifetime, TenThousandCyclesLeaveDescriptorsAndPoolsWhereTheyStarted) {
    constexpr int kCycles = 10000;
    LoopbackServer server([](int fd) { LoopbackServer::Echo(fd, 5000); });
    // Warm up once so lazily made process-wide objects are not counted.
    {
        TWSocket warm;
        SocketRecorder rec(warm);
        StartConnect(warm, server.Port());
        ASSERT_TRUE(PumpUntil([&] { return rec.Has("connected 0"); }));
        warm.Close();
    }
    // The server's side of a connection is in this process too.
    ASSERT_TRUE(PumpUntil([&] { return server.Finished() == 1; }));
    PumpPending();
    const int fds = OpenDescriptorCount();
    const long sockets = TCustomWSocket::LiveSocketCount();
    const long chunks = TNetBuffer::LiveCount();
    const int windows = TNetWndControl::LiveWindowCount();

    auto reused = std::make_unique<TWSocket>();
    int completed = 0;
    for (int i = 0; i < kCycles; ++i) {
        // Every other cycle uses a new socket object, so slots and windows
        // are taken and given back as well.
        std::unique_ptr<TWSocket> fresh;
        // Even cycles reuse one socket after Close. Odd cycles create and destroy a fresh socket
        // at the end of the iteration.
        TWSocket* s = reused.get();
        if (i % 2) {
            fresh = std::make_unique<TWSocket>();
            s = fresh.get();
        }
        const std::string message = "cycle " + std::to_string(i);
        std::string echoed;
        bool closed = false;
        s->OnSessionConnected = [&](TCustomWSocket* sender, std::uint16_t e) {
            ASSERT_EQ(e, 0);
            sender->SendStr(message);
        };
        s->OnDataAvailable = [&](TCustomWSocket* sender, std::uint16_t) {
            char buf[64];
            const int n = sender->Receive(buf, sizeof buf);
            if (n > 0)
                echoed.append(buf, static_cast<std::size_t>(n));
            // The echo can come back split across reads, so the socket closes only once the whole
            // message has arrived.
            if (echoed.size() >= message.size())
                sender->Close();
        };
        s->OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { closed = true; };
        StartConnect(*s, server.Port());
        // An ASSERT failure here ends the test at the first broken cycle and names it.
        ASSERT_TRUE(PumpUntil([&] { return closed; })) << "cycle " << i;
        ASSERT_EQ(echoed, message);
        ++completed;
    }
    // Destroys the reused socket before counting, so its objects are back in the baseline.
    reused.reset();
    PumpPending();
    EXPECT_EQ(completed, kCycles);
    ASSERT_TRUE(PumpUntil([&] { return server.Finished() == kCycles + 1; }));
    EXPECT_EQ(OpenDescriptorCount(), fds);
    EXPECT_EQ(TCustomWSocket::LiveSocketCount(), sockets);
    EXPECT_EQ(TNetBuffer::LiveCount(), chunks);
    EXPECT_EQ(TNetWndControl::LiveWindowCount(), windows);
}

} // namespace
} // namespace clipvane
