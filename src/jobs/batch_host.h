#pragma once
// What a running batch reads from the window that launched it. The job runner
// asks again every time it needs a value, so a change made in the main window
// while the batch runs (quality, output folder) is seen by the next step.
//
// User-interface thread only. The host outlives every batch window it opens.

#include "jobs/batch_choices.h"

#include <functional>
#include <string>
#include <utility>

namespace clipvane {

class BatchHost {
public:
    virtual ~BatchHost() = default;
    // The output folder exactly as typed in the main window (not the saved copy).
    virtual std::string OutputFolderText() const = 0;
    virtual VideoQuality Quality() const = 0;
    // "VISITOR_INFO1_LIVE=" + value + ";", or empty when none was found.
    virtual std::string VisitorCookie() const = 0;
};

// A host made of three readers; lets a window hand out its state without
// deriving from BatchHost, and lets tests describe a host in one line.
class FunctionBatchHost final : public BatchHost {
public:
    FunctionBatchHost(std::function<std::string()> outputFolder, std::function<VideoQuality()> quality,
                      std::function<std::string()> visitorCookie)
        : outputFolder_(std::move(outputFolder)), quality_(std::move(quality)),
          visitorCookie_(std::move(visitorCookie)) {}

    std::string OutputFolderText() const override { return outputFolder_ ? outputFolder_() : std::string(); }
    VideoQuality Quality() const override { return quality_ ? quality_() : VideoQuality::Normal; }
    std::string VisitorCookie() const override { return visitorCookie_ ? visitorCookie_() : std::string(); }

private:
    std::function<std::string()> outputFolder_;
    std::function<VideoQuality()> quality_;
    std::function<std::string()> visitorCookie_;
};

} // namespace clipvane
