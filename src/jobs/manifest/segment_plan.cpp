/*
 * Summarizes a chosen plan's tracks: counts, durations and known byte totals per track, the order
 * in which the parts of both tracks are written, and the container extension.
 * InterleaveByMediaTime keeps a running media-time clock per track and always takes the part whose
 * track is behind; WritingOrder runs it with both clocks at zero.
 */
#include "jobs/manifest/segment_plan.h"

#include "common/text.h"

#include <limits>
#include <string_view>

namespace clipvane {

namespace {

const char* const kMp4Codecs[] = {"avc1", "avc3", "hvc1", "hev1", "av01", "mp4v", "mp4a",
                                  "ac-3", "ec-3", "opus", "flac", "mp3",  "dvh1", "dvhe"};

// Checks a comma-separated list, each entry trimmed of spaces and tabs. Empty entries are skipped,
// so an empty list fits. One entry that starts with no listed prefix (case-insensitive) fails the
// whole list; "avc1.64001f, mp4a.40.2" fits.
bool fitsMp4(const std::string& codecs) {
    std::string_view rest = codecs;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view codec = TrimOnly(rest.substr(0, comma), kSpaceAndTab);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (codec.empty())
            continue;
        bool known = false;
        for (const char* prefix : kMp4Codecs)
            known = known || StartsWithNoCase(codec, prefix);
        if (!known)
            return false;
    }
    return true;
}

} // namespace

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
    // A track with no parts has nothing known to sum, so it gives -1 like a whole-resource part.
    return parts.empty() ? -1 : bytes;
}

std::vector<PartPlace> InterleaveByMediaTime(const std::vector<TrackPart>& video, const std::vector<TrackPart>& audio,
                                             double videoFrom, double audioFrom) {
    const std::vector<TrackPart>* tracks[2] = {&video, &audio};
    double clock[2] = {videoFrom, audioFrom};
    std::size_t next[2] = {0, 0};
    std::vector<PartPlace> order;
    order.reserve(video.size() + audio.size());
    // Whether the next part of `a` goes before the next part of `b`.
    const auto before = [&](int a, int b) {
        const TrackPart& pa = (*tracks[a])[next[a]];
        const TrackPart& pb = (*tracks[b])[next[b]];
        // On equal clocks an init section goes first, then video before audio.
        if (clock[a] != clock[b])
            return clock[a] < clock[b];
        if (pa.init != pb.init)
            return pa.init;
        return a < b;
    };
    while (next[0] < video.size() || next[1] < audio.size()) {
        int t = next[0] < video.size() ? 0 : 1;
        // Video parts of 4s,4s and audio parts of 2s×4 give V0 A0 A1 V1 A2 A3: ties go to video,
        // and otherwise the lower clock wins. Once video runs out, t stays 1.
        if (t == 0 && next[1] < audio.size() && before(1, 0))
            t = 1;
        const TrackPart& p = (*tracks[t])[next[t]];
        // A duration a hostile manifest makes negative or not a number moves
        // no clock: the order stays each track's own all the same.
        if (p.seconds > 0)
            clock[t] += p.seconds;
        order.push_back({t, next[t]++});
    }
    return order;
}

std::vector<PartPlace> WritingOrder(const SegmentedPlan& plan) {
    return InterleaveByMediaTime(plan.video.parts, plan.audio.parts);
}

std::string ContainerExtensionFor(const SegmentedPlan& plan) {
    // Both tracks must fit. An audio track with no codecs named fits, so sound inside the video
    // track does not force ".mkv".
    return fitsMp4(plan.video.codecs) && fitsMp4(plan.audio.codecs) ? ".mp4" : ".mkv";
}

} // namespace clipvane
