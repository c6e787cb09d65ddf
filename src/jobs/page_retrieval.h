#pragma once
// The page step of one batch entry: load the watch page in the embedded
// browser, capture its text again and again, and parse every capture until
// the stream address is known, the poll period runs out (two attempts), the
// parse asks to stop, the address turns out to be a file rather than a page
// (the attempt ends at once: there is nothing to poll), the page answers with
// an error or cannot be loaded (the whole step ends at once, with the reason),
// or the user stops the batch. Captures that fail move the work to the second browser for the rest
// of the batch.
//
// User-interface thread only. Run() does not return to the caller's event
// loop while it waits: it dispatches messages itself (Stop clicks, painting,
// posted messages), so the host may see any of its own handlers run inside
// it. The retrieval owns both browsers; the host must outlive Run().

#include "jobs/watch_page_parser.h"
#include "platform/browser_control.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace clipvane {

// What the loop needs from the window it works for.
class PageRetrievalHost {
public:
    virtual ~PageRetrievalHost() = default;
    // The window's modal result; kRetrievalAbort (Stop) ends the loop at once.
    virtual int ModalResult() const = 0;
    // The entry's working strings and the quality as they are now.
    virtual WatchPageWork ReadWork() const = 0;
    virtual void WriteWork(const WatchPageWork& work) = 0;
    // Stop, as the page parsing calls it for age-restricted pages.
    virtual void bStopClick() = 0;
    // Posts the window's close message: the batch ends.
    virtual void PostCloseMessage() = 0;
    virtual void SetLabel1Text(const std::string& text) = 0;
};

inline constexpr int kRetrievalAbort = 3;
// The text that stands for "the document could not be captured".
inline constexpr const char* kCaptureErrorMarker = "Except-error-clipvane";
// How long one attempt polls, from the moment the page became interactive.
inline constexpr std::uint32_t kPollPeriodMs = 30000;
// Longest pause between two captures while nothing else happens.
inline constexpr int kPollWaitMs = 50;

class PageRetrieval {
public:
    enum class Result {
        Finished, // go on with the entry (the stream address may still be empty)
        Left,     // the batch is ending (Stop, age restriction, both browsers failed)
    };

    PageRetrieval(std::unique_ptr<BrowserControl> first, std::unique_ptr<BrowserControl> second);
    ~PageRetrieval();
    PageRetrieval(const PageRetrieval&) = delete;
    PageRetrieval& operator=(const PageRetrieval&) = delete;

    // Runs both attempts for `address`; the working strings are read and
    // written through `host` around every parse.
    Result Run(const std::string& address, PageRetrievalHost& host);

    // The outcome of the latest parse of this retrieval (keep polling before any).
    PageOutcome LastOutcome() const { return lastOutcome_; }
    // Why the page of the latest Run could not be had ("HTTP 404", the
    // engine's text), or empty. Such a page ends the Run at once, without a
    // second attempt and without a stream address.
    const std::string& LoadFailure() const { return loadFailure_; }

    BrowserControl& WebBrowser_1() { return *first_; }
    BrowserControl& WebBrowser_2() { return *second_; }
    // The browser in use: the first until a capture fails, then the second
    // for the rest of the batch.
    BrowserControl& FBrowser() { return useSecond_ ? *second_ : *first_; }

    // Captures `browser`'s document into `text`; the error marker when it
    // cannot be read, `text` unchanged when there is no document (yet, or
    // ever: an address that gave a file). Returns what the capture said.
    static CaptureStatus GetDocumentText(BrowserControl& browser, std::string& text, PageRetrievalHost& host);
    // Drops whatever `browser` has loaded or is loading.
    static void BlankBrowser(BrowserControl& browser);
    // Dispatches the messages waiting for this thread, if any; never waits.
    static void PumpOneMessage();
    // Dispatches messages, waiting for the next one, for at most `maxMs`.
    static void WaitForMessage(int maxMs);

    // For tests: a shorter poll period and a fake clock.
    void SetPollPeriodMs(std::uint32_t ms) { pollPeriodMs_ = ms; }
    void SetTickSource(std::function<std::uint32_t()> tick) { tick_ = std::move(tick); }

private:
    enum class AttemptEnd { Over, Left, Failed };
    // True, with the reason noted, when the page's own document failed.
    bool loadFailed();
    AttemptEnd runAttempt(const std::string& address, PageRetrievalHost& host, std::string& pageText);
    bool aborted(const PageRetrievalHost& host) const { return host.ModalResult() == kRetrievalAbort; }

    std::unique_ptr<BrowserControl> first_;
    std::unique_ptr<BrowserControl> second_;
    bool useSecond_ = false;
    PageOutcome lastOutcome_ = PageOutcome::KeepPolling;
    std::string loadFailure_;
    std::uint32_t pollPeriodMs_ = kPollPeriodMs;
    std::function<std::uint32_t()> tick_;
};

} // namespace clipvane
