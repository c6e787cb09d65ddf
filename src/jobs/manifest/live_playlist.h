#pragma once
// Following a live HLS media playlist (one without EXT-X-ENDLIST) as it is
// read again and again: where a recording starts, and which parts each new
// reading adds. Pure: fed the playlists read, it does no I/O; no Qt; one
// follower per track, on any one thread.

#include "jobs/manifest/hls_playlist.h"
#include "jobs/manifest/segment_plan.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace clipvane {

// A recording starts this many target durations before the playlist's end
// (RFC 8216 section 6.3.3: a client should not start closer to the end).
inline constexpr double kLiveStartTargetDurations = 3.0;
// The number of segments taken at the start when the playlist names no
// target duration.
inline constexpr std::size_t kLiveStartSegmentsWithoutTarget = 3;

// The seconds of media a recording of `playlist` starts with: at least three
// target durations before its end, or the whole playlist when it is shorter.
double LiveStartSeconds(const HlsMediaPlaylist& playlist);

class LiveTrackFollower {
public:
    // What one reading of the playlist adds.
    struct Update {
        std::vector<TrackPart> parts; // new segments in order, each after the init section it needs
        bool ended = false;           // EXT-X-ENDLIST: nothing will follow
        bool wentBack = false;        // the sequence numbers went back: the playlist cannot be followed
        bool gap = false;             // segments dropped off before they were read; the first new one is marked
        bool Changed() const { return !parts.empty() || ended; }
    };

    // The first reading: the newest segments covering at least `seconds` of
    // media (all of them when the playlist is shorter), with the init section
    // the first of them needs.
    Update Begin(const HlsMediaPlaylist& playlist, double seconds);
    // Carries on after parts taken elsewhere (the plan's first reading), as if
    // Begin had taken them; `seconds` is what Begin would take should they be none.
    void Continue(const std::vector<TrackPart>& taken, double seconds);
    // A later reading: the segments whose media sequence numbers are new.
    Update Next(const HlsMediaPlaylist& playlist);

    // The newest sequence number taken so far; empty before any segment.
    std::optional<std::int64_t> LastNumber() const { return last_; }

private:
    // Appends the segments of `playlist` from part index `from` on.
    void take(const HlsMediaPlaylist& playlist, std::size_t from, Update& update);

    std::optional<std::int64_t> last_;
    std::int64_t mediaSequence_ = 0;
    double startSeconds_ = 0;       // for a first reading that listed no segment yet
    std::optional<TrackPart> init_; // the init section the parts taken last were written after
};

} // namespace clipvane
