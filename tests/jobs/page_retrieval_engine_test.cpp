// Page retrieval with the real browser engine, offscreen: pages served from
// loopback through a real proxy (tinyproxy), as the program meets them.
#include "jobs/page_retrieval.h"

#include "platform/web/cookie_store.h"
#include "platform/web/web_browser.h"
#include "support/listen_socket.h"
#include "support/page_server.h"
#include "support/pump.h"
#include "support/tinyproxy_fixture.h"

#include <QElapsedTimer>
#include <QNetworkCookie>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

#include "platform/web/browser_engine.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

namespace clipvane {
namespace {

// The engine reads its proxy once per process, so the proxy and the
// profile's folder are set up once, before the first page is made.
struct EngineEnvironment {
    test::TinyproxyFixture proxy;
    std::string dataHome;
    bool ready = false;
    std::string error;

    EngineEnvironment() {
        char pattern[] = "/tmp/clipvane-browser-XXXXXX";
        if (!mkdtemp(pattern)) {
            error = "no temporary folder";
            return;
        }
        dataHome = pattern;
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        if (!test::TinyproxyFixture::Available() || !proxy.Start()) {
            error = "tinyproxy: " + proxy.Error();
            return;
        }
        const std::string setting = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/";
        setenv("http_proxy", setting.c_str(), 1);
        ready = true;
    }
    ~EngineEnvironment() {
        std::error_code ec;
        std::filesystem::remove_all(dataHome, ec);
    }
};

EngineEnvironment& Engine() {
    static EngineEnvironment environment;
    return environment;
}

class TestHost final : public PageRetrievalHost {
public:
    int modal = 0;
    WatchPageWork work;
    int stops = 0;
    int closes = 0;
    int parses = 0;
    std::string label;

    int ModalResult() const override { return modal; }
    WatchPageWork ReadWork() const override { return work; }
    void WriteWork(const WatchPageWork& w) override {
        ++parses;
        work = w;
    }
    void bStopClick() override {
        ++stops;
        modal = kRetrievalAbort;
    }
    void PostCloseMessage() override { ++closes; }
    void SetLabel1Text(const std::string& text) override { label = text; }
};

// A real browser whose captures fail, as when the document cannot be read.
class FailingCaptures final : public BrowserControl {
public:
    explicit FailingCaptures(std::unique_ptr<TWebBrowser> inner) : inner_(std::move(inner)) {}
    void Navigate(const std::string& a) override { inner_->Navigate(a); }
    void Navigate2(const std::string& a) override { inner_->Navigate2(a); }
    int ReadyState() const override { return inner_->ReadyState(); }
    CaptureStatus CaptureDocument(std::string&, const std::function<bool()>&) override {
        ++failures;
        return CaptureStatus::Failed;
    }
    void SetOffline(bool offline) override { inner_->SetOffline(offline); }
    int failures = 0;

private:
    std::unique_ptr<TWebBrowser> inner_;
};

const std::string kStreamMapPage =
    "<html><head><title>YouTube - Served &amp; Found</title></head><body><script>"
    "var map = "
    "\"22|http:\\/\\/cdn.example\\/v22?itag=22\\u0026id=1,18|http:\\/\\/cdn.example\\/v18?itag=18\\u0026id=1\";"
    "</script></body></html>";

class PageRetrievalEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Engine().ready)
            GTEST_SKIP() << Engine().error;
        host.work.quality = VideoQuality::HQ;
    }

    // The watch-page address: the primary site's domain in the path makes the
    // page parse as a primary-site page, while the host is our loopback server.
    std::string address(const std::string& name) const { return server.url("/youtube.com/watch/" + name); }
    std::string path(const std::string& name) const { return "/youtube.com/watch/" + name; }

    std::unique_ptr<PageRetrieval> makeRetrieval(std::unique_ptr<BrowserControl> first = nullptr) {
        if (!first)
            first = std::make_unique<TWebBrowser>();
        return std::make_unique<PageRetrieval>(std::move(first), std::make_unique<TWebBrowser>());
    }

    test::PageServer server;
    TestHost host;
};

TEST_F(PageRetrievalEngineTest, PageWithAddressIsFoundAtOnceThroughTheProxy) {
    server.Add(path("now"), {kStreamMapPage});
    auto retrieval = makeRetrieval();
    EXPECT_EQ(retrieval->Run(address("now"), host), PageRetrieval::Result::Finished);
    EXPECT_EQ(host.work.eDownloadUrl, "http://cdn.example/v18?itag=18&id=1");
    EXPECT_EQ(host.work.eFileName, "Served & Found.flv");
    EXPECT_EQ(server.Hits(path("now")), 1) << "found in the first attempt";
    EXPECT_NE(Engine().proxy.Log().find(path("now")), std::string::npos) << Engine().proxy.Log();
    host.work.eDownloadUrl.clear();
    host.work.quality = VideoQuality::HD720p;
    retrieval->Run(address("now"), host);
    EXPECT_EQ(host.work.eDownloadUrl, "http://cdn.example/v22?itag=22&id=1");
}

