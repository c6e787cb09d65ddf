#pragma once
// A DASH manifest reader (ISO/IEC 23009-1), static MPDs: the periods in
// order, their video and audio adaptation sets, and for every
// representation the parts of its track (SegmentTemplate with or without a
// SegmentTimeline, SegmentList, or one file named by BaseURL), each address
// resolved through the BaseURL of every level against the MPD's final
// address. Reads with QXmlStreamReader (QtCore), no I/O, throws nothing;
// any thread.
//
// A protected MPD (ContentProtection) gives the Protected failure, a live one
// (type="dynamic") the Live failure; the limits of segment_plan.h bound
// everything a template could unroll into.

#include "jobs/manifest/segment_plan.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clipvane {

inline constexpr const char* kTextLiveDash = "live DASH is not supported";

enum class DashContent { Video, Audio };

struct DashRepresentation {
    std::string id;
    std::int64_t bandwidth = 0;
    int width = 0, height = 0; // 0 when not given
    std::string codecs, mimeType;
    bool isDefault = false; // its adaptation set has the Role "main"
    SegmentedTrack track;
};

struct DashAdaptationSet {
    DashContent content = DashContent::Video;
    std::string language{};
    std::vector<DashRepresentation> representations{};
};

struct DashPeriod {
    std::string id;
    double start = 0, seconds = 0;                 // seconds -1: the MPD does not say
    std::vector<DashAdaptationSet> adaptationSets; // video and audio only, in MPD order
};

struct DashManifest {
    ManifestFailure failure = ManifestFailure::None;
    std::string failureText;
    std::vector<DashPeriod> periods;
    bool Ok() const { return failure == ManifestFailure::None; }
};

DashManifest ParseDashManifest(std::string_view text, std::string_view baseUri);

} // namespace clipvane
