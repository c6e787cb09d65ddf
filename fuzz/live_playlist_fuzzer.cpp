// A live playlist followed over several readings: the input is the readings
// one after the other, separated by lines "--". Whatever they say, the
// segments taken come out once each, in rising sequence-number order, each
// init section right before a segment, and nothing is taken after the
// numbers went back or the list ended.
#include "fuzz_check.h"
#include "jobs/manifest/live_playlist.h"

#include <optional>
#include <string>

namespace {

constexpr const char* kBase = "https://live.example/ch/index.m3u8";
constexpr std::string_view kSeparator = "\n--\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    clipvane::LiveTrackFollower follower;
    std::optional<std::int64_t> last;
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find(kSeparator);
        const std::string_view text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + kSeparator.size());
        const clipvane::HlsPlaylist playlist = clipvane::ParseHlsPlaylist(text, kBase);
        if (!playlist.Ok() || playlist.kind != clipvane::HlsPlaylist::Kind::Media)
            continue;
        const auto update = first ? follower.Begin(playlist.media, clipvane::LiveStartSeconds(playlist.media))
                                  : follower.Next(playlist.media);
        first = false;
        FUZZ_CHECK(!update.wentBack || update.parts.empty());
        for (std::size_t i = 0; i < update.parts.size(); ++i) {
            const clipvane::TrackPart& part = update.parts[i];
            if (part.init) {
                FUZZ_CHECK(i + 1 < update.parts.size() && !update.parts[i + 1].init);
                continue;
            }
            FUZZ_CHECK(!last || part.number > *last);
            last = part.number;
        }
        FUZZ_CHECK(follower.LastNumber() == last);
        if (update.wentBack || update.ended)
            break;
    }
    return 0;
}
