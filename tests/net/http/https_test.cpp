// https against real peers on loopback: nginx serving TLS with certificates
// of a test CA made by the openssl command for this run (good, for another
// host, expired, from an untrusted CA), tinyproxy opening CONNECT tunnels,
// and scripted servers that stall in the handshake or play a proxy.
#include "http_test_support.h"
#include "net/http/http_cli.h"
#include "net/http/memory_stream.h"
#include "support/listen_socket.h"
#include "support/nginx_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_pki.h"
#include "support/tinyproxy_fixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace clipvane {
namespace {

using test::NginxFixture;
using test::ScriptedHttpServer;
using test::TestPki;
using test::TinyproxyFixture;

// The peers of every case: made once per test program, gone with it.
enum class Server { Good, WrongHost, Expired, Stranger, Sni, Plain, NotYetValid };

struct Peers {
    TestPki pki;
    NginxFixture nginx;
    std::string error;
    std::string clip; // the bytes of /clip.bin
    int ports[7] = {};

    int port(Server s) const { return ports[static_cast<int>(s)]; }
    std::string url(Server s, const std::string& path, const std::string& host = "127.0.0.1") const {
        return std::string(s == Server::Plain ? "http" : "https") + "://" + host + ":" + std::to_string(port(s)) + path;
    }

    bool Start() {
        if (!NginxFixture::Available() || !TestPki::Available()) {
            error = "nginx or openssl is not installed";
            return false;
        }
        if (!pki.Make()) {
            error = pki.Error();
            return false;
        }
        // Enough bytes for many TLS records, in no pattern a bug could hide in.
        std::mt19937 random(7);
        clip.resize(700 * 1024 + 123);
        for (char& c : clip)
            c = static_cast<char>(random());
        std::ofstream(nginx.Www() + "/clip.bin", std::ios::binary) << clip;
        for (int& p : ports)
            p = test::UnusedLoopbackPort();
        auto tls = [&](Server s, const std::string& cert, const std::string& extra = "") {
            return "server { listen 127.0.0.1:" + std::to_string(port(s)) + " ssl" + extra + "; ssl_certificate " +
                   pki.Cert(cert) + "; ssl_certificate_key " + pki.Key(cert) + "; root " + nginx.Www() + ";\n";
        };
        const std::string plain = "http://127.0.0.1:" + std::to_string(port(Server::Plain));
        const std::string good = "https://127.0.0.1:" + std::to_string(port(Server::Good));
        const std::string servers =
            tls(Server::Good, "good") + "  location = /to-http { return 302 " + plain + "/clip.bin; }\n}\n" +
            tls(Server::WrongHost, "wronghost") + "}\n" + tls(Server::Expired, "expired") + "}\n" +
            tls(Server::NotYetValid, "notyetvalid") + "}\n" + tls(Server::Stranger, "stranger") + "}\n" +
            // Without SNI the default server answers, with a certificate for another host.
            tls(Server::Sni, "wronghost", " default_server") + "}\n" + tls(Server::Sni, "good") +
            "  server_name localhost;\n}\n" + "server { listen 127.0.0.1:" + std::to_string(port(Server::Plain)) +
            "; root " + nginx.Www() + ";\n  location = /to-https { return 301 " + good +
            "/clip.bin; }\n  location = /bounce { return 302 " + good + "/to-http; }\n}\n";
        std::vector<int> all(std::begin(ports), std::end(ports));
        if (!nginx.Start(servers, all)) {
            error = nginx.Error();
            return false;
        }
        return true;
    }

