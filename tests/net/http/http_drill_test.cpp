// The drill: ten thousand requests of the client in one process against
// loopback servers, with relocations (same server, another port) and
// failures (404, a refused connection, a close inside the header, a body
// cut short, a time-out, Abort inside the header wait and inside the body)
// mixed in, through one long-lived client (a batch window keeps one for all
// its entries) and through clients made and destroyed per request (as a
// window or a tool call that fetches once). Every request's outcome is
// checked on the way; afterwards the descriptors, the memory, the hidden
// windows and their message slots, the sockets and the threads must be
// where they started.
#include "net/http/http_cli.h"

#include "drill_server.h"
#include "http_test_support.h"
#include "net/http/memory_stream.h"
#include "net/socket/custom_wsocket.h"
#include "net/socket/net_wnd_handler.h"
#include "support/pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace clipvane {
namespace {

using test::DrillBody;
using test::DrillServer;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr int kRequests = 10000;
constexpr int kWarmUp = 1000;

// How much the resident memory may grow from request 1,000 to request
// 10,000. Measured here (glibc malloc, six runs): it grows by 20 to 64 KB,
// the allocator settling its pools in the first few thousand requests, and
// stays flat from there (a 40,000-request run gained nothing after 8,000).
// 512 KB, eight times the largest measured growth, still fails a leak of
// some 60 bytes per request (a 64-byte leak per request grows it by 1 MB);
// a lost socket buffer (1,460 bytes), notifier pair or queued message is
// far bigger.
constexpr long kRssMarginKb = 512;

// ---------------------------------------------------------------- what the process holds

int CountEntries(const char* directory) {
    DIR* d = ::opendir(directory);
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.')
            ++n;
    }
    ::closedir(d);
    return n;
}

long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Holdings {
    int descriptors = 0; // entries of /proc/self/fd (the listing's own counts alike every time)
    long residentKb = 0;
    int windows = 0;   // hidden windows alive
    int handlers = 0;  // window handlers of this thread
    int usedSlots = 0; // message slots taken on this thread's windows
    long sockets = 0;  // socket objects alive
    int threads = 0;

    std::string Text() const {
        std::ostringstream s;
        s << "fds " << descriptors << ", RSS " << residentKb << " KB, windows " << windows << ", handlers " << handlers
          << ", slots " << usedSlots << ", sockets " << sockets << ", threads " << threads;
        return s.str();
    }
};

Holdings TakeHoldings() {
    Holdings h;
    h.descriptors = CountEntries("/proc/self/fd");
    h.residentKb = ResidentKb();
    h.windows = TNetWndControl::LiveWindowCount();
    h.handlers = TNetWndControl::HandlerCountForCurrentThread();
    h.usedSlots = TNetWndHandler::UsedSlotCountForCurrentThread();
    h.sockets = TCustomWSocket::LiveSocketCount();
    h.threads = CountEntries("/proc/self/task");
    return h;
}

// ---------------------------------------------------------------- the plan

enum class Kind {
    Small,         // 200, up to 3,000 bytes (none too)
    Large,         // 200, about 200 KB
    Chunked,       // 200 in chunks (HTTP/1.1)
    Moved,         // 301 to another path of the same server
    Away,          // 302 to the other server's port
    AwayRefused,   // 302 to a port nobody listens on
    Missing,       // 404 from the server
    Refused,       // nobody listens on the port
    CutHeader,     // the connection closes inside the header
    CutBody,       // the connection closes after half the body
    AbortInBody,   // Abort from the first body block
    AbortInHeader, // Abort from a timer while the answer is awaited
    TimeOut,       // the server never answers; a one-second Timeout
};

const char* KindName(Kind k) {
    static const char* const kNames[] = {"Small",       "Large",         "Chunked", "Moved",     "Away",
                                         "AwayRefused", "Missing",       "Refused", "CutHeader", "CutBody",
                                         "AbortInBody", "AbortInHeader", "TimeOut"};
    return kNames[static_cast<int>(k)];
}

