// The runner's page entries through the real browser engine, offscreen,
// against the demo site's ordinary pages (through its proxy): the file that
// arrives for a page whose media host checks the page's Referer or cookie,
// a page's manifest joined under the page's title, and the failure line of a
// page without video. A program of its own: the engine reads its proxy once.
#include "jobs/batch_runner.h"

#include "batch_runner_fixture.h"
#include "convert/media_check.h"
#include "support/demo_site_fixture.h"
#include "support/run_batch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace clipvane::test {
namespace {

struct Site {
    DemoSiteFixture site;
    QTemporaryDir data;
    bool ready = false;
    std::string error;

    Site() {
        if (!data.isValid() || !site.Start()) {
            error = "demo site: " + site.Error();
            return;
        }
        ::setenv("XDG_DATA_HOME", data.path().toUtf8().constData(), 1);
        ready = true;
    }
};

Site& TheSite() {
    static Site site;
    return site;
}

const std::string kPages = "http://www.videopages.example";

struct PageEntryCase {
    const char* name;
    std::string path;
    std::string saved = {};   // the file's name in the output folder; empty when the entry fails
    int videoStreams = 1;     // what ffprobe finds in it
    std::string failure = {}; // the failure line's detail
};

void PrintTo(const PageEntryCase& row, std::ostream* os) { *os << row.name; }

class PageEntryTest : public RunnerTest, public ::testing::WithParamInterface<PageEntryCase> {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        if (!TheSite().ready)
            GTEST_SKIP() << TheSite().error;
    }
};

TEST_P(PageEntryTest, ThePagesVideoArrivesUnderItsTitle) {
    const PageEntryCase& c = GetParam();
    ScopedEnv proxy("http_proxy", TheSite().site.ProxyUrl());
    quality_ = VideoQuality::HQ;
    checkDownloads_ = true;
    auto runner = makeRunner({kPages + c.path}, JobMode::Download, {});

    EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);

    if (c.saved.empty()) {
        EXPECT_EQ(failureLines(),
                  std::vector<std::string>{"Unable get html from " + kPages + c.path + " (" + c.failure + ")"});
        EXPECT_TRUE(namesIn(out_).empty());
        return;
    }
    EXPECT_TRUE(failureLines().empty()) << failureLines().front();
    ASSERT_EQ(runner->Summary().savedFiles, std::vector<std::string>{out_ + "/" + c.saved});
    const MediaCheck check = ProbeMedia(out_ + "/" + c.saved);
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.facts.videoStreams, c.videoStreams);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(DemoPages, PageEntryTest, ::testing::Values(
    PageEntryCase{.name = "MediaHostWantsThePagesReferer", .path = "/referer", .saved = "Guarded by Referer.mp4"},
    PageEntryCase{.name = "MediaNeedsTheCookieThePageSets", .path = "/cookie", .saved = "Guarded by cookie.mp4"},
    PageEntryCase{.name = "ManifestFetchedByScript", .path = "/manifest", .saved = "Streamed by script.mp4"},
    PageEntryCase{.name = "NoVideo", .path = "/empty", .failure = kNoVideoFound}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace clipvane::test
