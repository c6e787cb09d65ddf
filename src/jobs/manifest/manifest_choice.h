#pragma once
// Which variant and which sound a quality takes from a manifest. Normal
// takes at most 360 lines, HQ 480, HD 720p 720, HD 1080p 1080, Best
// Available the highest; within the height taken, the highest bandwidth;
// when nothing is low enough, the smallest. Variants without a resolution
// count only when none has one, and are then ranked by bandwidth. Pure, no
// Qt; any thread.

#include "jobs/batch_choices.h"
#include "jobs/manifest/dash_manifest.h"
#include "jobs/manifest/hls_playlist.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace clipvane {

struct VideoCandidate {
    std::int64_t bandwidth = 0;
    int height = 0; // 0: unknown
};

struct AudioCandidate {
    std::int64_t bandwidth = 0;
    bool isDefault = false;
};

// The most lines a quality takes; Best Available has no limit.
int QualityLineLimit(VideoQuality quality);

// The index of the candidate `quality` takes; empty when there is none.
std::optional<std::size_t> ChooseVideo(std::span<const VideoCandidate> candidates, VideoQuality quality);

// The default one, else the one of highest bandwidth (the first of equals).
std::optional<std::size_t> ChooseAudio(std::span<const AudioCandidate> candidates);

// HLS master playlist: the variant a quality takes, and the audio rendition
// that goes with it (the variant's AUDIO group), if any.
struct HlsChoice {
    std::size_t variant = 0;
    std::optional<std::size_t> audio; // into master.audio; empty or one without URI: sound in the variant
};
std::optional<HlsChoice> ChooseHls(const HlsMasterPlaylist& master, VideoQuality quality);

// DASH: the plan of one quality, period after period, each period's video
// and audio picked by the rules above. Empty with `why` set when the MPD has
// no video and no audio.
std::optional<SegmentedPlan> ChooseDash(const DashManifest& manifest, VideoQuality quality, std::string& why);

// The representations of one period in the candidate form, for the choice and for display.
struct DashTracks {
    std::vector<const DashRepresentation*> video, audio;
};
DashTracks DashTracksOf(const DashPeriod& period);

} // namespace clipvane
