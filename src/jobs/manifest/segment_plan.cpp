#include "jobs/manifest/segment_plan.h"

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
        if (part.range.Whole())
            return -1;
        bytes += part.range.length;
    }
    return parts.empty() ? -1 : bytes;
}

} // namespace clipvane
