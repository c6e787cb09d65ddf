// How a Get fails: the status, the reason text, the request-done error and
// the exception, against real sockets on loopback.
#include "net/http/http_cli.h"

#include "http_test_support.h"
#include "net/http/file_stream.h"
#include "support/pump.h"
#include "support/scripted_http_server.h"
#include "support/scripted_message_boxes.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace clipvane {
namespace {

using test::ScriptedHttpServer;

struct Failure {
    bool raised = false;
    std::uint16_t number = 0;
    std::string message;
};

// Runs Get and turns an EHttpException into a Failure value, so each test compares fields with
// EXPECT instead of writing its own try block. A Get that returns normally leaves raised false,
// number 0 and message empty. Exceptions of any other type pass straight out.
Failure GetAndCatch(THttpCli& client) {
    Failure f;
    try {
        client.Get();
    } catch (const EHttpException& e) {
        f.raised = true;
        f.number = e.ErrorNumber;
        f.message = e.what();
    }
    return f;
}

// One row of the parameterised table. prepare scripts the server's connections before the client
// starts and returns the URL to fetch. timeout goes into client->Timeout in seconds. status is
// expected both as the exception's number and as StatusCode, and reason both as what() and as
// ReasonPhrase.
struct FailureCase {
    const char* name;
    std::function<std::string(ScriptedHttpServer&)> prepare; // returns the URL
    int timeout;
    int status;
    std::string reason;
    int requestDoneError; // -1: any
    int connections;      // connections the server must have seen, -1: any
};

// GoogleTest prints a parameter with PrintTo when a case fails; printing only the name keeps that
// message readable instead of a dump of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class GetFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The exception, status, reason and state are checked as soon as Get returns. The request-done
// handler may not have run by then, so the test pumps messages until it has and then requires that
// it ran exactly once.
TEST_P(GetFailureTest, RaisesWithTheReason) {
    const FailureCase& c = GetParam();
    ScriptedHttpServer server;
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->Timeout = c.timeout;
    client->URL = c.prepare(server);
    int requestDone = 0;
    client->OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t) { ++requestDone; };
    const Failure f = GetAndCatch(*client);
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.number, c.status);
    EXPECT_EQ(f.message, c.reason);
    EXPECT_EQ(client->StatusCode(), c.status);
    EXPECT_EQ(client->ReasonPhrase(), c.reason);
    // A requestDoneError of -1, like a connections count of -1, marks a case where any value is
    // accepted, so the check is skipped.
    if (c.requestDoneError >= 0) {
        EXPECT_EQ(client->RequestDoneError(), c.requestDoneError);
    }
    EXPECT_EQ(client->State(), httpReady);
    if (c.connections >= 0) {
        EXPECT_EQ(server.ConnectionCount(), c.connections);
    }
    ASSERT_TRUE(test::PumpUntil([&] { return requestDone > 0; }));
    EXPECT_EQ(requestDone, 1);
}