// Twenty requests' worth of kinds, walked with a stride of 7. The other
// choices of a request repeat with periods that keep out of step with it
// and with each other (3, 100, 23 requests), so every kind meets every
// pairing of them: a fresh or the kept client, HTTP/1.0 or 1.1, an address
// or a name.
constexpr Kind kMix[] = {
    Kind::Small, Kind::Moved,       Kind::Small,   Kind::Missing,   Kind::Away,  Kind::Small,         Kind::CutBody,
    Kind::Large, Kind::Small,       Kind::Refused, Kind::Chunked,   Kind::Small, Kind::AbortInBody,   Kind::Moved,
    Kind::Small, Kind::AwayRefused, Kind::Missing, Kind::CutHeader, Kind::Away,  Kind::AbortInHeader,
};
constexpr int kMixSize = static_cast<int>(std::size(kMix));

// Time-outs cost a second or two each: four, one of them in the warm-up,
// one for each pairing of client and version.
constexpr int kTimeOutAt[] = {600, 3150, 5600, 8150};

struct Step {
    Kind kind;
    bool freshClient; // a client made for this request and destroyed after it
    bool http11;      // HTTP/1.1: the connection stays open between requests
    bool byName;      // "localhost", resolved on a lookup thread
    std::size_t size; // body bytes
};

Step PlanFor(int i) {
    Step s{};
    s.kind = kMix[(i * 7) % kMixSize];
    for (int t : kTimeOutAt)
        if (i == t)
            s.kind = Kind::TimeOut;
    s.freshClient = i % 3 == 2;
    s.http11 = (i / 50) % 2 == 1;
    s.byName = i % 23 == 11;
    switch (s.kind) {
    case Kind::Large: s.size = 200000 + static_cast<std::size_t>(i % 1000); break;
    case Kind::Chunked: s.size = 1000 + static_cast<std::size_t>(i * 13 % 5000); break;
    case Kind::Moved:
    case Kind::Away: s.size = 1 + static_cast<std::size_t>(i * 11 % 2000); break;
    case Kind::CutBody: s.size = 2000; break;
    case Kind::AbortInBody: s.size = 50000; break;
    default: s.size = static_cast<std::size_t>(i * 37 % 3000); break;
    }
    return s;
}

struct Expected {
    bool raised = false;
    int status = 200;
    std::string reason;
    bool local = false;
    enum class Body { Whole, Prefix, Exactly } body = Body::Whole; // Prefix: some, not all
    std::string bytes;                                             // for Exactly
};

Expected ExpectedFor(const Step& s) {
    const std::string refused = "Connection refused (Error #10061)";
    auto failure = [](std::string reason, Expected::Body body) {
        Expected e;
        e.raised = true;
        e.status = THttpCli::kLocalFailureStatus;
        e.reason = std::move(reason);
        e.local = true;
        e.body = body;
        return e;
    };
    switch (s.kind) {
    case Kind::Missing: {
        Expected e;
        e.raised = true;
        e.status = 404;
        e.reason = "Not Found";
        e.body = Expected::Body::Exactly;
        e.bytes = "missing";
        return e;
    }
    case Kind::Refused:
    case Kind::AwayRefused: return failure(refused, Expected::Body::Exactly);
    case Kind::CutHeader: return failure(THttpCli::kTextClosedInHeader, Expected::Body::Exactly);
    case Kind::CutBody: return failure(THttpCli::kTextClosedInBody, Expected::Body::Prefix);
    case Kind::AbortInBody: return failure(THttpCli::kTextConnectionAborted, Expected::Body::Prefix);
    case Kind::AbortInHeader: return failure(THttpCli::kTextConnectionAborted, Expected::Body::Exactly);
    case Kind::TimeOut: return failure(THttpCli::kTextAbortedOnTimeout, Expected::Body::Exactly);
    default: return {};
    }
}

// ---------------------------------------------------------------- the drill

