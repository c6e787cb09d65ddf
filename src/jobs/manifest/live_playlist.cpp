/*
 * Follows a live media playlist across repeated readings by media sequence number. Begin picks the
 * newest segments of the first reading. Next then takes only the numbers above the last one taken,
 * and Continue lets a follower resume from parts taken elsewhere. take writes an init section
 * before a segment only when the applicable one differs from the last written, so the state shared
 * by all calls is last_, mediaSequence_ and init_.
 */
#include "jobs/manifest/live_playlist.h"

namespace clipvane {

namespace {

// Number and discontinuity are left out of the comparison, because take sets them anew from each
// segment that uses the init section.
bool sameInit(const TrackPart& a, const TrackPart& b) { return a.uri == b.uri && a.range == b.range && a.key == b.key; }

} // namespace

double LiveStartSeconds(const HlsMediaPlaylist& playlist) {
    // For example, a target duration of 6 gives a start of 18 seconds.
    if (playlist.targetDuration > 0)
        return kLiveStartTargetDurations * playlist.targetDuration;
    double seconds = 0;
    std::size_t taken = 0;
    const std::vector<TrackPart>& parts = playlist.track.parts;
    // Without a target duration, the start is the sum of up to three of the newest segments; init
    // sections are neither counted nor added.
    for (auto it = parts.rbegin(); it != parts.rend() && taken < kLiveStartSegmentsWithoutTarget; ++it) {
        if (!it->init) {
            seconds += it->seconds;
            ++taken;
        }
    }
    return seconds;
}

LiveTrackFollower::Update LiveTrackFollower::Begin(const HlsMediaPlaylist& playlist, double seconds) {
    startSeconds_ = seconds;
    mediaSequence_ = playlist.mediaSequence;
    Update update;
    update.ended = playlist.endList;
    const std::vector<TrackPart>& parts = playlist.track.parts;
    // Back from the end until the segments taken cover the seconds asked for.
    std::size_t from = parts.size();
    double covered = 0;
    // The from == size condition takes at least one part even when seconds is 0. For example, with
    // [init, 6, 6, 6, 6] and 10 seconds, from stops at index 3, which takes two segments covering
    // 12 seconds.
    while (from > 0 && (covered < seconds || from == parts.size())) {
        --from;
        if (!parts[from].init)
            covered += parts[from].seconds;
    }
    while (from < parts.size() && parts[from].init)
        ++from; // an init section is taken with the segment that needs it
    take(playlist, from, update);
    return update;
}

void LiveTrackFollower::Continue(const std::vector<TrackPart>& taken, double seconds) {
    startSeconds_ = seconds;
    // Only the newest segment number and the last init section are kept. With no segment in taken,
    // last_ stays empty and Next falls back to Begin.
    for (const TrackPart& part : taken) {
        if (part.init)
            init_ = part;
        else
            last_ = part.number;
    }
}

LiveTrackFollower::Update LiveTrackFollower::Next(const HlsMediaPlaylist& playlist) {
    if (!last_)
        return Begin(playlist, startSeconds_);
    Update update;
    update.ended = playlist.endList;
    const std::vector<TrackPart>& parts = playlist.track.parts;
    // With no segment listed, newest is one below the media sequence, which counts as not going
    // back as long as last_ is under it.
    const std::int64_t newest = parts.empty() ? playlist.mediaSequence - 1 : parts.back().number;
    // A sequence number that goes back is a playlist that started over (or
    // another one): what follows would not continue what was recorded.
    if (playlist.mediaSequence < mediaSequence_ || newest < *last_) {
        update.wentBack = true;
        return update;
    }
    mediaSequence_ = playlist.mediaSequence;
    std::size_t from = 0;
    // Skips everything up to and including last_. When nothing new is listed, the update carries
    // only the ended flag.
    while (from < parts.size() && (parts[from].init || parts[from].number <= *last_))
        ++from;
    if (from == parts.size())
        return update;
    // For example, with last_ = 10 and a first new number of 13, segments 11 and 12 were never
    // read.
    update.gap = parts[from].number > *last_ + 1;
    take(playlist, from, update);
    if (update.gap) {
        // The discontinuity is set on the parts up to and including the first segment, so an init
        // section written before that segment is marked too.
        for (TrackPart& part : update.parts) {
            part.discontinuity = true;
            if (!part.init)
                break;
        }
    }
    return update;
}

void LiveTrackFollower::take(const HlsMediaPlaylist& playlist, std::size_t from, Update& update) {
    const std::vector<TrackPart>& parts = playlist.track.parts;
    const TrackPart* applicable = nullptr; // the init section the segments at hand need
    // The scan starts at 0 even when from is later, so the init section in force before from is
    // still found.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const TrackPart& part = parts[i];
        if (part.init) {
            applicable = &part;
            continue;
        }
        if (i < from)
            continue;
        // An init section is written again only when it differs from the last one written, so
        // repeated readings do not repeat it.
        if (applicable && (!init_ || !sameInit(*applicable, *init_))) {
            TrackPart init = *applicable;
            init.number = part.number;
            init.discontinuity = part.discontinuity;
            update.parts.push_back(init);
            init_ = std::move(init);
        }
        update.parts.push_back(part);
        last_ = part.number;
    }
}

} // namespace clipvane