    // The access log from line `from` on, all of it or of one server.
    std::vector<std::string> Log(std::size_t from, std::optional<Server> s = std::nullopt) const {
        std::vector<std::string> lines;
        const std::vector<std::string> all = nginx.SettledAccessLog();
        for (std::size_t i = from; i < all.size(); ++i)
            if (!s || all[i].rfind(std::to_string(port(*s)) + " ", 0) == 0)
                lines.push_back(all[i]);
        return lines;
    }
};

Peers& SharedPeers() {
    static Peers* peers = [] {
        auto* p = new Peers;
        p->Start();
        return p;
    }();
    return *peers;
}

class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxFixture::Available() || !TestPki::Available())
            GTEST_SKIP() << "nginx or openssl is not installed";
        ASSERT_TRUE(peers_.error.empty()) << peers_.error;
        TrustTestCa(true);
        client_ = test::MakeWindowClient();
        client_->ReceiveStream = &body_;
        logStart_ = peers_.nginx.SettledAccessLog().size();
    }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    // The test CA is trusted the way a user's own CA is: through SSL_CERT_FILE.
    void TrustTestCa(bool trusted) {
        if (trusted)
            ::setenv("SSL_CERT_FILE", peers_.pki.CaFile().c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }

    // The server's requests in this case.
    std::vector<std::string> Log(std::optional<Server> s = std::nullopt) const { return peers_.Log(logStart_, s); }

    Peers& peers_ = SharedPeers();
    std::size_t logStart_ = 0;
    std::unique_ptr<THttpCli> client_;
    MemoryStream body_;
};

TEST_F(HttpsTest, DownloadsOverTlsAndKeepsTheSecureConnectionForTheNextRequest) {
    client_->SetRequestVer("1.1");
    test::EventRecorder recorder(*client_);
    client_->URL = peers_.url(Server::Good, "/clip.bin");
    ASSERT_NO_THROW(client_->Get()) << client_->ReasonPhrase();
    EXPECT_EQ(client_->StatusCode(), 200);
    EXPECT_TRUE(body_.Bytes() == peers_.clip) << "the body arrives whole and unchanged";
    EXPECT_EQ(client_->ReceivedCount(), static_cast<std::int64_t>(peers_.clip.size()));
    EXPECT_FALSE(recorder.docDataInconsistent);
    EXPECT_EQ(recorder.events.front(), "HeaderBegin");
    EXPECT_EQ(recorder.events.back(), "DocEnd");

    MemoryStream second;
    client_->ReceiveStream = &second;
    ASSERT_NO_THROW(client_->Get());
    EXPECT_TRUE(second.Bytes() == peers_.clip);

    const auto log = Log(Server::Good);
    ASSERT_EQ(log.size(), 2u);
    for (const std::string& line : log)
        EXPECT_NE(line.find("\"GET /clip.bin HTTP/1.1\" 200"), std::string::npos) << line;
}

TEST_F(HttpsTest, TheHostNameGoesOutWithSniAndAnAddressDoesNot) {
    client_->URL = peers_.url(Server::Sni, "/clip.bin", "localhost");
    ASSERT_NO_THROW(client_->Get()) << client_->ReasonPhrase();
    EXPECT_TRUE(body_.Bytes() == peers_.clip);
    ASSERT_EQ(Log(Server::Sni).size(), 1u);
    EXPECT_NE(Log(Server::Sni)[0].find(" localhost \"GET /clip.bin HTTP/1.0\" 200"), std::string::npos);

    // An address literal cannot be an SNI name: the default server answers,
    // with its certificate for another host.
    auto other = test::MakeWindowClient();
    other->URL = peers_.url(Server::Sni, "/clip.bin");
    EXPECT_THROW(other->Get(), EHttpException);
    EXPECT_EQ(other->ReasonPhrase(), "TLS: the certificate is for a wrong host, not for 127.0.0.1");
}

// ---------------------------------------------------------------- refused servers

struct RefusalCase {
    const char* name;
    Server server;
    bool trustTestCa;
    const char* reason; // the whole text, or its beginning when it ends with "("
};

