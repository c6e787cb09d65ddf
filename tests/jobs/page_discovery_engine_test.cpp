// The discovery of ordinary pages' media with the real browser engine,
// offscreen, against the demo site's web pages through its proxy: what is
// chosen for two qualities, the title, and the file that arrives when it is
// fetched the way the page's own request would be.
#include "jobs/page_discovery.h"

#include "jobs/job_client.h"
#include "net/http/http_cli.h"
#include "net/http/http_exception.h"
#include "net/http/memory_stream.h"
#include "support/demo_site_fixture.h"
#include "support/picture_size.h"
#include "support/pump.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace clipvane {
namespace {

// The engine reads its proxy once per process: the site and the profile's
// folder are set up once, before the first page is made.
struct Environment {
    test::DemoSiteFixture site;
    QTemporaryDir data;
    bool ready = false;
    std::string error;

    Environment() {
        if (!data.isValid() || !site.Start()) {
            error = "demo site: " + site.Error();
            return;
        }
        setenv("XDG_DATA_HOME", data.path().toUtf8().constData(), 1);
        setenv("http_proxy", site.ProxyUrl().c_str(), 1);
        ready = true;
    }
};

Environment& Env() {
    static Environment environment;
    return environment;
}

const std::string kPages = "http://www.videopages.example";
const std::string kMedia = "http://media.videopages.example";

DiscoveryResult discover(const std::string& address, VideoQuality quality) {
    PageDiscovery discovery;
    std::optional<DiscoveryResult> result;
    QObject::connect(&discovery, &PageDiscovery::finished, [&result](const DiscoveryResult& r) { result = r; });
    discovery.Start(address, quality);
    EXPECT_TRUE(test::PumpUntil([&result] { return result.has_value(); }, 90000)) << "no end for " << address;
    return result.value_or(DiscoveryResult{});
}

// What the media host answers to the download: the body, or the status of a refusal.
struct Fetched {
    int status = 0;
    std::string body;
};

Fetched fetch(const std::string& address, const std::string& referer, const std::string& agent,
              const std::string& cookie) {
    THttpCli client;
    client.URL = address;
    client.Reference = referer;
    client.Agent = agent;
    client.Cookie = cookie;
    ApplyJobProxy(client, address);
    MemoryStream body;
    client.ReceiveStream = &body;
    try {
        client.Get();
    } catch (const EHttpException&) {
    }
    return {client.StatusCode(), body.Bytes()};
}

// "640x360": the picture size of the first video stream in `bytes`.
std::string pictureSize(const std::string& bytes) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/media";
    std::ofstream(path, std::ios::binary) << bytes;
    return test::PictureSize(path);
}

enum class Guard { None, Referer, Cookie };

struct PageCase {
    const char* name;
    std::string path;
    std::string forHq;   // chosen for HQ; empty when the page offers nothing
    std::string forBest; // chosen for Best Available
    std::string title = {};
    std::string picture = {}; // what arrives for HQ; empty for a manifest
    bool manifest = false;
    std::string error = {};
    Guard guard = Guard::None;
};

void PrintTo(const PageCase& row, std::ostream* os) { *os << row.name; }

class PageDiscoveryEngineTest : public ::testing::TestWithParam<PageCase> {
protected:
    void SetUp() override {
        if (!Env().ready)
            GTEST_SKIP() << Env().error;
    }
};