TEST_F(PageRetrievalEngineTest, AddressWrittenLaterByScriptIsFound) {
    server.Add(path("late"),
               {"<html><head><title>YouTube - Late</title></head><body><p id=\"x\">loading</p><script>"
                // Built at run time, so that the script's own text holds no marker.
                "setTimeout(function () { var t = 9 * 2; document.getElementById('x').textContent = "
                "'itag=' + t + ' ' + t + '|http://cdn.example/late.flv,'; }, 3000);</script></body></html>"});
    auto retrieval = makeRetrieval();
    retrieval->SetPollPeriodMs(25000);
    EXPECT_EQ(retrieval->Run(address("late"), host), PageRetrieval::Result::Finished);
    EXPECT_EQ(host.work.eDownloadUrl, "http://cdn.example/late.flv");
    EXPECT_EQ(host.work.eFileName, "Late.flv");
    EXPECT_GE(host.parses, 2) << "the first captures came before the script ran";
    EXPECT_EQ(server.Hits(path("late")), 1);
}

TEST_F(PageRetrievalEngineTest, PageWithoutAddressRunsTwoAttemptsThenGivesNone) {
    server.Add(path("never"), {"<html><head><title>YouTube - Never</title></head><body>itag=22</body></html>"});
    auto retrieval = makeRetrieval();
    retrieval->SetPollPeriodMs(1500);
    EXPECT_EQ(retrieval->Run(address("never"), host), PageRetrieval::Result::Finished);
    EXPECT_TRUE(host.work.eDownloadUrl.empty());
    EXPECT_EQ(host.work.eFileName, "Never.flv");
    EXPECT_EQ(server.Hits(path("never")), 2);
    EXPECT_GE(host.parses, 4);
    EXPECT_EQ(host.closes, 0);
    EXPECT_EQ(&retrieval->FBrowser(), &retrieval->WebBrowser_1());
}

// A page whose own document answers with an error, or cannot be had at all.
struct FailingPageCase {
    const char* name;
    const char* page;   // served at this page's path; nullptr: a port nobody listens on
    const char* status; // of the served page
    const char* body;
    const char* reason; // what LoadFailure() starts with
};

void PrintTo(const FailingPageCase& row, std::ostream* os) { *os << row.name; }

class FailingPageTest : public PageRetrievalEngineTest, public ::testing::WithParamInterface<FailingPageCase> {};