// clang-format off
const FailureCase kFailureCases[] = {
    {.name = "UnresolvableHost",
     .prepare = [](ScriptedHttpServer&) { return std::string("http://no-such-host.invalid/x"); },
     .timeout = 30, .status = 404, .reason = "can't resolve hostname to IP address", .requestDoneError = -1,
     .connections = 0},
    {.name = "EmptyHost", .prepare = [](ScriptedHttpServer&) { return std::string("http:///x"); },
     .timeout = 30, .status = 404, .reason = "can't resolve hostname to IP address", .requestDoneError = 10022,
     .connections = 0},
    // A server that answers a TLS hello in plain text.
    {.name = "SecureAddressWithoutTls",
     .prepare = [](ScriptedHttpServer& s) {
         // No ReadRequest here: the client's first bytes are a TLS hello, not a request. The
         // plain-text reply makes the handshake fail with the "wrong version number" text seen in
         // the expected reason.
         s.AddConnection().Send("HTTP/1.0 400 Bad Request\r\n\r\n");
         return "https://" + s.hostPort() + "/x";
     },
     .timeout = 30, .status = 404, .reason = "TLS: handshake with 127.0.0.1 failed (wrong version number)",
     .requestDoneError = kTlsError, .connections = 1},
    {.name = "OtherScheme", .prepare = [](ScriptedHttpServer& s) { return "ftp://" + s.hostPort() + "/x"; },
     .timeout = 30, .status = 501, .reason = "Protocol \"ftp\" not implemented", .requestDoneError = -1,
     .connections = 0},
    {.name = "RefusedConnection",
     .prepare = [](ScriptedHttpServer&) { return "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/"; },
     .timeout = 30, .status = 404, .reason = "Connection refused (Error #10061)", .requestDoneError = 10061,
     .connections = 0},
    {.name = "StallBeforeTheHeader",
     .prepare = [](ScriptedHttpServer& s) { s.AddConnection().ReadRequest().Stall(); return s.url("/"); },
     .timeout = 1, .status = 404, .reason = "Request aborted on timeout", .requestDoneError = 8, .connections = 1},
    {.name = "StallInsideTheBody",
     .prepare = [](ScriptedHttpServer& s) {
         // Ten of the hundred announced body bytes arrive, then nothing. The one-second Timeout
         // runs out while the body is awaited, giving the same reason and request-done error 8 as
         // a stall before the header.
         s.AddConnection().ReadRequest().Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789").Stall();
         return s.url("/");
     },
     .timeout = 1, .status = 404, .reason = "Request aborted on timeout", .requestDoneError = 8, .connections = 1},
    {.name = "ServerErrorPage",
     .prepare = [](ScriptedHttpServer& s) {
         // A complete 503 answer. The request itself ends without error (requestDoneError 0), yet
         // Get still raises, carrying the server's status and its own reason phrase "Busy Now".
         s.AddConnection().Respond("HTTP/1.0 503 Busy Now\r\nContent-Length: 4\r\n\r\nbusy");
         return s.url("/");
     },
     .timeout = 30, .status = 503, .reason = "Busy Now", .requestDoneError = 0, .connections = 1},
    {.name = "NotFound",
     .prepare = [](ScriptedHttpServer& s) {
         // An HTTP/1.0 answer without Content-Length: the body runs until the server closes. The
         // raise carries the server's 404 and reason, with request-done error 0.
         s.AddConnection().Respond("HTTP/1.0 404 Not Found\r\n\r\n<p>missing</p>");
         return s.url("/");
     },
     .timeout = 30, .status = 404, .reason = "Not Found", .requestDoneError = 0, .connections = 1},
    {.name = "ClosedWithoutAnswer",
     .prepare = [](ScriptedHttpServer& s) { s.AddConnection().ReadRequest().Close(); return s.url("/"); },
     .timeout = 30, .status = 404, .reason = THttpCli::kTextClosedInHeader, .requestDoneError = -1, .connections = 1},
    {.name = "ResetWithoutAnswer",
     .prepare = [](ScriptedHttpServer& s) { s.AddConnection().ReadRequest().Reset(); return s.url("/"); },
     .timeout = 30, .status = 404, .reason = THttpCli::kTextClosedInHeader, .requestDoneError = -1, .connections = 1},
    {.name = "ClosedInsideTheHeader",
     .prepare = [](ScriptedHttpServer& s) {
         // The header stops in the middle of a field name and the connection closes, so no end of
         // header is ever seen.
         s.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Len");
         return s.url("/");
     },
     .timeout = 30, .status = 404, .reason = THttpCli::kTextClosedInHeader, .requestDoneError = -1, .connections = 1},
    {.name = "ClosedBeforeTheLength",
     .prepare = [](ScriptedHttpServer& s) {
         // Only 5 of the 1000 announced bytes arrive before the close, which gives the
         // closed-in-body reason rather than the header one.
         s.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nshort");
         return s.url("/");
     },
     .timeout = 30, .status = 404, .reason = THttpCli::kTextClosedInBody, .requestDoneError = -1, .connections = 1},
    {.name = "NotHttpAtAll",
     .prepare = [](ScriptedHttpServer& s) {
         // The first line is not an HTTP status line, so the parser rejects the answer as invalid.
         s.AddConnection().Respond("SSH-2.0-OpenSSH\r\n\r\n");
         return s.url("/");
     },
     .timeout = 30, .status = 404, .reason = THttpCli::kTextInvalidResponse, .requestDoneError = -1, .connections = 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Failures, GetFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 404 page's seven bytes must already be in the ReceiveStream when Get raises, so a caller can
// still show the server's error page.
TEST(GetFailureBodyTest, AnErrorPageIsWrittenBeforeTheRaise) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing");
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/x");
    const Failure f = GetAndCatch(*client);
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.number, 404);
    EXPECT_EQ(body.Bytes(), "missing");
}

