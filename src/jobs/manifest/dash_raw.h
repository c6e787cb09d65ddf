#pragma once
// The DASH reader's inner form: what the XML says at each level, before the
// levels are merged into tracks. Shared by dash_manifest.cpp (reading) and
// dash_segments.cpp (unrolling); not part of the interface.

#include "jobs/manifest/dash_manifest.h"

#include <optional>

namespace clipvane::dash {

struct TimelineEntry {
    std::optional<std::int64_t> t;
    std::int64_t d = 0;
    std::int64_t r = 0; // -1: until the next t or the end of the period
};

struct UrlAndRange {
    std::string url; // empty: the BaseURL itself
    std::string range;
};

// SegmentTemplate, SegmentList and SegmentBase attributes found at one
// level (Period, AdaptationSet, Representation); a lower level overrides
// what it names.
struct SegmentInfo {
    bool hasTemplate = false, hasList = false;
    std::optional<std::string> media, initialization;
    std::optional<std::int64_t> startNumber, timescale, duration, presentationTimeOffset;
    std::optional<std::vector<TimelineEntry>> timeline;
    std::optional<UrlAndRange> initElement;           // <Initialization sourceURL range>
    std::optional<std::vector<UrlAndRange>> segments; // <SegmentURL media mediaRange>
};

struct Level {
    std::string base; // the BaseURL resolved so far
    SegmentInfo info;
};

// Merges `lower` over `upper`.
SegmentInfo Merge(const SegmentInfo& upper, const SegmentInfo& lower);

// The parts of one representation's track. Returns an empty text, or why
// the track cannot be made (the caller fails the manifest with it).
struct TrackContext {
    std::string base; // the representation's resolved BaseURL
    std::string id;
    std::int64_t bandwidth = 0;
    double periodSeconds = 0; // < 0: unknown
};
std::string BuildTrack(const TrackContext& context, const SegmentInfo& info, SegmentedTrack& track,
                       ManifestFailure& kind);

// xs:duration ("PT1H2M3.5S") in seconds; empty when it is none or past the limit.
std::optional<double> ReadDuration(std::string_view text);

} // namespace clipvane::dash
