// HLS playlists: any bytes as a playlist, fed whole and in pieces of a size
// the input chooses; both must give the same result, every part an absolute
// http(s) address inside the limits, and the choice must pick an existing
// variant for every quality. Input: PIECE_SIZE PLAYLIST... (one byte, 0:
// all at once).
#include "fuzz_check.h"
#include "jobs/manifest/hls_playlist.h"
#include "jobs/manifest/manifest_choice.h"

#include <string>

namespace {

constexpr const char* kBase = "https://cdn.example/path/to/main.m3u8?token=1";

void checkTrack(const clipvane::SegmentedTrack& track) {
    FUZZ_CHECK(track.parts.size() <= clipvane::kMaxTrackParts);
    for (const clipvane::TrackPart& part : track.parts) {
        FUZZ_CHECK(part.uri.rfind("http://", 0) == 0 || part.uri.rfind("https://", 0) == 0);
        FUZZ_CHECK(part.seconds >= 0 && part.seconds <= clipvane::kMaxSegmentSeconds);
        FUZZ_CHECK(part.range.Whole() || (part.range.offset >= 0 && part.range.length >= 0 &&
                                          part.range.offset + part.range.length <= clipvane::kMaxByteRangeValue));
        FUZZ_CHECK(part.key.method == clipvane::KeyMethod::None || !part.key.keyUri.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader input(data, size);
    const std::size_t piece = input.Byte();
    const std::string_view text = input.Rest();

    const clipvane::HlsPlaylist whole = clipvane::ParseHlsPlaylist(text, kBase);
    clipvane::HlsPlaylistReader reader{kBase};
    for (std::size_t at = 0; at < text.size(); at += piece ? piece : text.size())
        reader.Feed(text.substr(at, piece ? piece : text.size()));
    const clipvane::HlsPlaylist pieces = reader.Finish();

    FUZZ_CHECK(whole.failure == pieces.failure);
    FUZZ_CHECK(whole.failureText == pieces.failureText);
    FUZZ_CHECK(whole.media.track.parts == pieces.media.track.parts);
    FUZZ_CHECK(whole.master.variants.size() == pieces.master.variants.size());
    if (!whole.Ok()) {
        FUZZ_CHECK(!whole.failureText.empty());
        FUZZ_CHECK(whole.media.track.parts.empty() && whole.master.variants.empty());
        return 0;
    }
    checkTrack(whole.media.track);
    FUZZ_CHECK(whole.master.variants.size() <= clipvane::kMaxManifestVariants);
    if (whole.kind == clipvane::HlsPlaylist::Kind::Master) {
        FUZZ_CHECK(!whole.master.variants.empty());
        for (int q = 0; q <= 4; ++q) {
            const auto choice = clipvane::ChooseHls(whole.master, *clipvane::VideoQualityFromNumber(q));
            FUZZ_CHECK(choice && choice->variant < whole.master.variants.size());
            FUZZ_CHECK(!choice->audio || *choice->audio < whole.master.audio.size());
        }
    }
    return 0;
}