// On Linux, /dev/full opens normally but every write fails with "no space left on device". Get
// must raise with a message that starts with the given text; rfind at position 0 returning 0 is a
// starts-with test. No OnDocData call and a ReceivedCount of 0 show that bytes which could not be
// written are neither reported nor counted.
TEST(GetFailureBodyTest, AFullDiskEndsTheRequestWithoutCountingLostBytes) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'));
    auto client = test::MakeWindowClient();
    FileStream full;
    ASSERT_TRUE(full.Open("/dev/full", FileStream::Mode::OpenExisting));
    client->ReceiveStream = &full;
    client->URL = server.url("/");
    int docData = 0;
    client->OnDocData = [&](THttpCli*, const char*, int) { ++docData; };
    const Failure f = GetAndCatch(*client);
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.number, 404);
    EXPECT_EQ(f.message.rfind("Cannot write the received data: ", 0), 0u) << f.message;
    EXPECT_EQ(docData, 0);
    EXPECT_EQ(client->ReceivedCount(), 0);
}

// OnStateChange fires on entering httpDnsLookup. The queued lambda only runs once messages are
// processed, which is after the lookup has been started. It must therefore see the lookup pending,
// and the Abort then cancels it with request-done error 3.
TEST(AbortTest, AbortDuringTheLookupCancelsIt) {
    ScriptedHttpServer server;
    auto client = test::MakeWindowClient();
    client->URL = "http://localhost:" + std::to_string(server.port()) + "/";
    QObject context;
    std::vector<std::string> lookupStates;
    client->OnStateChange = [&](THttpCli* c) {
        if (c->State() == httpDnsLookup) {
            // Queued before the lookup starts, so it runs while the lookup is pending.
            QMetaObject::invokeMethod(
                &context,
                [c, &lookupStates] {
                    // State and lookup flag are recorded before Abort, so the test can prove the
                    // abort hit a lookup that was still running.
                    lookupStates.push_back(HttpCliStateName(c->State()) +
                                           (c->CtrlSocket()->DnsLookupPending() ? " pending" : " idle"));
                    c->Abort();
                },
                Qt::QueuedConnection);
        }
    };
    const Failure f = GetAndCatch(*client);
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.number, 404);
    EXPECT_EQ(f.message, "Connection aborted on request");
    EXPECT_EQ(client->RequestDoneError(), 3);
    ASSERT_EQ(lookupStates.size(), 1u);
    EXPECT_EQ(lookupStates[0], "httpDnsLookup pending");
    EXPECT_FALSE(client->CtrlSocket()->DnsLookupPending());
    // The aborted lookup must not go on to connect: give it the time to.
    EXPECT_FALSE(test::PumpUntil([&] { return server.ConnectionCount() != 0; }, 100));
    EXPECT_EQ(server.ConnectionCount(), 0);
    EXPECT_EQ(client->State(), httpReady);
}

// The server sends the header and 1000 'b' bytes of 100000, then stalls. OnDocData aborts on the
// first block. The stream must keep what had arrived, which is non-empty and all 'b', the request
// must end once with error 3, and the control socket must be closed.
TEST(AbortTest, AbortDuringTheBodyKeepsWhatArrived) {
    ScriptedHttpServer server;
    server.AddConnection()
        .ReadRequest()
        .Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'b'))
        .Stall();
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/");
    client->OnDocData = [](THttpCli* c, const char*, int) { c->Abort(); };
    int requestDone = 0;
    std::uint16_t doneError = 0;
    client->OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) {
        ++requestDone;
        doneError = e;
    };
    const Failure f = GetAndCatch(*client);
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.number, 404);
    EXPECT_EQ(f.message, "Connection aborted on request");
    EXPECT_FALSE(body.Bytes().empty());
    EXPECT_EQ(body.Bytes(), std::string(body.Bytes().size(), 'b'));
    ASSERT_TRUE(test::PumpUntil([&] { return requestDone > 0; }));
    EXPECT_EQ(requestDone, 1);
    EXPECT_EQ(doneError, 3);
    EXPECT_EQ(client->CtrlSocket()->State(), wsClosed);
}