class HttpDrill : public ::testing::Test {
protected:
    std::string UrlFor(const Step& s) const {
        const std::string n = std::to_string(s.size);
        const std::string home = s.byName ? "http://localhost:" + std::to_string(home_.Port()) : home_.Url("");
        switch (s.kind) {
        case Kind::Small:
        case Kind::Large: return home + "/ok/" + n;
        case Kind::Chunked: return home + "/chunked/" + n;
        case Kind::Moved: return home + "/moved/" + n;
        case Kind::Away: return home + "/away/" + std::to_string(other_.Port()) + "/" + n;
        case Kind::AwayRefused: return home + "/away/" + std::to_string(closedPort_) + "/" + n;
        case Kind::Missing: return home + "/missing";
        case Kind::Refused:
            return (s.byName ? "http://localhost:" : "http://127.0.0.1:") + std::to_string(closedPort_) + "/ok/1";
        case Kind::CutHeader: return home + "/cut-header";
        case Kind::CutBody: return home + "/cut-body/" + n;
        case Kind::AbortInBody: return home + "/hold/" + n;
        case Kind::AbortInHeader:
        case Kind::TimeOut: return home + "/stall";
        }
        return {};
    }

    void RunRequest(int i) {
        const Step s = PlanFor(i);
        std::unique_ptr<THttpCli> fresh;
        if (s.freshClient)
            fresh = test::MakeWindowClient();
        THttpCli& client = fresh ? *fresh : *kept_;
        client.SetRequestVer(s.http11 ? "1.1" : "1.0");
        client.Timeout = s.kind == Kind::TimeOut ? 1 : 30;
        client.URL = UrlFor(s);
        MemoryStream body;
        client.ReceiveStream = &body;
        if (s.kind == Kind::AbortInBody)
            client.OnDocData = [](THttpCli* sender, const char*, int) { sender->Abort(); };
        QObject timerContext; // takes a timer that has not fired with it
        if (s.kind == Kind::AbortInHeader)
            QTimer::singleShot(2, &timerContext, [&client] { client.Abort(); });

        bool raised = false;
        int number = 0;
        std::string message;
        try {
            client.Get();
        } catch (const EHttpException& e) {
            raised = true;
            number = e.ErrorNumber;
            message = e.what();
        }
        client.OnDocData = nullptr;
        client.ReceiveStream = nullptr;
        if (!fresh)
            ++keptRequests_;
        CountServerRequests(s);

        const Expected e = ExpectedFor(s);
        std::ostringstream problem;
        if (raised != e.raised)
            problem << (raised ? " raised '" + message + "'" : std::string(" raised nothing"));
        else if (raised && (number != e.status || message != e.reason))
            problem << " raised " << number << " '" << message << "'";
        if (client.StatusCode() != e.status)
            problem << " status " << client.StatusCode() << " '" << client.ReasonPhrase() << "'";
        if (client.LocalFailure() != e.local)
            problem << " local failure " << client.LocalFailure();
        if (client.State() != httpReady)
            problem << " state " << HttpCliStateName(client.State());
        const std::string& got = body.Bytes();
        const std::string whole = e.body == Expected::Body::Exactly ? e.bytes : DrillBody(s.size);
        const bool bodyRight = e.body == Expected::Body::Prefix
                                   ? !got.empty() && got.size() < whole.size() && whole.compare(0, got.size(), got) == 0
                                   : got == whole;
        if (!bodyRight)
            problem << " body of " << got.size() << " bytes";
        if (!problem.str().empty()) {
            ++wrongCount_;
            if (wrong_.size() < 10)
                wrong_.push_back("request " + std::to_string(i) + " " + KindName(s.kind) +
                                 (s.freshClient ? " fresh" : " kept") + (s.http11 ? " 1.1" : " 1.0") + ":" +
                                 problem.str());
        }
    }

    // What the servers must have read: the relocated requests reach the
    // other server's port, the refused ones no server. A request aborted
    // while its answer is awaited may be cut off before the server read it.
    void CountServerRequests(const Step& s) {
        if (s.kind == Kind::Refused)
            return;
        if (s.kind == Kind::AbortInHeader) {
            ++homeMayMiss_;
            return;
        }
        ++homeReads_;
        if (s.kind == Kind::Moved)
            ++homeReads_;
        if (s.kind == Kind::Away)
            ++otherReads_;
    }

    // Lets everything the requests left behind run out: the kept client's
    // open connection is dropped (Abort on a ready client), the servers see
    // every connection closed, queued messages and deferred deletions run
    // (the program's event loop does that between two of its own messages;
    // a test without a running loop has to ask).
    Holdings Settle() {
        if (kept_) {
            kept_->Abort();
            ++keptRequests_; // reported at once, as a success
        }
        EXPECT_TRUE(home_.WaitIdle(5000)) << home_.OpenConnections() << " connections still open";
        EXPECT_TRUE(other_.WaitIdle(5000)) << other_.OpenConnections() << " connections still open";
        test::PumpFor(30);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return TakeHoldings();
    }

