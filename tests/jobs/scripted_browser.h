#pragma once
// A page browser for job runner tests that never starts the browser engine:
// each address shows a fixed document, ready as soon as it is navigated to.
// Records every navigation. Test thread only.

#include "platform/browser_control.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace clipvane::test {

class ScriptedBrowser final : public BrowserControl {
public:
    // The document shown for `address`; an address without one shows an
    // empty page that never gives a stream.
    std::map<std::string, std::string> pages;
    // Addresses whose page never reaches the interactive state (a server
    // that never answers).
    std::set<std::string> stalled;
    // Addresses whose captures end with this status and no text (a document
    // that cannot be read, memory that runs out).
    std::map<std::string, CaptureStatus> failedCaptures;
    // Addresses whose own document fails to load, with the reason the
    // browser gives (LoadFailure).
    std::map<std::string, std::string> failures;
    // Runs inside every capture, as a click that arrives meanwhile would.
    std::function<void()> onCapture;

    std::vector<std::string> navigations;
    bool offline = false;

    void Navigate(const std::string& address) override {
        navigations.push_back(address);
        current_ = address;
        offline = false;
    }
    void Navigate2(const std::string& address) override { Navigate(address); }
    int ReadyState() const override { return stalled.count(current_) ? 1 : 4; }
    CaptureStatus CaptureDocument(std::string& text, const std::function<bool()>&) override {
        if (onCapture)
            onCapture();
        if (const auto failed = failedCaptures.find(current_); failed != failedCaptures.end())
            return failed->second;
        const auto page = pages.find(current_);
        text = page == pages.end() ? std::string("<html></html>") : page->second;
        return CaptureStatus::Captured;
    }
    void SetOffline(bool value) override { offline = value; }
    std::string LoadFailure() const override {
        const auto failure = failures.find(current_);
        return failure == failures.end() ? std::string() : failure->second;
    }

    // Navigations to anything but about:blank.
    std::vector<std::string> pagesLoaded() const {
        std::vector<std::string> loaded;
        for (const std::string& a : navigations)
            if (a != "about:blank")
                loaded.push_back(a);
        return loaded;
    }

private:
    std::string current_;
};

} // namespace clipvane::test