// The exception thrown by the connect handler does not leave Get as itself. It is shown in one
// message box, which ScriptedMessageBoxes records, and the request ends as an abort with error 3.
TEST(AbortTest, AnErrorInAConnectHandlerAbortsAndIsShown) {
    test::ScriptedMessageBoxes boxes;
    ScriptedHttpServer server;
    server.AddConnection().ReadRequest().Stall();
    auto client = test::MakeWindowClient();
    client->URL = server.url("/");
    client->OnSessionConnected = [](THttpCli*) { throw std::runtime_error("handler failed"); };
    const Failure f = GetAndCatch(*client);
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.number, 404);
    EXPECT_EQ(f.message, "Connection aborted on request");
    EXPECT_EQ(client->RequestDoneError(), 3);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find("handler failed"), std::string::npos);
}

// An HTTP/1.0 answer without a length ends at the server's close, which calls OnSessionClosed. The
// throw from that handler is turned into an abort and shown in a message box, just like a failing
// connect handler.
TEST(AbortTest, AnErrorInTheClosedHandlerAbortsAndIsShown) {
    test::ScriptedMessageBoxes boxes;
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\n\r\nuntil the close");
    auto client = test::MakeWindowClient();
    client->URL = server.url("/");
    client->OnSessionClosed = [](THttpCli*) { throw std::runtime_error("closed handler failed"); };
    const Failure f = GetAndCatch(*client);
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.message, "Connection aborted on request");
    EXPECT_EQ(client->RequestDoneError(), 3);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find("closed handler failed"), std::string::npos);
}

// Abort runs synchronously inside the state handler, before any lookup starts. localhost:1 is
// therefore never resolved or contacted, and no lookup is left pending.
TEST(AbortTest, AbortFromAStateHandlerStopsBeforeTheLookup) {
    auto client = test::MakeWindowClient();
    client->URL = "http://localhost:1/";
    client->OnStateChange = [](THttpCli* c) {
        if (c->State() == httpDnsLookup)
            c->Abort();
    };
    const Failure f = GetAndCatch(*client);
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.message, "Connection aborted on request");
    EXPECT_FALSE(client->CtrlSocket()->DnsLookupPending());
    EXPECT_EQ(client->State(), httpReady);
}

// Abort on a client that is already ready calls OnRequestDone synchronously, with error 0 and
// status 200. It changes state exactly once and stays ready.
TEST(AbortTest, AbortWhileReadyReportsSuccess) {
    auto client = test::MakeWindowClient();
    std::vector<std::pair<int, int>> done;
    client->OnRequestDone = [&](THttpCli* c, THttpRequest, std::uint16_t e) { done.emplace_back(e, c->StatusCode()); };
    int stateChanges = 0;
    client->OnStateChange = [&](THttpCli*) { ++stateChanges; };
    client->Abort();
    ASSERT_EQ(done.size(), 1u); // fired directly, not posted
    EXPECT_EQ(done[0].first, 0);
    EXPECT_EQ(done[0].second, 200);
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(client->State(), httpReady);
}