    DrillServer home_;
    DrillServer other_;
    test::ClosedLoopbackPort closed_;
    const std::uint16_t closedPort_ = closed_.Port();
    std::unique_ptr<THttpCli> kept_;
    int keptRequests_ = 0;
    int keptDone_ = 0;
    std::uint64_t homeReads_ = 0, homeMayMiss_ = 0, otherReads_ = 0;
    int wrongCount_ = 0;
    std::vector<std::string> wrong_;
};

TEST_F(HttpDrill, TenThousandRequestsLeaveNothingBehind) {
    QElapsedTimer clock;
    clock.start();
    const Holdings start = Settle();

    kept_ = test::MakeWindowClient();
    kept_->OnRequestDone = [this](THttpCli*, THttpRequest, std::uint16_t) { ++keptDone_; };
    for (int i = 0; i < kWarmUp; ++i)
        RunRequest(i);
    const Holdings warm = Settle();
    for (int i = kWarmUp; i < kRequests; ++i)
        RunRequest(i);
    const Holdings full = Settle();
    const int keptRequests = keptRequests_;
    const int keptDone = keptDone_;
    kept_.reset();

    // Name lookups run on threads of their own that end after reporting.
    Holdings end = Settle();
    for (int waited = 0; end.threads > start.threads && waited < 3000; waited += 20) {
        QThread::msleep(20);
        end = Settle();
    }
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;

    std::printf("drill: %d requests in %.1f s; the servers read %llu + %llu on %llu + %llu "
                "connections\n",
                kRequests, seconds, static_cast<unsigned long long>(home_.RequestsRead()),
                static_cast<unsigned long long>(other_.RequestsRead()),
                static_cast<unsigned long long>(home_.Accepted()), static_cast<unsigned long long>(other_.Accepted()));
    std::printf("  start:  %s\n  1,000:  %s\n  10,000: %s\n  end:    %s\n", start.Text().c_str(), warm.Text().c_str(),
                full.Text().c_str(), end.Text().c_str());

    EXPECT_EQ(wrongCount_, 0) << [&] {
        std::string all;
        for (const auto& w : wrong_)
            all += "\n  " + w;
        return all;
    }();
    EXPECT_GE(home_.RequestsRead(), homeReads_);
    EXPECT_LE(home_.RequestsRead(), homeReads_ + homeMayMiss_);
    EXPECT_EQ(other_.RequestsRead(), otherReads_);
    // HTTP/1.1 requests went out on connections left open by the one before.
    EXPECT_LT(home_.Accepted(), home_.RequestsRead());
    // Every request of the kept client reported its end exactly once.
    EXPECT_EQ(keptDone, keptRequests);

    // While the kept client lives it holds its slots and nothing more.
    EXPECT_GT(warm.usedSlots, 0);
    EXPECT_EQ(full.usedSlots, warm.usedSlots);
    EXPECT_EQ(full.windows, warm.windows);
    EXPECT_EQ(full.handlers, warm.handlers);
    EXPECT_EQ(full.sockets, warm.sockets);
    EXPECT_EQ(warm.descriptors, start.descriptors);
    EXPECT_EQ(full.descriptors, start.descriptors);
    if (!kAddressSanitizer) {
        // (AddressSanitizer keeps freed blocks resident on purpose; its leak
        // check covers the heap in that build.)
        EXPECT_LE(full.residentKb - warm.residentKb, kRssMarginKb)
            << "resident memory grew from " << warm.residentKb << " KB to " << full.residentKb << " KB";
    }

    EXPECT_EQ(end.descriptors, start.descriptors);
    EXPECT_EQ(end.windows, start.windows);
    EXPECT_EQ(end.handlers, start.handlers);
    EXPECT_EQ(end.usedSlots, start.usedSlots);
    EXPECT_EQ(end.sockets, start.sockets);
    EXPECT_EQ(end.threads, start.threads);
}

} // namespace
} // namespace clipvane
