// The retrieval loop's rules with scripted browsers: attempts, the switch to
// the second browser, Stop, and the poll period. The real engine is driven in
// page_retrieval_engine_test.cpp.
#include "jobs/page_retrieval.h"

#include "support/scripted_message_boxes.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>
#include <vector>

namespace clipvane {
namespace {

// Every attempt navigates to this address first, so the navigation lists below start with it.
const std::string kAddress = "http://www.youtube.com/watch?v=abc";
const std::string kFoundPage = "<title>YouTube - Clip</title> itag=18 18|http://cdn.example/v18,";
// Has the same title, so a parse still names the file, but it has no address, so the loop keeps
// polling until the period runs out.
const std::string kEmptyPage = "<title>YouTube - Clip</title> nothing yet";

// Every reading of the clock moves it on by `step`, so time passes only while
// the loop looks at it.
struct FakeClock {
    // 0xFFFFF000 leaves 4096 ticks before the 32-bit wrap, so with a step of 100 the 41st read
    // wraps past zero, which is inside the first attempt.
    std::uint32_t now = 0xFFFFF000u; // close to the wrap, which must not matter
    std::uint32_t step = 100;
    // Advances before it returns, so two reads in a row always differ by `step`.
    std::uint32_t read() { return now += step; }
};

// A scripted BrowserControl: load time counts reads of ReadyState, captures hand out `pages` in
// turn, and every navigation and capture is recorded for the tests to check.
class FakeBrowser final : public BrowserControl {
public:
    // ReadyState stays 1 for this many reads after a navigation, then 4.
    int loadingReads = 2;
    // Each read of ReadyState while loading moves this clock on (a slow load).
    FakeClock* clockDuringLoad = nullptr;
    // Added to `clockDuringLoad` on each ReadyState read that still reports loading.
    std::uint32_t loadTicks = 0;
    // Keeps ReadyState at 1 whatever was navigated, so the load wait can end only through Stop.
    bool neverReady = false;
    std::vector<std::string> pages{kEmptyPage}; // captured in turn; the last one repeats
    // Any other status is returned in place of text, and the capture is still counted.
    CaptureStatus status = CaptureStatus::Captured;

    std::function<void()> onCapture; // runs inside each capture, as a Stop click would
    // Holds each Navigate and Navigate2 address in order, including the about:blank used for
    // blanking.
    std::vector<std::string> navigations;
    int captures = 0;
    // Cleared by every navigation, so it stays true only if SetOffline(true) came after the last
    // navigation.
    bool offline = false;

    void Navigate(const std::string& address) override { start(address); }
    void Navigate2(const std::string& address) override { start(address); }
    // Const but counts down the mutable `readsLeft_`, so each call uses up one loading read.
    int ReadyState() const override {
        if (neverReady)
            return 1;
        if (readsLeft_ > 0) {
            --readsLeft_;
            if (clockDuringLoad)
                clockDuringLoad->now += loadTicks;
            return 1;
        }
        return 4;
    }
    CaptureStatus CaptureDocument(std::string& text, const std::function<bool()>&) override {
        ++captures;
        if (onCapture)
            onCapture();
        if (status != CaptureStatus::Captured)
            return status;
        // `captures` was already raised, so the first capture reads pages[0], and later ones clamp
        // to the last page: with three pages the fifth capture reads pages[2].
        const std::size_t i = std::min<std::size_t>(captures - 1, pages.size() - 1);
        text = pages[i];
        return CaptureStatus::Captured;
    }
    void SetOffline(bool value) override { offline = value; }

private:
    // Every navigation, blanking included, starts a new load of `loadingReads` reads and brings
    // the browser back online.
    void start(const std::string& address) {
        navigations.push_back(address);
        readsLeft_ = loadingReads;
        offline = false;
    }
    mutable int readsLeft_ = 0;
};

// Stands in for the dialog: Stop works as the button does, setting the modal result to
// kRetrievalAbort, and posted closes are counted.
class RecordingHost final : public PageRetrievalHost {
public:
    int modal = 0;
    WatchPageWork work;
    int stops = 0;
    int closes = 0;
    std::string label;

    int ModalResult() const override { return modal; }
    WatchPageWork ReadWork() const override { return work; }
    void WriteWork(const WatchPageWork& w) override { work = w; }
    void bStopClick() override {
        ++stops;
        modal = kRetrievalAbort;
    }
    void PostCloseMessage() override { ++closes; }
    void SetLabel1Text(const std::string& text) override { label = text; }
};

class PageRetrievalLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto a = std::make_unique<FakeBrowser>();
        auto b = std::make_unique<FakeBrowser>();
        first = a.get();
        second = b.get();
        retrieval = std::make_unique<PageRetrieval>(std::move(a), std::move(b));
        // The loop reads only this fake clock, so time moves by `clock.step` per read and never by
        // wall time.
        retrieval->SetTickSource([this] { return clock.read(); });
        // With the 100 ms step, this period allows ten capture passes per attempt.
        retrieval->SetPollPeriodMs(1000);
        host.work.quality = VideoQuality::HQ;
    }

