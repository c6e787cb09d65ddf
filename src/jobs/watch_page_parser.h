#pragma once
// Reads one captured watch page for the video's title and the stream address
// of the chosen quality by plain marker search (no HTML or JSON parsing).
// Pure: the only side effects are the working strings it is given, the
// age-restriction message box and the stop callback. User-interface thread
// (it may show a message box); no state of its own between calls.

#include "jobs/batch_choices.h"

#include <functional>
#include <string>
#include <string_view>

namespace clipvane {

// The job runner's working strings for one entry. Both texts start empty for
// each entry and keep their values from one poll to the next.
struct WatchPageWork {
    std::string eFileName;
    std::string eDownloadUrl;
    JobMode FJobMode = JobMode::Download; // a third-site page sets Download for the rest of the batch
    VideoQuality quality = VideoQuality::Normal;
};

enum class PageOutcome {
    StopBatch,   // age restriction: the message was shown and the stop callback called
    GiveUp,      // this attempt ends at once
    KeepPolling, // capture again
    Found,       // eDownloadUrl is set
};

const char* PageOutcomeName(PageOutcome outcome); // "stop", "give-up", "keep-polling", "found"

// The message shown for age-restricted pages, word for word as users know it.
std::string AgeRestrictionMessage();

// Runs the site branches that the address selects, then the final test.
// `bStopClick` is called (after the message box) only for age-restricted pages.
PageOutcome ParseWatchPage(std::string_view address, std::string_view page, WatchPageWork& work,
                           const std::function<void()>& bStopClick);

} // namespace clipvane