// The body repeats 23 letters, so a lost, doubled or shifted block changes the bytes compared at
// the end. The first 1000 bytes come with the header, then a 20 ms pause, then the rest. During
// its first three calls the handler processes events five times, 10 ms apart, so socket reads can
// run inside it. All 300000 bytes must still arrive once and in order.
TEST(NestedPumpTest, AHandlerThatPumpsMessagesLosesNoBytes) {
    ScriptedHttpServer server;
    std::string data;
    for (int i = 0; i < 300000; ++i)
        data += static_cast<char>('a' + i % 23);
    server.AddConnection()
        .ReadRequest()
        .Send("HTTP/1.0 200 OK\r\nContent-Length: 300000\r\n\r\n" + data.substr(0, 1000))
        .Pause(20)
        .Send(data.substr(1000));
    auto client = test::MakeWindowClient();
    MemoryStream body;
    client->ReceiveStream = &body;
    client->URL = server.url("/");
    int calls = 0;
    client->OnDocData = [&](THttpCli*, const char*, int) {
        // Like a handler that shows a modal box: messages run inside it.
        if (++calls <= 3) {
            for (int i = 0; i < 5; ++i) {
                QThread::msleep(10);
                QCoreApplication::processEvents();
            }
        }
    };
    ASSERT_NO_THROW(client->Get());
    EXPECT_EQ(client->ReceivedCount(), 300000);
    EXPECT_TRUE(body.Bytes() == data) << "body differs";
}

// Get called from inside a running Get's header handler must raise error 1 with the busy text. The
// inner.empty() guard limits this to one try. The outer Get must then finish normally with status
// 200.
TEST(BusyTest, AGetInsideARunningGetRaisesBusy) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto client = test::MakeWindowClient();
    client->URL = server.url("/");
    std::vector<std::pair<int, std::string>> inner;
    client->OnHeaderData = [&](THttpCli* c) {
        if (!inner.empty())
            return;
        try {
            c->Get();
            inner.emplace_back(0, "returned");
        } catch (const EHttpException& e) {
            inner.emplace_back(e.ErrorNumber, e.what());
        }
    };
    const Failure outer = GetAndCatch(*client);
    EXPECT_FALSE(outer.raised) << outer.message;
    EXPECT_EQ(client->StatusCode(), 200);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].first, 1);
    EXPECT_EQ(inner[0].second, "HTTP component HttpCli1 is busy");
}

// Each of the eight starters, synchronous and asynchronous, must refuse with error 1. None of them
// may reset LocationChangeCurCount, which was set to 4 just before, so the refusal happens before
// a starter touches any request state.
TEST(BusyTest, EveryStarterRefusesWhileRunningAndKeepsTheRelocationCount) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto client = test::MakeWindowClient();
    client->URL = server.url("/");
    const std::pair<const char*, void (THttpCli::*)()> starters[] = {
        {"Get", &THttpCli::Get},
        {"Head", &THttpCli::Head},
        {"Post", &THttpCli::Post},
        {"Put", &THttpCli::Put},
        {"GetASync", &THttpCli::GetASync},
        {"HeadASync", &THttpCli::HeadASync},
        {"PostASync", &THttpCli::PostASync},
        {"PutASync", &THttpCli::PutASync},
    };
    bool tried = false;
    client->OnHeaderData = [&](THttpCli* c) {
        if (tried)
            return;
        tried = true;
        c->LocationChangeCurCount = 4;
        for (const auto& [name, start] : starters) {
            std::uint16_t number = 0;
            try {
                (c->*start)();
            } catch (const EHttpException& e) {
                number = e.ErrorNumber;
            }
            EXPECT_EQ(number, 1) << name;
            EXPECT_EQ(c->LocationChangeCurCount, 4) << name;
        }
    };
    const Failure outer = GetAndCatch(*client);
    EXPECT_TRUE(tried);
    EXPECT_FALSE(outer.raised) << outer.message;
    EXPECT_EQ(client->StatusCode(), 200);
}

// When the end tick is not below the start, the result is the plain difference. When it is below,
// the result is 0xFFFFFFFF minus start plus end. For example, 0xFFFFFFF0 to 0x10 gives 0xF plus
// 0x10, which is 0x1F, and 0xFFFFFFFF to 0 gives 0.
TEST(TickTest, IdleTimeIsMeasuredAcrossTheWrap) {
    EXPECT_EQ(TickDifference(5, 10), 5u);
    EXPECT_EQ(TickDifference(10, 10), 0u);
    EXPECT_EQ(TickDifference(0xFFFFFFF0u, 0x10u), 0x1Fu);
    EXPECT_EQ(TickDifference(100, 50), 0xFFFFFFFFu - 100 + 50);
    EXPECT_EQ(TickDifference(0xFFFFFFFFu, 0), 0u);
}

