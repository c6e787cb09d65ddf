/*
 * Prints a failure as a single line naming its kind. A master playlist prints as its variant and
 * audio lines, and a media playlist as a header line followed by its track. A DASH manifest prints
 * as nested period, adaptation set and representation lines, each representation followed by its
 * track. Tracks of both formats go through DescribeTrack, so their parts read alike whichever
 * reader made them.
 */
#pragma once
// Renders what the manifest readers give as plain lines, so a table row can
// state a whole result in one text and a failing row shows what differs.

#include "jobs/manifest/dash_manifest.h"
#include "jobs/manifest/hls_playlist.h"

#include <cstdio>
#include <string>

namespace clipvane::test {

inline std::string DescribeFailure(ManifestFailure kind) {
    switch (kind) {
    case ManifestFailure::None: return "none";
    case ManifestFailure::Malformed: return "malformed";
    case ManifestFailure::TooLarge: return "too-large";
    case ManifestFailure::Protected: return "protected";
    case ManifestFailure::Live: return "live";
    case ManifestFailure::Unsupported: return "unsupported";
    }
    // Reached only for a value outside the listed enumerators, which the switch does not cover.
    return "?";
}

// Writes two lowercase hex digits per byte, 32 for a 16-byte IV; two holds the digits plus the
// terminator snprintf writes.
inline std::string Hex(const std::array<std::uint8_t, 16>& bytes) {
    std::string out;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// "init URI[ O+L][ aes KEY IV]" or "N URI SECONDS[ O+L][ aes KEY IV][ disc]", one per line.
inline std::string DescribeTrack(const SegmentedTrack& track) {
    std::string out;
    for (const TrackPart& p : track.parts) {
        char seconds[32];
        // %g prints 2.0 as 2 and 0.5 as 0.5, so whole seconds carry no trailing zeros.
        std::snprintf(seconds, sizeof seconds, "%g", p.seconds);
        out += p.init ? "init " + p.uri : std::to_string(p.number) + " " + p.uri + " " + seconds;
        // A part with a byte range gets offset+length, for example 100+50 for 50 bytes starting at
        // offset 100.
        if (!p.range.Whole())
            out += " " + std::to_string(p.range.offset) + "+" + std::to_string(p.range.length);
        if (p.key.method == KeyMethod::Aes128)
            out += " aes " + p.key.keyUri + " " + Hex(p.key.iv);
        if (p.discontinuity)
            out += " disc";
        out += "\n";
    }
    return out;
}

inline std::string DescribeHls(const HlsPlaylist& playlist) {
    if (!playlist.Ok())
        return "failure " + DescribeFailure(playlist.failure) + "\n";
    if (playlist.kind == HlsPlaylist::Kind::Master) {
        std::string out;
        for (const HlsVariant& v : playlist.master.variants)
            out += "variant " + std::to_string(v.bandwidth) + " " + std::to_string(v.width) + "x" +
                   std::to_string(v.height) + " [" + v.codecs + "] audio=" + v.audioGroup + " " + v.uri + "\n";
        for (const HlsRendition& r : playlist.master.audio)
            out += "audio " + r.groupId + " " + r.name + (r.isDefault ? " default " : " ") +
                   (r.uri.empty() ? std::string("-") : r.uri) + "\n";
        return out;
    }
    std::string out = "media seq=" + std::to_string(playlist.media.mediaSequence) +
                      (playlist.media.endList ? " end" : " live") + "\n";
    return out + DescribeTrack(playlist.media.track);
}

} // namespace clipvane::test

namespace clipvane::test {

inline std::string DescribeDash(const DashManifest& manifest) {
    if (!manifest.Ok())
        return "failure " + DescribeFailure(manifest.failure) + "\n";
    std::string out;
    char numbers[64];
    for (const DashPeriod& p : manifest.periods) {
        std::snprintf(numbers, sizeof numbers, "%g %g", p.start, p.seconds);
        out += "period " + p.id + " " + numbers + "\n";
        for (const DashAdaptationSet& s : p.adaptationSets) {
            // Any content other than Video prints as audio, and a default representation is marked
            // main.
            out += s.content == DashContent::Video ? "video" : "audio";
            out += s.language.empty() ? "\n" : " " + s.language + "\n";
            for (const DashRepresentation& r : s.representations) {
                out += "rep " + r.id + " " + std::to_string(r.bandwidth) + " " + std::to_string(r.width) + "x" +
                       std::to_string(r.height) + " [" + r.codecs + "]" + (r.isDefault ? " main" : "") + "\n";
                out += DescribeTrack(r.track);
            }
        }
    }
    return out;
}

} // namespace clipvane::test
