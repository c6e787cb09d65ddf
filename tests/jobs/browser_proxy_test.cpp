// The embedded browser and the whole proxy setting, with the real engine
// offscreen and a real proxy (tinyproxy): the hosts that no_proxy names go
// direct, and the setting's credentials answer a proxy that asks for them.
// The engine reads its proxy once per process and keeps accepted credentials
// for its life, so every case needs an engine of its own: CTest runs each
// case alone; run by hand, the cases after the first are skipped.
#include "jobs/page_retrieval.h"

#include "platform/web/browser_engine.h"
#include "platform/web/web_browser.h"
#include "support/page_server.h"
#include "support/tinyproxy_fixture.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>

namespace clipvane {
namespace {

class TestHost final : public PageRetrievalHost {
public:
    int modal = 0;
    WatchPageWork work;
    int parses = 0;
    int closes = 0;

    int ModalResult() const override { return modal; }
    WatchPageWork ReadWork() const override { return work; }
    void WriteWork(const WatchPageWork& w) override {
        ++parses;
        work = w;
    }
    void bStopClick() override { modal = kRetrievalAbort; }
    void PostCloseMessage() override { ++closes; }
    void SetLabel1Text(const std::string&) override {}
};

const std::string kPage = "<html><head><title>YouTube - Proxied</title></head><body>"
                          "<script>var m = \"18|http:\\/\\/cdn.example\\/p.flv\";</script>itag=18</body></html>";
const std::string kStream = "http://cdn.example/p.flv";

// The profile folder of this process's engine, removed when the process
// ends: the engine writes into it until it goes with the application object.
struct ProfileFolder {
    std::string path;
    ~ProfileFolder() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

ProfileFolder& profileFolder() {
    static ProfileFolder folder;
    return folder;
}

// One engine's surroundings: its own profile folder, the page server, the
// proxy and the proxy variables, set before the engine starts.
class BrowserProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (BrowserEngineStarted())
            GTEST_SKIP() << "the engine already runs in this process; this case needs its own";
        if (!test::TinyproxyFixture::Available())
            GTEST_SKIP() << "no tinyproxy";
        char pattern[] = "/tmp/clipvane-browser-proxy-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        profileFolder().path = pattern;
        setenv("XDG_DATA_HOME", pattern, 1);
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        host.work.quality = VideoQuality::HQ;
        server.Add("/youtube.com/watch", {kPage});
    }
    // Starts the proxy and points the setting at it; `credentials` is put
    // in front of the address as "user:password@".
    void startProxy(const std::string& credentials = "", const std::vector<std::string>& proxyLines = {}) {
        ASSERT_TRUE(proxy.Start(proxyLines)) << proxy.Error();
        const std::string setting = "http://" + (credentials.empty() ? "" : credentials + "@") +
                                    "127.0.0.1:" + std::to_string(proxy.port()) + "/";
        setenv("http_proxy", setting.c_str(), 1);
    }

    // Runs the retrieval of `address` with a short poll period; a page that
    // is still loading after a minute counts as hung and is stopped.
    PageRetrieval::Result run(const std::string& address) {
        PageRetrieval retrieval(std::make_unique<TWebBrowser>(), std::make_unique<TWebBrowser>());
        retrieval.SetPollPeriodMs(1000);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            hung = true;
            host.modal = kRetrievalAbort;
        });
        watchdog.start(60000);
        const PageRetrieval::Result result = retrieval.Run(address, host);
        loadFailure = retrieval.LoadFailure();
        return result;
    }

    bool proxied(const std::string& path) const { return proxy.Log().find(path) != std::string::npos; }

    test::PageServer server;
    test::TinyproxyFixture proxy;
    TestHost host;
    bool hung = false;
    std::string loadFailure; // why the last page could not be loaded, if it could not
};

TEST_F(BrowserProxyTest, NoProxyHostGoesDirectWhileLoopbackAddressesUseTheProxy) {
    setenv("no_proxy", "localhost", 1);
    startProxy();
    server.Add("/youtube.com/direct", {kPage});
    const std::string direct = "http://localhost:" + std::to_string(server.port()) + "/youtube.com/direct";
    EXPECT_EQ(run(direct), PageRetrieval::Result::Finished);
    EXPECT_EQ(host.work.eDownloadUrl, kStream);
    host.work.eDownloadUrl.clear();
    EXPECT_EQ(run(server.url("/youtube.com/watch")), PageRetrieval::Result::Finished);
    EXPECT_EQ(host.work.eDownloadUrl, kStream);
    EXPECT_FALSE(proxied("/youtube.com/direct")) << proxy.Log();
    EXPECT_TRUE(proxied("/youtube.com/watch")) << proxy.Log();
    EXPECT_EQ(server.Hits("/youtube.com/direct"), 1);
}

TEST_F(BrowserProxyTest, StarInNoProxySendsEverythingDirect) {
    setenv("no_proxy", "*", 1);
    startProxy();
    EXPECT_EQ(run(server.url("/youtube.com/watch")), PageRetrieval::Result::Finished);
    EXPECT_EQ(host.work.eDownloadUrl, kStream);
    EXPECT_FALSE(proxied("/youtube.com/watch")) << proxy.Log();
}

struct CredentialCase {
    const char* name;
    std::string credentials; // in the setting, before "@"; empty for none
    bool admitted;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const CredentialCase& row, std::ostream* os) { *os << row.name; }

class ProxyCredentialsTest : public BrowserProxyTest, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(ProxyCredentialsTest, AnswerTheProxyOrEndWithItsRefusal) {
    startProxy(GetParam().credentials, {"BasicAuth clip.user s3cret-pw"});
    EXPECT_EQ(run(server.url("/youtube.com/watch")), PageRetrieval::Result::Finished);
    EXPECT_FALSE(hung) << "the page never counted as loaded";
    EXPECT_EQ(host.closes, 0);
    if (GetParam().admitted) {
        EXPECT_EQ(host.work.eDownloadUrl, kStream);
        EXPECT_EQ(server.Hits("/youtube.com/watch"), 1);
    } else {
        // The proxy's refusal ends the step at once, with the engine's reason
        // (the status, or that it gave up answering the challenge).
        EXPECT_TRUE(host.work.eDownloadUrl.empty());
        EXPECT_FALSE(loadFailure.empty());
        EXPECT_EQ(host.parses, 0) << "an error page is not polled for a stream";
        EXPECT_EQ(server.Hits("/youtube.com/watch"), 0) << "the proxy let the request through";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyCredentialsTest,
                         ::testing::Values(CredentialCase{"Right", "clip.user:s3cret-pw", true},
                                           CredentialCase{"RightPercentEncoded", "clip%2Euser:s3cret%2Dpw", true},
                                           CredentialCase{"WrongPassword", "clip.user:wrong", false},
                                           CredentialCase{"UserWithoutPassword", "clip.user", false},
                                           CredentialCase{"None", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clipvane
