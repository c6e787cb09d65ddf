// The runner's page entries through the real browser engine, offscreen,
// against every one of the demo site's ordinary pages (through its proxy):
// the file that arrives under the page's title at two qualities, checked by
// ffprobe (a page's manifest joined, the Referer and cookie the media hosts
// want sent along). A program of its own: the engine reads its proxy once.
#include "jobs/batch_runner.h"

#include "batch_runner_fixture.h"
#include "convert/media_check.h"
#include "jobs/engine_page_search.h"
#include "support/demo_site_fixture.h"
#include "support/picture_size.h"
#include "support/run_batch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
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

// One demo page: the file it gives under its title, with the picture that
// arrives for HQ and for Best Available. (A page without video is the
// discovery's own case; its failure line is the runner's, with a scripted search.)
struct PageEntryCase {
    const char* name;
    std::string path;
    std::string saved;      // the file's name in the output folder
    std::string forHq = {}; // picture size of what arrives (ffprobe)
    std::string forBest = {};
};

void PrintTo(const PageEntryCase& row, std::ostream* os) { *os << row.name; }

class PageEntryTest : public RunnerTest, public ::testing::WithParamInterface<PageEntryCase> {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        if (!TheSite().ready)
            GTEST_SKIP() << TheSite().error;
    }

    // One batch of the page alone at `quality`, downloads checked by ffprobe.
    void runPage(const std::string& address, VideoQuality quality) {
        boxes_.shown.clear();
        quality_ = quality;
        checkDownloads_ = true;
        auto runner = makeRunner({address}, JobMode::Download, {});
        runner->SetPageSearch(std::make_unique<EnginePageSearch>());
        EXPECT_EQ(RunBatch(*runner), ModalResult::Cancel);
        saved_ = runner->Summary().savedFiles;
    }

    std::vector<std::string> saved_;
};

TEST_P(PageEntryTest, ThePagesVideoArrivesUnderItsTitleAtEachQuality) {
    const PageEntryCase& c = GetParam();
    ScopedEnv proxy("http_proxy", TheSite().site.ProxyUrl());
    const std::string address = kPages + c.path;

    const std::string file = out_ + "/" + c.saved;
    for (const auto& [quality, picture] :
         {std::pair{VideoQuality::HQ, c.forHq}, std::pair{VideoQuality::BestAvailable, c.forBest}}) {
        SCOPED_TRACE(quality == VideoQuality::HQ ? "HQ" : "Best Available");
        runPage(address, quality);
        EXPECT_TRUE(failureLines().empty()) << failureLines().front();
        ASSERT_EQ(saved_, std::vector<std::string>{file});
        const MediaCheck check = ProbeMedia(file);
        ASSERT_TRUE(check.ok) << check.reason;
        EXPECT_EQ(check.facts.videoStreams, 1);
        EXPECT_EQ(PictureSize(file), picture);
        std::filesystem::remove(file);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(DemoPages, PageEntryTest, ::testing::Values(
    PageEntryCase{.name = "PlainVideoElement", .path = "/plain", .saved = "A plain video.mp4",
                  .forHq = "640x360", .forBest = "640x360"},
    PageEntryCase{.name = "TwoSourcesOfDifferentSizes", .path = "/sources", .saved = "Two sizes.mp4",
                  .forHq = "640x360", .forBest = "1280x720"},
    PageEntryCase{.name = "PlayerBuiltAfterLoad", .path = "/scripted", .saved = "Built by script.mp4",
                  .forHq = "1280x720", .forBest = "1280x720"},
    PageEntryCase{.name = "ManifestFetchedByScript", .path = "/manifest", .saved = "Streamed by script.mp4",
                  .forHq = "640x360", .forBest = "1280x720"},
    PageEntryCase{.name = "OnlyOgVideo", .path = "/og", .saved = "Told by Open Graph.mp4",
                  .forHq = "1280x720", .forBest = "1280x720"},
    PageEntryCase{.name = "OnlyJsonLd", .path = "/jsonld", .saved = "Told by JSON-LD.mp4",
                  .forHq = "640x360", .forBest = "640x360"},
    PageEntryCase{.name = "PlayerInAFrameFromAnotherHost", .path = "/framed", .saved = "Framed video.mp4",
                  .forHq = "640x360", .forBest = "640x360"},
    PageEntryCase{.name = "MediaHostWantsThePagesReferer", .path = "/referer", .saved = "Guarded by Referer.mp4",
                  .forHq = "1280x720", .forBest = "1280x720"},
    PageEntryCase{.name = "MediaNeedsTheCookieThePageSets", .path = "/cookie", .saved = "Guarded by cookie.mp4",
                  .forHq = "640x360", .forBest = "640x360"},
    PageEntryCase{.name = "NeverFinishesLoading", .path = "/endless", .saved = "Never done loading.mp4",
                  .forHq = "640x360", .forBest = "640x360"}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace clipvane::test