TEST_P(FailingPageTest, EndsAtOnceWithItsReason) {
    const FailingPageCase& c = GetParam();
    std::string target;
    if (c.page) {
        if (c.status)
            server.Add(path(c.page), {.body = c.body, .status = c.status});
        target = address(c.page);
    } else {
        target = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/youtube.com/watch/refused";
    }
    auto retrieval = makeRetrieval();
    // Long enough that polling an error page to the end could not pass unseen.
    retrieval->SetPollPeriodMs(20000);
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(retrieval->Run(target, host), PageRetrieval::Result::Finished);
    EXPECT_LT(took.elapsed(), 20000) << "the error page was polled";
    EXPECT_TRUE(host.work.eDownloadUrl.empty());
    EXPECT_FALSE(retrieval->LoadFailure().empty());
    EXPECT_EQ(retrieval->LoadFailure().rfind(c.reason, 0), 0u) << retrieval->LoadFailure();
    if (c.page) {
        EXPECT_EQ(server.Hits(path(c.page)), 1) << "no second attempt at an error";
    }
    EXPECT_EQ(host.closes, 0);
    EXPECT_EQ(&retrieval->FBrowser(), &retrieval->WebBrowser_1()) << "a failed page is no failed browser";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Answers, FailingPageTest,
    ::testing::Values(
        FailingPageCase{.name = "NotFoundWithItsOwnPage", .page = "gone", .status = "404 Not Found",
                        .body = "<html><head><title>YouTube - Gone</title></head><body>itag=22</body></html>",
                        .reason = "HTTP 404"},
        FailingPageCase{.name = "NotFoundEmpty", .page = "unknown", .status = nullptr, .body = "",
                        .reason = "HTTP 404"},
        FailingPageCase{.name = "ServerError", .page = "busy", .status = "503 Service Unavailable", .body = "busy",
                        .reason = "HTTP 503"},
        // This engine reaches every address through the test's proxy, which answers for a refused port.
        FailingPageCase{.name = "RefusedPort", .page = nullptr, .status = nullptr, .body = "", .reason = "HTTP 5"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(PageRetrievalEngineTest, AFoundPageAfterAFailedOneHasNoReason) {
    server.Add(path("found"), {kStreamMapPage});
    auto retrieval = makeRetrieval();
    retrieval->SetPollPeriodMs(20000);
    ASSERT_EQ(retrieval->Run(address("missing"), host), PageRetrieval::Result::Finished);
    ASSERT_EQ(retrieval->LoadFailure(), "HTTP 404");
    EXPECT_EQ(retrieval->Run(address("found"), host), PageRetrieval::Result::Finished);
    EXPECT_EQ(retrieval->LoadFailure(), "");
    EXPECT_FALSE(host.work.eDownloadUrl.empty());
}

TEST_F(PageRetrievalEngineTest, StopWhileLoadingLeavesWithoutPostingAnything) {
    server.Add(path("stalled"), {"", "text/html", true});
    auto retrieval = makeRetrieval();
    // Stop once the page was asked for (the engine may take a while to
    // start on a busy machine); a minute without the request stops it anyway.
    QTimer stop;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&stop, &QTimer::timeout, [&] {
        if (server.Hits(path("stalled")) > 0 || waited.elapsed() > 60000)
            host.modal = kRetrievalAbort;
    });
    stop.start(20);
    EXPECT_EQ(retrieval->Run(address("stalled"), host), PageRetrieval::Result::Left);
    EXPECT_EQ(host.parses, 0);
    EXPECT_EQ(host.closes, 0);
    EXPECT_LT(retrieval->FBrowser().ReadyState(), 3);
    EXPECT_EQ(server.Hits(path("stalled")), 1);
}

TEST_F(PageRetrievalEngineTest, FileInsteadOfPageDoesNotHoldTheLoopForever) {
    // The browser turns this answer into a download that nobody accepts.
    server.Add(path("file"), {std::string(4096, 'v'), "application/octet-stream"});
    auto retrieval = makeRetrieval();
    retrieval->SetPollPeriodMs(300);
    EXPECT_EQ(retrieval->Run(address("file"), host), PageRetrieval::Result::Finished);
    EXPECT_TRUE(host.work.eDownloadUrl.empty());
    EXPECT_EQ(server.Hits(path("file")), 2);
    EXPECT_EQ(host.closes, 0);
}

TEST_F(PageRetrievalEngineTest, AddressThatCannotBeLoadedDoesNotHoldTheLoopForever) {
    auto retrieval = makeRetrieval();
    retrieval->SetPollPeriodMs(300);
    EXPECT_EQ(retrieval->Run("http://[youtube.com/watch?v=x", host), PageRetrieval::Result::Finished);
    EXPECT_TRUE(host.work.eDownloadUrl.empty());
    EXPECT_EQ(host.closes, 0);
}

TEST_F(PageRetrievalEngineTest, CaptureFailureOnFirstBrowserMovesToSecond) {
    server.Add(path("switch"), {kStreamMapPage});
    auto failing = std::make_unique<FailingCaptures>(std::make_unique<TWebBrowser>());
    FailingCaptures* first = failing.get();
    auto retrieval = makeRetrieval(std::move(failing));
    EXPECT_EQ(retrieval->Run(address("switch"), host), PageRetrieval::Result::Finished);
    EXPECT_EQ(first->failures, 1);
    EXPECT_EQ(&retrieval->FBrowser(), &retrieval->WebBrowser_2());
    EXPECT_EQ(host.work.eDownloadUrl, "http://cdn.example/v18?itag=18&id=1");
    EXPECT_EQ(server.Hits(path("switch")), 2) << "loaded once in each browser";
    EXPECT_EQ(host.closes, 0);
}

// Asks `browser` for about:blank (its very first navigation when `first`)
// and returns as soon as the engine has begun loading it: the moment in which
// a page asked for next could be dropped.
void blankUntilStarted(TWebBrowser& browser, bool first) {
    if (first)
        browser.Navigate("about:blank");
    else
        PageRetrieval::BlankBrowser(browser);
    bool started = false;
    const auto connection = QObject::connect(browser.page(), &QWebEnginePage::loadingChanged,
                                             [&started](const QWebEngineLoadingInfo& info) {
                                                 if (info.url().scheme() == QLatin1String("about") &&
                                                     info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                                                     started = true;
                                             });
    // Not ASSERT: the connection must go whatever happens.
    EXPECT_TRUE(test::PumpUntil([&started] { return started; }, 30000)) << "the blank page never began loading";
    QObject::disconnect(connection);
}

TEST_F(PageRetrievalEngineTest, PageAskedForRightAfterBlankingArrivesEveryTime) {
    // The engine could commit a blank page that was still loading after the
    // page asked for next, and drop that page without a word: the load wait
    // would never end.
    constexpr int kPages = 5;
    TWebBrowser browser;
    for (int i = 0; i < kPages; ++i) {
        const std::string name = "next" + std::to_string(i);
        server.Add(path(name), {"<html><head><title>YouTube - Next</title></head><body>page number " +
                                std::to_string(i) + "</body></html>"});
        // The first blank page is the browser's very first navigation: it
        // loads for as long as the engine takes to start.
        blankUntilStarted(browser, i == 0);
        browser.Navigate(address(name));
        ASSERT_TRUE(test::PumpUntil([&browser] { return browser.ReadyState() >= 3; }, 20000))
            << "page " << i << " never became interactive (state " << browser.ReadyState() << ")";
        std::string text;
        ASSERT_EQ(browser.CaptureDocument(text, {}), CaptureStatus::Captured) << "page " << i;
        EXPECT_NE(text.find("page number " + std::to_string(i) + "<"), std::string::npos) << text;
        EXPECT_EQ(server.Hits(path(name)), 1);
    }
}

TEST_F(PageRetrievalEngineTest, LargeDocumentIsCapturedWhole) {
    // Far beyond a 256 KiB capture buffer, with the address at its very end.
    std::string filler(600 * 1024, 'x');
    server.Add(path("large"), {"<html><head><title>YouTube - Large</title></head><body><p>" + filler +
                               "</p><p>itag=18 18|http://cdn.example/large.flv,</p></body></html>"});
    auto retrieval = makeRetrieval();
    EXPECT_EQ(retrieval->Run(address("large"), host), PageRetrieval::Result::Finished);
    EXPECT_EQ(host.work.eDownloadUrl, "http://cdn.example/large.flv");
}

TEST_F(PageRetrievalEngineTest, CookiesOfTheProfileAreReadInStoreOrder) {
    TWebBrowser browser; // cookies change while pages are open
    browser.Navigate("about:blank");
    QWebEngineCookieStore* store = BrowserProfile()->cookieStore();
    const QUrl home(QStringLiteral("http://www.youtube.com"));
    QNetworkCookie visitor("VISITOR_INFO1_LIVE", "v1s1t0r");
    visitor.setDomain(QStringLiteral(".youtube.com"));
    visitor.setPath(QStringLiteral("/"));
    store->setCookie(visitor, home);
    QNetworkCookie pref("PREF", "f1=50000000");
    pref.setDomain(QStringLiteral(".youtube.com"));
    pref.setPath(QStringLiteral("/"));
    store->setCookie(pref, home);
    QNetworkCookie other("SID", "elsewhere");
    other.setDomain(QStringLiteral("www.example.org"));
    store->setCookie(other, QUrl(QStringLiteral("http://www.example.org")));

    std::string text;
    ASSERT_TRUE(test::PumpUntil([&text] {
        text = BrowserCookieText("http://www.youtube.com");
        return text.find("PREF") != std::string::npos;
    })) << text;
    EXPECT_EQ(text, "VISITOR_INFO1_LIVE=v1s1t0r; PREF=f1=50000000");
    EXPECT_EQ(VisitorCookieFromCookieText(text), "VISITOR_INFO1_LIVE=v1s1t0r;");

    // A changed value keeps the cookie's place.
    visitor.setValue("changed");
    store->setCookie(visitor, home);
    ASSERT_TRUE(test::PumpUntil([&text] {
        text = BrowserCookieText("http://www.youtube.com");
        return text.find("changed") != std::string::npos;
    })) << text;
    EXPECT_EQ(text, "VISITOR_INFO1_LIVE=changed; PREF=f1=50000000");
}

TEST(BrowserCookieTextTest, NoProfileFolderMeansNoCookiesAndNoEngine) {
    if (BrowserEngineStarted())
        GTEST_SKIP() << "the engine already runs in this process";
    char pattern[] = "/tmp/clipvane-nobrowser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", pattern, 1);
    EXPECT_EQ(BrowserCookieText("http://www.youtube.com"), "");
    EXPECT_FALSE(BrowserEngineStarted());
    EXPECT_FALSE(std::filesystem::exists(std::string(pattern) + "/clipvane"));
    std::filesystem::remove_all(pattern);
    if (saved.empty())
        unsetenv("XDG_DATA_HOME");
    else
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST_F(PageRetrievalEngineTest, CookieSetByAServedPageReachesTheStore) {
    server.Add(path("cookie"), {"<html><head><title>YouTube - Cookie</title>"
                                "<script>document.cookie = 'served=yes; path=/';</script></head>"
                                "<body>itag=18 18|http://cdn.example/c.flv,</body></html>"});
    auto retrieval = makeRetrieval();
    ASSERT_EQ(retrieval->Run(address("cookie"), host), PageRetrieval::Result::Finished);
    std::string text;
    ASSERT_TRUE(test::PumpUntil([&] {
        text = BrowserCookieText(server.url("/"));
        return !text.empty();
    }));
    EXPECT_EQ(text, "served=yes");
}

} // namespace
} // namespace clipvane
