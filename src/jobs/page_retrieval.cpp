/*
 * Loads a watch page in the embedded browser and polls it. Run makes up to two attempts through
 * runAttempt. Each attempt navigates, waits while dispatching messages until ReadyState reaches 3,
 * and then captures the text and hands it to ParseWatchPage until the poll period ends or the
 * parse settles. The host's work is read before each parse and written back after it. useSecond_
 * persists across Runs, while lastOutcome_ and loadFailure_ are reset at the start of each Run.
 */
#include "jobs/page_retrieval.h"

#include "common/tick.h"

#include <QCoreApplication>
#include <QTimer>

namespace clipvane {

PageRetrieval::PageRetrieval(std::unique_ptr<BrowserControl> first, std::unique_ptr<BrowserControl> second)
    : first_(std::move(first)), second_(std::move(second)), tick_([] { return GetTickCount(); }) {}

PageRetrieval::~PageRetrieval() = default;

void PageRetrieval::PumpOneMessage() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// The pending timer makes the WaitForMoreEvents call return within maxMs even when no other event
// arrives. The timer is destroyed on return.
void PageRetrieval::WaitForMessage(int maxMs) {
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(maxMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void PageRetrieval::BlankBrowser(BrowserControl& browser) {
    browser.Navigate2("about:blank");
    browser.SetOffline(true);
}

CaptureStatus PageRetrieval::GetDocumentText(BrowserControl& browser, std::string& text, PageRetrievalHost& host) {
    std::string captured;
    // Checking the host's modal result during the capture lets a Stop click dispatched inside it
    // end the capture.
    const auto cancelled = [&host] { return host.ModalResult() == kRetrievalAbort; };
    const CaptureStatus status = browser.CaptureDocument(captured, cancelled);
    switch (status) {
    case CaptureStatus::NoDocument:
    case CaptureStatus::NotAPage: break;
    case CaptureStatus::Captured: text = std::move(captured); break;
    // Only this case writes to the label. Both failure cases store the marker, which runAttempt
    // compares against to switch browsers.
    case CaptureStatus::OutOfMemory:
        host.SetLabel1Text("Unable get html from the url. Please try again later!");
        text = kCaptureErrorMarker;
        break;
    case CaptureStatus::Failed: text = kCaptureErrorMarker; break;
    }
    return status;
}

PageRetrieval::Result PageRetrieval::Run(const std::string& address, PageRetrievalHost& host) {
    // Shared across both attempts. A NoDocument capture leaves it unchanged, so the previous
    // capture is parsed again.
    std::string pageText; // the latest capture, kept from one poll to the next
    lastOutcome_ = PageOutcome::KeepPolling;
    loadFailure_.clear();
    for (int attempt = 1;; ++attempt) {
        const AttemptEnd end = runAttempt(address, host, pageText);
        if (end == AttemptEnd::Left)
            return Result::Left;
        // Blanked after every attempt that did not leave, so FBrowser may already be the second
        // browser here. For example, if attempt 1 runs out its period with eDownloadUrl still
        // empty, the browser is blanked and attempt 2 starts.
        BlankBrowser(FBrowser());
        // An error answer would be the same the second time.
        if (end == AttemptEnd::Failed || !host.ReadWork().eDownloadUrl.empty() || attempt >= 2)
            return Result::Finished;
    }
}

bool PageRetrieval::loadFailed() {
    loadFailure_ = FBrowser().LoadFailure();
    return !loadFailure_.empty();
}

PageRetrieval::AttemptEnd PageRetrieval::runAttempt(const std::string& address, PageRetrievalHost& host,
                                                    std::string& pageText) {
    int switches = 0;
    for (;;) { // once more on the second browser after a failed capture
        FBrowser().Navigate(address);
        // No time limit while the page loads: only Stop ends this wait.
        while (FBrowser().ReadyState() < 3) {
            WaitForMessage(kPollWaitMs);
            if (aborted(host))
                return AttemptEnd::Left;
        }
        if (loadFailed())
            return AttemptEnd::Failed;
        // The clock starts once the document is interactive. The unsigned subtraction survives
        // wraparound: with start 0xFFFFFF00 and now 0x100, the difference is 0x200, which is 512
        // ms.
        const std::uint32_t start = tick_();
        bool switched = false;
        for (;;) {
            if (aborted(host))
                return AttemptEnd::Left;
            if (static_cast<std::uint32_t>(tick_() - start) > pollPeriodMs_)
                return AttemptEnd::Over;
            // Capturing as fast as possible would keep a processor busy for
            // the whole period; one capture per pause is plenty.
            WaitForMessage(kPollWaitMs);
            if (aborted(host))
                return AttemptEnd::Left;
            if (loadFailed())
                return AttemptEnd::Failed;
            // A file never becomes a page: polling it for the whole period
            // would only keep the batch waiting.
            if (GetDocumentText(FBrowser(), pageText, host) == CaptureStatus::NotAPage)
                return AttemptEnd::Over;
            // The first failed capture blanks the browser and moves all later work to the second
            // browser, then navigates again within the same attempt. switches stays at 1
            // afterwards, so a second failure posts close and ends the batch.
            if (pageText == kCaptureErrorMarker) {
                if (switches > 0) {
                    host.PostCloseMessage();
                    return AttemptEnd::Left;
                }
                BlankBrowser(FBrowser());
                useSecond_ = true;
                switches = 1;
                switched = true;
                break;
            }
            WatchPageWork work = host.ReadWork();
            // The parse may call the host's Stop through this callback, and aborted() then sees it
            // on the next pass.
            const PageOutcome outcome = ParseWatchPage(address, pageText, work, [&host] { host.bStopClick(); });
            host.WriteWork(work);
            lastOutcome_ = outcome;
            switch (outcome) {
            case PageOutcome::StopBatch: return AttemptEnd::Left;
            case PageOutcome::GiveUp:
            // Both end only this attempt. Run then stops unless eDownloadUrl is still empty and
            // this was the first attempt.
            case PageOutcome::Found: return AttemptEnd::Over;
            case PageOutcome::KeepPolling: break;
            }
        }
        if (!switched)
            return AttemptEnd::Over;
    }
}

} // namespace clipvane