class HttpsRefusalTest : public HttpsTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HttpsRefusalTest, EndsTheRequestWithATextThatSaysWhy) {
    const RefusalCase& c = GetParam();
    TrustTestCa(c.trustTestCa);
    // https to every server, the plain one included.
    client_->URL = "https://127.0.0.1:" + std::to_string(peers_.port(c.server)) + "/clip.bin";
    try {
        client_->Get();
        FAIL() << "no failure; status " << client_->StatusCode();
    } catch (const EHttpException& e) {
        const std::string reason = c.reason;
        if (reason.back() == '(')
            EXPECT_EQ(std::string(e.what()).substr(0, reason.size()), reason) << e.what();
        else
            EXPECT_EQ(std::string(e.what()), reason);
        EXPECT_EQ(e.ErrorNumber, THttpCli::kLocalFailureStatus);
    }
    EXPECT_TRUE(client_->LocalFailure());
    EXPECT_EQ(client_->RequestDoneError(), kTlsError);
    EXPECT_EQ(client_->State(), httpReady);
    EXPECT_TRUE(body_.Bytes().empty());
    for (const std::string& line : Log(c.server))
        EXPECT_EQ(line.find("GET /clip.bin"), std::string::npos) << "no request may reach a refused server: " << line;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Certificates, HttpsRefusalTest,
    ::testing::Values(
        RefusalCase{.name = "Expired", .server = Server::Expired, .trustTestCa = true,
                    .reason = "TLS: the certificate of 127.0.0.1 has expired"},
        RefusalCase{.name = "NotYetValid", .server = Server::NotYetValid, .trustTestCa = true,
                    .reason = "TLS: the certificate of 127.0.0.1 is not yet valid"},
        RefusalCase{.name = "ForAnotherHost", .server = Server::WrongHost, .trustTestCa = true,
                    .reason = "TLS: the certificate is for a wrong host, not for 127.0.0.1"},
        RefusalCase{.name = "FromAnUntrustedCa", .server = Server::Stranger, .trustTestCa = true,
                    .reason = "TLS: the certificate of 127.0.0.1 has an unknown issuer (unable to get local issuer "
                              "certificate)"},
        // The same server that passes with the test CA in SSL_CERT_FILE.
        RefusalCase{.name = "TestCaNotTrusted", .server = Server::Good, .trustTestCa = false,
                    .reason = "TLS: the certificate of 127.0.0.1 has an unknown issuer (unable to get local issuer "
                              "certificate)"},
        RefusalCase{.name = "NoTlsServer", .server = Server::Plain, .trustTestCa = true,
                    .reason = "TLS: handshake with 127.0.0.1 failed ("}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(HttpsTest, TheSiteCookieNeverGoesFromHttpsDownToHttp) {
    const struct {
        Server start;
        const char* path;
        std::vector<bool> cookieSent; // per request
    } cases[] = {
        {Server::Good, "/to-http", {true, false}},
        {Server::Plain, "/bounce", {true, true, false}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> cookies; // the Cookie line of each request, empty when none
        client_->OnCommand = [&](THttpCli*, std::string& line) {
            if (line.rfind("GET ", 0) == 0)
                cookies.emplace_back();
            else if (line.rfind("Cookie:", 0) == 0 && !cookies.empty())
                cookies.back() = line;
        };
        client_->Cookie = "VISITOR_INFO1_LIVE=v1s1t0r;";
        client_->CookieDomain = "127.0.0.1";
        client_->URL = peers_.url(c.start, c.path);
        ASSERT_NO_THROW(client_->Get()) << c.path << ": " << client_->ReasonPhrase();
        ASSERT_EQ(cookies.size(), c.cookieSent.size()) << c.path;
        for (std::size_t i = 0; i < cookies.size(); ++i)
            EXPECT_EQ(cookies[i], c.cookieSent[i] ? "Cookie: VISITOR_INFO1_LIVE=v1s1t0r;" : "")
                << c.path << ", request " << i;
    }
}

// ---------------------------------------------------------------- relocation

struct RelocationCase {
    const char* name;
    Server start;
    const char* path;
    int relocations;
    std::vector<Server> servers; // which server answered each exchange, in order
};

class HttpsRelocationTest : public HttpsTest, public ::testing::WithParamInterface<RelocationCase> {};

TEST_P(HttpsRelocationTest, FollowsAcrossSchemesAndCountsEachStep) {
    const RelocationCase& c = GetParam();
    client_->URL = peers_.url(c.start, c.path);
    ASSERT_NO_THROW(client_->Get()) << client_->ReasonPhrase();
    EXPECT_EQ(client_->StatusCode(), 200);
    EXPECT_EQ(client_->LocationChangeCurCount, c.relocations);
    EXPECT_TRUE(body_.Bytes() == peers_.clip) << "only the final body stays";
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), c.servers.size());
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].rfind(std::to_string(peers_.port(c.servers[i])) + " ", 0), 0u) << log[i];
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Schemes, HttpsRelocationTest,
    ::testing::Values(
        RelocationCase{.name = "HttpToHttps", .start = Server::Plain, .path = "/to-https", .relocations = 1,
                       .servers = {Server::Plain, Server::Good}},
        RelocationCase{.name = "HttpsToHttp", .start = Server::Good, .path = "/to-http", .relocations = 1,
                       .servers = {Server::Good, Server::Plain}},
        RelocationCase{.name = "ThereAndBack", .start = Server::Plain, .path = "/bounce", .relocations = 2,
                       .servers = {Server::Plain, Server::Good, Server::Plain}}),
    [](const ::testing::TestParamInfo<RelocationCase>& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------- through a proxy

struct TunnelCase {
    const char* name;
    std::vector<std::string> proxyConfig; // beyond the fixture's own lines
    bool credentials;                     // ProxyUsername and ProxyPassword set
    THttpAuthType proxyAuth;
    int status;
};

class HttpsTunnelTest : public HttpsTest, public ::testing::WithParamInterface<TunnelCase> {};

TEST_P(HttpsTunnelTest, OpensATunnelWithConnect) {
    if (!TinyproxyFixture::Available())
        GTEST_SKIP() << "tinyproxy is not installed at " << TinyproxyFixture::kBinary;
    const TunnelCase& c = GetParam();
    TinyproxyFixture proxy;
    ASSERT_TRUE(proxy.Start(c.proxyConfig)) << proxy.Error();
    client_->Proxy = "127.0.0.1";
    client_->ProxyPort = std::to_string(proxy.port());
    if (c.credentials) {
        client_->ProxyUsername = "clip";
        client_->ProxyPassword = "vane-secret";
    }
    client_->ProxyAuth = c.proxyAuth;
    client_->Cookie = "VISITOR_INFO1_LIVE=x;";
    client_->URL = peers_.url(Server::Good, "/clip.bin", "localhost");

    if (c.status >= 400 && c.status != 407) {
        EXPECT_THROW(client_->Get(), EHttpException);
    } else {
        ASSERT_NO_THROW(client_->Get()) << client_->ReasonPhrase() << proxy.Log();
    }
    EXPECT_EQ(client_->StatusCode(), c.status) << proxy.Log();
    EXPECT_FALSE(client_->LocalFailure()) << "the proxy's own answer";
    const std::string target = "localhost:" + std::to_string(peers_.port(Server::Good));
    EXPECT_NE(proxy.Log().find("CONNECT " + target), std::string::npos) << proxy.Log();
    if (c.status == 200) {
        EXPECT_TRUE(body_.Bytes() == peers_.clip);
        // Inside the tunnel the request is the server's own form, with SNI.
        const auto log = Log(Server::Good);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(" localhost \"GET /clip.bin HTTP/1.0\" 200"), std::string::npos) << log[0];
    } else {
        EXPECT_TRUE(body_.Bytes().empty()) << "a refusal's page is not the document";
        EXPECT_TRUE(Log(Server::Good).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tinyproxy, HttpsTunnelTest,
    ::testing::Values(TunnelCase{"Open", {}, false, httpAuthNone, 200},
                      TunnelCase{"CredentialsSentUpFront", {"BasicAuth clip vane-secret"}, true, httpAuthBasic, 200},
                      TunnelCase{"ChallengeAnswered", {"BasicAuth clip vane-secret"}, true, httpAuthNone, 200},
                      TunnelCase{"NoCredentials", {"BasicAuth clip vane-secret"}, false, httpAuthNone, 407},
                      // Tunnels only to a port that is not the server's.
                      TunnelCase{"PortNotAllowed", {"ConnectPort 9"}, false, httpAuthNone, 403}),
    [](const ::testing::TestParamInfo<TunnelCase>& info) { return std::string(info.param.name); });

TEST_F(HttpsTest, TheConnectRequestCarriesOnlyWhatIsForTheProxy) {
    ScriptedHttpServer proxy;
    proxy.AddConnection().Respond("HTTP/1.0 403 Forbidden here\r\nContent-Length: 4\r\n\r\nnope");
    client_->Proxy = "127.0.0.1:" + std::to_string(proxy.port());
    client_->Cookie = "VISITOR_INFO1_LIVE=x;";
    client_->Username = "server-user";
    client_->Password = "server-pass";
    client_->ServerAuth = httpAuthBasic;
    client_->ProxyUsername = "proxy-user";
    client_->ProxyPassword = "proxy-pass";
    client_->ProxyAuth = httpAuthBasic;
    client_->URL = "https://media.test/clip.mp4";
    try {
        client_->Get();
        FAIL() << "a refused tunnel is a failure";
    } catch (const EHttpException& e) {
        EXPECT_EQ(std::string(e.what()), "Forbidden here");
        EXPECT_EQ(e.ErrorNumber, 403);
    }
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0], "CONNECT media.test:443 HTTP/1.0\r\n"
                                   "User-Agent: Mozilla/3.0 (compatible)\r\n"
                                   "Host: media.test:443\r\n"
                                   "Proxy-Connection: Keep-Alive\r\n"
                                   "Content-Length: 0\r\n"
                                   "Proxy-Authorization: Basic cHJveHktdXNlcjpwcm94eS1wYXNz\r\n\r\n");
    EXPECT_TRUE(body_.Bytes().empty());
}

