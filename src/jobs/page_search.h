#pragma once
// What the page step of an ordinary web page hands over (DiscoveryResult),
// and the search that produces it as the batch runner sees it: an interface,
// so that the runner needs no browser engine. The engine's search is
// EnginePageSearch (jobs/engine_page_search.h).

#include "jobs/batch_choices.h"
#include "jobs/media_choice.h"

#include <optional>
#include <string>
#include <vector>

namespace clipvane {

// The failure of a page that offered nothing usable by the time-out.
inline constexpr const char* kNoVideoFound = "no video found on the page";

struct DiscoveryResult {
    std::string pageAddress;                // the address the discovery was started with
    std::vector<MediaCandidate> candidates; // what the page offered (UsableCandidates), trusted first
    std::optional<MediaCandidate> chosen;   // empty when the discovery failed
    bool manifest = false;                  // the chosen address is a manifest: the quality is chosen inside it
    std::string title;                      // og:title, else the VideoObject's name, else the document title
    std::string fileName;                   // the title through the file-name rules, with the media's extension
    // What the download of the chosen media (and of every segment) sends.
    std::string referer;      // the page (or frame) that offered it
    std::string userAgent;    // the browser's
    std::string cookieHeader; // the browser's cookies for the media's address, "a=1; b=2"
    std::string error;        // empty on success; kNoVideoFound, or why the page did not load

    bool ok() const { return error.empty() && chosen.has_value(); }
};

// Finds the media of an ordinary web page for a quality. User-interface
// thread only. Find() waits with the events dispatched, so Stop() (and
// anything else) may run nested inside it.
class PageSearch {
public:
    virtual ~PageSearch() = default;
    // What `address` offers for `quality`; none when Stop() ended the search.
    virtual std::optional<DiscoveryResult> Find(const std::string& address, VideoQuality quality) = 0;
    // Ends the Find() under way, if any, at once and without a result.
    virtual void Stop() = 0;
};

} // namespace clipvane
