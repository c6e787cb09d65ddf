#pragma once
// An HLS playlist reader (RFC 8216): fed the bytes of one playlist as they
// arrive and the address the playlist was finally fetched from, it gives a
// master playlist (variants and audio renditions) or a media playlist (the
// parts of one track, with byte ranges, init sections and AES-128 keys).
// Every URI comes out absolute. No I/O, no Qt, throws nothing; one reader
// per playlist, on any one thread.
//
// Hostile input is bounded: past the limits of segment_plan.h the result is
// TooLarge; a value that cannot be trusted (a negative duration, a byte range
// past the limit, a URI with a control character, an attribute list whose
// quote never ends) makes the playlist Malformed when it would change what is
// fetched, and is skipped when it only drops a variant or a rendition.

#include "jobs/manifest/segment_plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipvane {

struct HlsVariant {
    std::int64_t bandwidth = 0; // bits per second
    int width = 0, height = 0;  // 0 when RESOLUTION is missing
    std::string codecs{};
    std::string audioGroup{}; // the AUDIO attribute, empty when none
    std::string uri{};        // the variant's media playlist
};

// An EXT-X-MEDIA rendition of TYPE=AUDIO.
struct HlsRendition {
    std::string groupId{}, name{}, language{};
    std::string uri{}; // empty: the sound is carried in the variant's own segments
    bool isDefault = false, autoselect = false;
};

struct HlsMasterPlaylist {
    std::vector<HlsVariant> variants; // in playlist order; I-frame playlists left out
    std::vector<HlsRendition> audio;
};

struct HlsMediaPlaylist {
    double targetDuration = 0;
    std::int64_t mediaSequence = 0;
    bool endList = false; // false: a live playlist that will grow
    SegmentedTrack track;
};

struct HlsPlaylist {
    enum class Kind { Master, Media };
    Kind kind = Kind::Media;
    ManifestFailure failure = ManifestFailure::None;
    std::string failureText; // why, with the line number where one applies
    HlsMasterPlaylist master;
    HlsMediaPlaylist media;
    bool Ok() const { return failure == ManifestFailure::None; }
};

class HlsPlaylistReaderTestAccess;

class HlsPlaylistReader {
    friend class HlsPlaylistReaderTestAccess;

public:
    // `baseUri`: the playlist's final address, which every URI is resolved against.
    explicit HlsPlaylistReader(std::string baseUri);

    // The next bytes of the playlist, in any pieces.
    void Feed(std::string_view bytes);
    // The end of the playlist: the result. The reader is spent afterwards.
    HlsPlaylist Finish();

private:
    struct PendingRange {
        std::int64_t length = 0;
        std::optional<std::int64_t> offset;
    };

    void line(std::string_view text);
    void tag(std::string_view name, std::string_view value);
    void uriLine(std::string_view text);
    void fail(ManifestFailure kind, const std::string& why);
    bool failed() const { return result_.failure != ManifestFailure::None; }
    std::string resolve(std::string_view reference);

    void streamInf(std::string_view value);
    void media(std::string_view value);
    void extinf(std::string_view value);
    void byteRange(std::string_view value);
    void key(std::string_view value, bool session);
    void map(std::string_view value);
    void segment(std::string uri);
    void addPart(TrackPart part);

    std::string base_;
    std::string partial_; // the line not yet ended
    std::size_t fed_ = 0;
    std::size_t lineNumber_ = 0;
    bool header_ = false;
    bool sawMasterTag_ = false, sawMediaTag_ = false;
    HlsPlaylist result_;

    // Master playlist: the EXT-X-STREAM-INF waiting for its URI line.
    std::optional<HlsVariant> pendingVariant_;
    // Media playlist: what applies to the next segment, and from there on.
    std::optional<double> pendingDuration_;
    std::optional<PendingRange> pendingRange_;
    bool pendingDiscontinuity_ = false;
    PartKey key_;
    bool keyHasIv_ = false;
    std::optional<TrackPart> map_;
    bool mapWritten_ = false;
    std::int64_t nextNumber_ = 0;
    std::string lastRangeUri_; // where the last byte range ended, for a range without offset
    std::int64_t lastRangeEnd_ = -1;
    double seconds_ = 0;
};

// The whole playlist at once.
HlsPlaylist ParseHlsPlaylist(std::string_view text, std::string_view baseUri);

} // namespace clipvane
