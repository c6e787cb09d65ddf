#pragma once
// The few operations the page-retrieval loop needs from an embedded browser:
// start a navigation, read how far the document has got, capture its text.
// Pure interface; implementations live on the user-interface thread.

#include <functional>
#include <string>

namespace clipvane {

enum class CaptureStatus {
    NoDocument,  // nothing has been loaded yet: the text is left as it was
    Captured,    // the text holds the whole current document
    Failed,      // the document could not be read (no answer, renderer gone)
    OutOfMemory, // the text could not be held
    NotAPage     // the address answered with a file: there is no document, now or later
};

class BrowserControl {
public:
    virtual ~BrowserControl() = default;
    // Starts loading `address` and returns at once.
    virtual void Navigate(const std::string& address) = 0;
    // Same, used for "about:blank" to drop whatever is loaded or loading.
    virtual void Navigate2(const std::string& address) = 0;
    // 0 uninitialised, 1 loading, 2 loaded, 3 interactive, 4 complete.
    virtual int ReadyState() const = 0;
    // Captures the current document's text, dispatching messages while it
    // waits. Gives up (Failed) when `cancelled` turns true.
    virtual CaptureStatus CaptureDocument(std::string& text, const std::function<bool()>& cancelled) = 0;
    virtual void SetOffline(bool offline) = 0;
    // Why the latest navigation's own document could not be had: "HTTP 404"
    // for an error status, the engine's text when nothing could be loaded.
    // Empty while it loads, when it loaded, and for browsers that cannot tell.
    virtual std::string LoadFailure() const { return {}; }
};

} // namespace clipvane