TEST_P(PageDiscoveryEngineTest, ChoosesForTwoQualitiesAndTheFileArrives) {
    const PageCase& c = GetParam();
    const DiscoveryResult hq = discover(kPages + c.path, VideoQuality::HQ);
    EXPECT_EQ(hq.title, c.title);
    if (c.forHq.empty()) {
        EXPECT_FALSE(hq.chosen);
        EXPECT_EQ(hq.error, c.error);
        return;
    }
    ASSERT_TRUE(hq.ok()) << hq.error;
    EXPECT_EQ(hq.chosen->address, c.forHq);
    EXPECT_EQ(hq.manifest, c.manifest);
    EXPECT_EQ(hq.pageAddress, kPages + c.path);
    EXPECT_NE(hq.userAgent.find("Mozilla/"), std::string::npos) << hq.userAgent;

    const DiscoveryResult best = discover(kPages + c.path, VideoQuality::BestAvailable);
    ASSERT_TRUE(best.ok()) << best.error;
    EXPECT_EQ(best.chosen->address, c.forBest);

    if (c.manifest)
        return; // its segments are the manifest reader's business
    const Fetched asThePage = fetch(hq.chosen->address, hq.referer, hq.userAgent, hq.cookieHeader);
    EXPECT_EQ(asThePage.status, 200);
    EXPECT_EQ(pictureSize(asThePage.body), c.picture);
    // The guarded hosts really check: without the header the page's request
    // carries, the same address is refused.
    if (c.guard == Guard::Referer) {
        EXPECT_EQ(fetch(hq.chosen->address, "", hq.userAgent, hq.cookieHeader).status, 403);
    }
    if (c.guard == Guard::Cookie) {
        EXPECT_NE(hq.cookieHeader.find("media_pass=granted"), std::string::npos) << hq.cookieHeader;
        EXPECT_EQ(fetch(hq.chosen->address, hq.referer, hq.userAgent, "").status, 403);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(DemoPages, PageDiscoveryEngineTest, ::testing::Values(
    PageCase{.name = "PlainVideoElement", .path = "/plain",
             .forHq = kMedia + "/clips/plain_360.mp4", .forBest = kMedia + "/clips/plain_360.mp4",
             .title = "A plain video", .picture = "640x360"},
    PageCase{.name = "TwoSourcesOfDifferentSizes", .path = "/sources",
             .forHq = kMedia + "/clips/two_360.mp4", .forBest = kMedia + "/clips/two_720.mp4",
             .title = "Two sizes", .picture = "640x360"},
    PageCase{.name = "PlayerBuiltAfterLoad", .path = "/scripted",
             .forHq = kMedia + "/clips/late_720.mp4", .forBest = kMedia + "/clips/late_720.mp4",
             .title = "Built by script", .picture = "1280x720"},
    PageCase{.name = "ManifestFetchedByScriptPlayedThroughBlob", .path = "/manifest",
             .forHq = kMedia + "/streams/master.m3u8", .forBest = kMedia + "/streams/master.m3u8",
             .title = "Streamed by script", .manifest = true},
    PageCase{.name = "OnlyOgVideo", .path = "/og",
             .forHq = kMedia + "/clips/og_720.mp4", .forBest = kMedia + "/clips/og_720.mp4",
             .title = "Told by Open Graph", .picture = "1280x720"},
    PageCase{.name = "OnlyJsonLd", .path = "/jsonld",
             .forHq = kMedia + "/clips/ld_360.mp4", .forBest = kMedia + "/clips/ld_360.mp4",
             .title = "Told by JSON-LD", .picture = "640x360"},
    PageCase{.name = "PlayerInAFrameFromAnotherHost", .path = "/framed",
             .forHq = kMedia + "/clips/embed_360.mp4", .forBest = kMedia + "/clips/embed_360.mp4",
             .title = "Framed video", .picture = "640x360"},
    PageCase{.name = "MediaHostWantsThePagesReferer", .path = "/referer",
             .forHq = "http://guarded.videopages.example/clips/ref_720.mp4",
             .forBest = "http://guarded.videopages.example/clips/ref_720.mp4",
             .title = "Guarded by Referer", .picture = "1280x720", .guard = Guard::Referer},
    PageCase{.name = "MediaNeedsTheCookieThePageSets", .path = "/cookie",
             .forHq = kMedia + "/locked/cookie_360.mp4", .forBest = kMedia + "/locked/cookie_360.mp4",
             .title = "Guarded by cookie", .picture = "640x360", .guard = Guard::Cookie},
    PageCase{.name = "NoVideo", .path = "/empty", .forHq = "", .forBest = "",
             .title = "Nothing to see", .error = kNoVideoFound},
    PageCase{.name = "NeverFinishesLoading", .path = "/endless",
             .forHq = kMedia + "/clips/endless_360.mp4", .forBest = kMedia + "/clips/endless_360.mp4",
             .title = "Never done loading", .picture = "640x360"}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(PageDiscoveryAbortTest, AbortEndsSilentlyAndTheNextStartWorks) {
    if (!Env().ready)
        GTEST_SKIP() << Env().error;
    PageDiscovery discovery;
    int ends = 0;
    std::optional<DiscoveryResult> result;
    QObject::connect(&discovery, &PageDiscovery::finished, [&](const DiscoveryResult& r) {
        ++ends;
        result = r;
    });
    // The endless page: Stop while its load still runs.
    discovery.Start(kPages + "/endless", VideoQuality::HQ);
    test::PumpFor(1500);
    discovery.Abort();
    EXPECT_FALSE(discovery.Running());
    test::PumpFor(kDiscoveryLoadWaitMs + 2000);
    EXPECT_EQ(ends, 0) << "nothing is reported after Abort";

    discovery.Start(kPages + "/og", VideoQuality::HQ);
    ASSERT_TRUE(test::PumpUntil([&] { return result.has_value(); }, 90000));
    EXPECT_EQ(ends, 1);
    ASSERT_TRUE(result->ok()) << result->error;
    EXPECT_EQ(result->chosen->address, kMedia + "/clips/og_720.mp4");
}

} // namespace
} // namespace clipvane