// ---------------------------------------------------------------- a handshake that does not end

TEST_F(HttpsTest, AServerThatStallsInTheHandshakeEndsByTheTimeout) {
    ScriptedHttpServer server;
    server.AddConnection().Stall();
    client_->Timeout = 2;
    client_->URL = "https://127.0.0.1:" + std::to_string(server.port()) + "/clip.bin";
    try {
        client_->Get();
        FAIL() << "a stalled handshake must end";
    } catch (const EHttpException& e) {
        EXPECT_EQ(std::string(e.what()), THttpCli::kTextAbortedOnTimeout);
    }
    EXPECT_EQ(client_->RequestDoneError(), 8);
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(HttpsTest, AbortDuringTheHandshakeEndsTheRequestAndLeavesTheClientUsable) {
    ScriptedHttpServer server;
    server.AddConnection().Stall();
    client_->URL = "https://127.0.0.1:" + std::to_string(server.port()) + "/clip.bin";
    bool inHandshake = false;
    QTimer::singleShot(300, [&] {
        inHandshake = client_->State() == httpConnected && client_->CtrlSocket()->TlsActive() &&
                      !client_->CtrlSocket()->TlsEstablished();
        client_->Abort();
    });
    try {
        client_->Get();
        FAIL() << "an aborted request fails";
    } catch (const EHttpException& e) {
        EXPECT_EQ(std::string(e.what()), THttpCli::kTextConnectionAborted);
    }
    EXPECT_TRUE(inHandshake) << "the abort came during the handshake";
    EXPECT_FALSE(client_->CtrlSocket()->TlsActive());

    client_->URL = peers_.url(Server::Good, "/clip.bin");
    ASSERT_NO_THROW(client_->Get()) << client_->ReasonPhrase();
    EXPECT_TRUE(body_.Bytes() == peers_.clip);
}

// ---------------------------------------------------------------- a record that cannot be read

// Passes one connection through to a loopback port and flips one byte of what
// the server sends once `after` bytes have gone by: a record whose check fails.
class CorruptingRelay {
public:
    CorruptingRelay(int target, std::size_t after) : thread_([this, target, after] { run(target, after); }) {}
    ~CorruptingRelay() {
        listen_.Shutdown();
        thread_.join();
    }
    int port() const { return listen_.port(); }

private:
    void run(int target, std::size_t after) {
        const int client = listen_.Accept(10000);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(target));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            std::size_t fromServer = 0;
            bool flipped = false;
            char buf[16384];
            for (;;) {
                pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (::poll(fds, 2, 10000) <= 0)
                    break;
                const bool up = fds[0].revents != 0;
                const int from = up ? client : server;
                const ssize_t n = ::recv(from, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                if (!up) {
                    if (!flipped && fromServer + static_cast<std::size_t>(n) > after) {
                        buf[after - std::min(after, fromServer)] ^= 0x55;
                        flipped = true;
                    }
                    fromServer += static_cast<std::size_t>(n);
                }
                if (::send(up ? server : client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
        }
        ::close(server);
        ::close(client);
    }

    test::ListenSocket listen_;
    std::thread thread_;
};

TEST_F(HttpsTest, ARecordThatFailsItsCheckFailsTheRequestWithTheTlsText) {
    CorruptingRelay relay(peers_.port(Server::Good), 200 * 1024);
    client_->URL = "https://127.0.0.1:" + std::to_string(relay.port()) + "/clip.bin";
    try {
        client_->Get();
        FAIL() << "a damaged record may not pass as the document, status " << client_->StatusCode();
    } catch (const EHttpException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("TLS: ", 0), 0u) << e.what();
    }
    EXPECT_LT(body_.Bytes().size(), peers_.clip.size());
}

// Records that TLS holds while receiving is paused are not announced by the
// socket; the transfer must still run to its end.
TEST_F(HttpsTest, BandwidthControlOverTlsDeliversEveryByte) {
    client_->SetOptions({httpoBandwidthControl});
    client_->BandwidthLimit = 4 * 1024 * 1024;
    client_->BandwidthSampling = 50;
    client_->URL = peers_.url(Server::Good, "/clip.bin");
    ASSERT_NO_THROW(client_->Get()) << client_->ReasonPhrase();
    EXPECT_TRUE(body_.Bytes() == peers_.clip);
}

// ---------------------------------------------------------------- the tool

struct ToolRun {
    int exitCode = -1;
    std::string out;
};

ToolRun HttpGet(const std::vector<QString>& args, bool trustTestCa, const std::string& caFile) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "SSL_CERT_FILE"})
        env.remove(name);
    if (trustTestCa)
        env.insert("SSL_CERT_FILE", QString::fromStdString(caFile));
    tool.setProcessEnvironment(env);
    QStringList list{"http-get"};
    for (const QString& a : args)
        list << a;
    tool.start(QStringLiteral(CLIPVANE_BIN_DIR "/clipvane-tool"), list);
    ToolRun r;
    if (!tool.waitForFinished(60000))
        return r;
    r.exitCode = tool.exitCode();
    r.out = tool.readAllStandardOutput().toStdString();
    return r;
}

TEST_F(HttpsTest, HttpGetToolTakesHttpsAddresses) {
    const QString file = QString::fromStdString(peers_.nginx.Dir() + "/tool-out.bin");
    const ToolRun ok =
        HttpGet({QString::fromStdString(peers_.url(Server::Good, "/clip.bin")), file}, true, peers_.pki.CaFile());
    EXPECT_EQ(ok.exitCode, 0) << ok.out;
    EXPECT_EQ(ok.out, "status 200\nreceived " + std::to_string(peers_.clip.size()) + "\ncontent-length " +
                          std::to_string(peers_.clip.size()) + "\nrelocations 0\n");

    const ToolRun expired =
        HttpGet({QString::fromStdString(peers_.url(Server::Expired, "/clip.bin")), "-"}, true, peers_.pki.CaFile());
    EXPECT_EQ(expired.exitCode, 1);
    EXPECT_NE(expired.out.find("error 404 TLS: the certificate of 127.0.0.1 has expired\n"), std::string::npos)
        << expired.out;
}

} // namespace
} // namespace clipvane
