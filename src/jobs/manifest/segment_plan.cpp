#include "jobs/manifest/segment_plan.h"

#include <limits>

namespace clipvane {

std::size_t SegmentedTrack::SegmentCount() const {
    std::size_t count = 0;
    for (const TrackPart& part : parts)
        count += part.init ? 0 : 1;
    return count;
}

double SegmentedTrack::Seconds() const {
    double seconds = 0;
    for (const TrackPart& part : parts)
        seconds += part.seconds;
    return seconds;
}

std::int64_t SegmentedTrack::KnownBytes() const {
    std::int64_t bytes = 0;
    for (const TrackPart& part : parts) {
        // Ranges a hostile playlist makes add up past any real file: unknown.
        if (part.range.Whole() || part.range.length > std::numeric_limits<std::int64_t>::max() - bytes)
            return -1;
        bytes += part.range.length;
    }
    return parts.empty() ? -1 : bytes;
}

} // namespace clipvane