    FakeClock clock;
    FakeBrowser* first = nullptr;
    FakeBrowser* second = nullptr;
    std::unique_ptr<PageRetrieval> retrieval;
    RecordingHost host;
    test::ScriptedMessageBoxes boxes;
};

// Each attempt loads the address and then blanks the browser with about:blank.
const std::vector<std::string> kOneAttempt = {kAddress, "about:blank"};
const std::vector<std::string> kTwoAttempts = {kAddress, "about:blank", kAddress, "about:blank"};

TEST_F(PageRetrievalLoopTest, AddressFoundEndsAfterOneAttempt) {
    first->pages = {kEmptyPage, kEmptyPage, kFoundPage};
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Finished);
    EXPECT_EQ(host.work.eDownloadUrl, "http://cdn.example/v18");
    EXPECT_EQ(host.work.eFileName, "Clip.flv");
    // Two empty pages, then the address on the third capture, which ends the attempt.
    EXPECT_EQ(first->captures, 3);
    EXPECT_EQ(first->navigations, kOneAttempt);
    EXPECT_TRUE(first->offline) << "blanked and set offline at the end of the attempt";
    EXPECT_TRUE(second->navigations.empty());
    EXPECT_EQ(&retrieval->FBrowser(), first);
}

TEST_F(PageRetrievalLoopTest, NoAddressRunsTwoFullAttempts) {
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Finished);
    EXPECT_TRUE(host.work.eDownloadUrl.empty());
    EXPECT_EQ(host.work.eFileName, "Clip.flv");
    EXPECT_EQ(first->navigations, kTwoAttempts);
    // The clock moves 100 ms per pass: ten captures fit in each 1000 ms attempt.
    EXPECT_EQ(first->captures, 20);
    EXPECT_EQ(host.closes, 0);
}

TEST_F(PageRetrievalLoopTest, NotAvailablePageGivesUpEachAttemptAtOnce) {
    first->pages = {"This functionality is not available right now"};
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Finished);
    // One capture per attempt: the not-available text ends each attempt after its first capture.
    EXPECT_EQ(first->captures, 2);
    EXPECT_EQ(first->navigations, kTwoAttempts);
}

TEST_F(PageRetrievalLoopTest, FileInsteadOfPageEndsEachAttemptAtOnce) {
    // Nothing to poll: neither a parse nor a switch to the second browser.
    first->status = CaptureStatus::NotAPage;
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Finished);
    // One capture per attempt, since each NotAPage status ends that attempt.
    EXPECT_EQ(first->captures, 2);
    EXPECT_EQ(first->navigations, kTwoAttempts);
    EXPECT_TRUE(host.work.eDownloadUrl.empty());
    EXPECT_TRUE(host.work.eFileName.empty()) << "no page was parsed";
    EXPECT_EQ(&retrieval->FBrowser(), first);
    EXPECT_TRUE(second->navigations.empty());
    EXPECT_EQ(host.closes, 0);
    EXPECT_EQ(host.label, "");
}

TEST_F(PageRetrievalLoopTest, PollPeriodCountsFromInteractiveState) {
    // Loading takes far longer than the poll period; polling must still get its full time.
    first->clockDuringLoad = &clock;
    first->loadTicks = 60000;
    first->loadingReads = 3;
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Finished);
    // Three loading reads add 180000 ms, yet the count matches the 20 of a fast load, so each
    // period starts once the page is ready.
    EXPECT_EQ(first->captures, 20);
}

// `labelSet` says whether this status also writes the error text to the host's label.
struct FailureCase {
    const char* name;
    CaptureStatus firstStatus;
    bool labelSet;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }

class CaptureFailureTest : public PageRetrievalLoopTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CaptureFailureTest, MovesToSecondBrowserForGood) {
    first->status = GetParam().firstStatus;
    second->pages = {kFoundPage};
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Finished);
    EXPECT_EQ(host.work.eDownloadUrl, "http://cdn.example/v18");
    EXPECT_EQ(first->captures, 1);
    // The first browser loads the address once and is blanked when the loop moves to the second.
    EXPECT_EQ(first->navigations, kOneAttempt) << "loaded, then blanked at the switch";
    EXPECT_EQ(second->navigations, kOneAttempt);
    EXPECT_EQ(&retrieval->FBrowser(), second);
    EXPECT_EQ(host.label, GetParam().labelSet ? "Unable get html from the url. Please try again later!" : "");

    // The next entry starts on the second browser at once.
    host.work = WatchPageWork{};
    host.work.quality = VideoQuality::HQ;
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Finished);
    EXPECT_EQ(first->navigations, kOneAttempt);
    // Two navigations from the first run plus the address and the blank of this run's single
    // successful attempt make four.
    EXPECT_EQ(second->navigations.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, CaptureFailureTest,
                         ::testing::Values(FailureCase{"Failed", CaptureStatus::Failed, false},
                                           FailureCase{"OutOfMemory", CaptureStatus::OutOfMemory, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageRetrievalLoopTest, FailureOnBothBrowsersClosesTheBatch) {
    first->status = CaptureStatus::Failed;
    second->status = CaptureStatus::Failed;
    // With no browser left the run returns Left and posts exactly one close for the batch.
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Left);
    EXPECT_EQ(host.closes, 1);
    EXPECT_EQ(first->captures, 1);
    EXPECT_EQ(second->captures, 1);
    EXPECT_EQ(second->navigations, std::vector<std::string>{kAddress}) << "left without blanking";
}

TEST_F(PageRetrievalLoopTest, SwitchCarriesIntoSecondAttempt) {
    // Attempt 1 switches and then runs out of time on the second browser;
    // attempt 2 stays there.
    first->status = CaptureStatus::Failed;
    second->pages = {kEmptyPage};
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Finished);
    EXPECT_EQ(host.closes, 0);
    // Both attempts ran on the second browser, and each was blanked at its end.
    EXPECT_EQ(second->navigations, kTwoAttempts);
}

TEST_F(PageRetrievalLoopTest, StopWhileLoadingLeavesAtOnce) {
    first->neverReady = true;
    // Fires only while Run pumps events in its load wait; the abort comes through the modal
    // result, not bStopClick, so `stops` stays 0.
    QTimer::singleShot(100, [this] { host.modal = kRetrievalAbort; });
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Left);
    EXPECT_EQ(first->captures, 0);
    EXPECT_EQ(first->navigations, std::vector<std::string>{kAddress});
    EXPECT_EQ(host.closes, 0);
    EXPECT_EQ(host.stops, 0);
}

TEST_F(PageRetrievalLoopTest, StopWhilePollingLeavesAtOnce) {
    // The greatest 32-bit period and a clock that never moves leave Stop as the only way out of
    // polling.
    retrieval->SetPollPeriodMs(0xFFFFFFFFu); // would poll for ever
    clock.step = 0;
    first->onCapture = [this] {
        if (first->captures == 3)
            host.modal = kRetrievalAbort;
    };
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Left);
    EXPECT_EQ(first->captures, 3) << "no capture after Stop";
    EXPECT_EQ(first->navigations, std::vector<std::string>{kAddress}) << "Stop itself blanks, not the loop";
}

TEST_F(PageRetrievalLoopTest, AgeRestrictionStopsTheBatch) {
    // This text makes the loop call the host's bStopClick once and show one message box, and Run
    // returns Left after that single capture.
    first->pages = {"<b>Confirm birth date</b>"};
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Left);
    EXPECT_EQ(host.stops, 1);
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(first->captures, 1);
    EXPECT_EQ(host.closes, 0);
}

TEST_F(PageRetrievalLoopTest, ThirdSitePageSetsJobModeThroughHost) {
    host.work.FJobMode = JobMode::DownloadAndConvert;
    // A page from the other site changes the job mode from DownloadAndConvert to Download and
    // names the file with ".mp4".
    first->pages = {"<title>Waves</title><a href=\"http://vp.video.google.com/d?id=1\">this link</a>"};
    EXPECT_EQ(retrieval->Run("http://video.google.com/videoplay?docid=1", host), PageRetrieval::Result::Finished);
    EXPECT_EQ(host.work.FJobMode, JobMode::Download);
    EXPECT_EQ(host.work.eFileName, "Waves.mp4");
    EXPECT_EQ(host.work.eDownloadUrl, "http://vp.video.google.com/d?id=1");
}

TEST_F(PageRetrievalLoopTest, CapturedErrorMarkerTextCountsAsFailure) {
    // This marker comes back with status Captured, yet the loop treats it as a failed capture and
    // moves to the second browser.
    first->pages = {kCaptureErrorMarker};
    second->pages = {kFoundPage};
    EXPECT_EQ(retrieval->Run(kAddress, host), PageRetrieval::Result::Finished);
    EXPECT_EQ(&retrieval->FBrowser(), second);
}

} // namespace
} // namespace clipvane