// Only "1.0" and "1.1" are accepted. Every rejected value raises error 5 with the message text
// exactly as shown, and leaves the version at its previous value.
TEST(RequestVersionTest, OnlyTheTwoVersionsAreAccepted) {
    THttpCli client;
    EXPECT_EQ(client.RequestVer(), "1.0");
    for (const char* bad : {"2.0", "1", "", "1.0 ", "HTTP/1.1"}) {
        try {
            client.SetRequestVer(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const EHttpException& e) {
            EXPECT_STREQ(e.what(), "Insupported HTTP version");
            EXPECT_EQ(e.ErrorNumber, 5);
        }
        EXPECT_EQ(client.RequestVer(), "1.0");
    }
    client.SetRequestVer("1.1");
    EXPECT_EQ(client.RequestVer(), "1.1");
    // Setting the value the client already has must not raise.
    client.SetRequestVer("1.1"); // the same value again is no change
    client.SetRequestVer("1.0");
    EXPECT_EQ(client.RequestVer(), "1.0");
}

TEST(DefaultsTest, ANewClientHasTheDocumentedValues) {
    THttpCli c;
    EXPECT_EQ(c.ProxyPort, "80");
    EXPECT_EQ(c.RequestVer(), "1.0");
    EXPECT_EQ(c.ContentTypePost, "application/x-www-form-urlencoded");
    EXPECT_EQ(c.Accept, "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    EXPECT_EQ(c.LocalAddr, "0.0.0.0");
    EXPECT_TRUE(c.FollowRelocation);
    EXPECT_EQ(c.BandwidthLimit, 10000);
    EXPECT_EQ(c.BandwidthSampling, 1000);
    EXPECT_EQ(c.LocationChangeMaxCount, 5);
    EXPECT_EQ(c.LocationChangeCurCount, 0);
    EXPECT_EQ(c.Timeout, 30);
    EXPECT_EQ(c.State(), httpReady);
    // Before any request, RequestType reports httpABORT and ContentLength reports -1.
    EXPECT_EQ(c.RequestType(), httpABORT);
    EXPECT_EQ(c.ContentLength(), -1);
    EXPECT_EQ(HttpCliStateName(httpWaitingBody), "httpWaitingBody");
    // A number outside the known states maps to "INVALID STATE" instead of failing.
    EXPECT_EQ(HttpCliStateName(42), "INVALID STATE");
}

TEST(OptionsTest, ContentCodingFlagsAreReflected) {
    THttpCli c;
    // SetOptions replaces the whole set: after an empty set, none of the three flags remains.
    c.SetOptions({httpoEnableContentCoding, httpoUseQuality, httpoBandwidthControl});
    EXPECT_TRUE(c.Options().Contains(httpoEnableContentCoding));
    EXPECT_TRUE(c.Options().Contains(httpoUseQuality));
    EXPECT_TRUE(c.Options().Contains(httpoBandwidthControl));
    c.SetOptions({});
    EXPECT_FALSE(c.Options().Contains(httpoEnableContentCoding));
}

// The logger receives whole lines and is checked for exact texts. These cover state changes, the
// count of header lines sent for this GET, the end of header and document, and the connect line,
// which joins address and port with a slash.
TEST(TraceTest, AnAttachedLoggerSeesTheStatesAndTheRequest) {
    ScriptedHttpServer server;
    server.AddConnection().Respond("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto client = test::MakeWindowClient();
    std::vector<std::string> lines;
    client->SetNetLogger([&](const std::string& l) { lines.push_back(l); });
    client->URL = server.url("/t");
    ASSERT_NO_THROW(client->Get());
    auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(has("State = httpDnsLookup"));
    EXPECT_TRUE(has("State = httpWaitingHeader"));
    EXPECT_TRUE(has("4 header lines to send"));
    EXPECT_TRUE(has("End of header"));
    EXPECT_TRUE(has("End of document"));
    EXPECT_TRUE(has("SendRequest Done"));
    EXPECT_TRUE(has("connect to 127.0.0.1/" + std::to_string(server.port())));
}

} // namespace
} // namespace clipvane
