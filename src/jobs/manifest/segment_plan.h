#pragma once
// What a manifest boils down to once a variant is chosen: for each track
// (video, and audio when it comes apart) the parts to fetch in order, each
// with its address, an optional byte range and how it is encrypted. The HLS
// and DASH readers fill it; the segment fetcher takes it. Plain values, no
// Qt; safe to copy between threads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clipvane {

// Limits that every reader of manifests keeps, so that a hostile or broken
// manifest is refused instead of growing without bound.
inline constexpr std::size_t kMaxManifestBytes = 16u << 20;               // a playlist or MPD as fetched
inline constexpr std::size_t kMaxManifestLineBytes = 64u << 10;           // one playlist line, one URI
inline constexpr std::size_t kMaxTrackParts = 200000;                     // segments (and init sections) of one track
inline constexpr std::size_t kMaxManifestVariants = 1000;                 // variants, renditions, representations
inline constexpr double kMaxSegmentSeconds = 86400.0;                     // one segment's duration
inline constexpr double kMaxPresentationSeconds = 7.0 * 86400.0;          // a whole presentation or period
inline constexpr std::int64_t kMaxByteRangeValue = std::int64_t{1} << 50; // offsets and lengths
inline constexpr std::size_t kMaxManifestParts = 2 * kMaxTrackParts;      // all representations of an MPD together

// The failure text of a protected stream; the runner puts the entry's address before it.
inline constexpr const char* kTextManifestProtected = "the stream is protected (DRM)";

// Why a manifest gives nothing to fetch.
enum class ManifestFailure {
    None,
    Malformed,   // not a playlist/MPD, or a line or value that cannot be read safely
    TooLarge,    // past one of the limits above
    Protected,   // DRM: SAMPLE-AES, a key format other than identity, ContentProtection
    Live,        // a live (dynamic) presentation the reader does not record
    Unsupported, // a form the reader does not fetch (an unknown key method, say)
};

// A byte range of a resource; length < 0 means the whole resource.
struct ByteRange {
    std::int64_t offset = 0;
    std::int64_t length = -1;
    bool Whole() const { return length < 0; }
    bool operator==(const ByteRange&) const = default;
};

enum class KeyMethod { None, Aes128 };

// How one part is encrypted: AES-128-CBC with the 16-byte key found at
// keyUri and this part's IV, or not at all.
struct PartKey {
    KeyMethod method = KeyMethod::None;
    std::string keyUri;
    std::array<std::uint8_t, 16> iv{};
    bool operator==(const PartKey&) const = default;
};

// One thing to fetch: an init section or a media segment.
struct TrackPart {
    std::string uri; // absolute http or https address
    ByteRange range;
    PartKey key;
    double seconds = 0;      // media duration (0 for an init section)
    std::int64_t number = 0; // the segment's media sequence number (HLS) or $Number$ (DASH)
    bool init = false;       // an initialization section, written before the segments that follow it
    bool discontinuity = false;
    bool operator==(const TrackPart&) const = default;
};

// One track of the plan, its parts in the order they are written.
struct SegmentedTrack {
    std::vector<TrackPart> parts;
    std::string codecs; // as the manifest gives them, may be empty

    std::size_t SegmentCount() const;
    double Seconds() const;
    // The sum of the byte ranges when every part has one, else -1.
    std::int64_t KnownBytes() const;
};

// Where a live recording reads its playlists again: the media playlists of
// the chosen tracks, each read every target duration.
struct LiveSource {
    std::string videoPlaylist;
    std::string audioPlaylist; // empty when the sound is in the video track
    double targetDuration = 0; // seconds
    double startSeconds = 0;   // what the first reading of each track took
    bool operator==(const LiveSource&) const = default;
};

// The chosen tracks of one manifest entry.
struct SegmentedPlan {
    SegmentedTrack video;
    SegmentedTrack audio; // empty when the sound is in the video track
    // Set for a live stream: the tracks hold the parts to begin with and
    // grow as the playlists are read again.
    std::optional<LiveSource> live;
    bool HasAudio() const { return !audio.parts.empty() || (live && !live->audioPlaylist.empty()); }
};

// One part of a plan in the writing order: its track (0 video, 1 audio) and
// its index in that track.
struct PartPlace {
    int track = 0;
    std::size_t index = 0;
    bool operator==(const PartPlace&) const = default;
};

// The order the parts of two tracks are written in: by media time, a part's
// start being the sum of the durations before it in its track (`videoFrom`
// and `audioFrom` before the first), an init section before a segment that
// starts with it, video before audio at the same time. Both tracks thus
// advance together, and a joiner reading them side by side never waits long
// for one. Each track keeps its own order.
std::vector<PartPlace> InterleaveByMediaTime(const std::vector<TrackPart>& video, const std::vector<TrackPart>& audio,
                                             double videoFrom = 0, double audioFrom = 0);
// The writing order of a whole plan.
std::vector<PartPlace> WritingOrder(const SegmentedPlan& plan);

// The file a plan's tracks are joined into: ".mp4" when its codecs fit MP4
// (or are not named), else ".mkv".
std::string ContainerExtensionFor(const SegmentedPlan& plan);

} // namespace clipvane
