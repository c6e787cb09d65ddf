#pragma once
// Fetching a manifest and turning it into the plan of one quality: the
// manifest itself, and for an HLS master playlist the chosen variant's media
// playlist and its audio rendition's. Blocking: each fetch is a Get of the
// given client (which pumps the thread's events meanwhile), so it runs on
// the client's thread, like the job runner's own transfers.

#include "jobs/batch_choices.h"
#include "jobs/manifest/dash_manifest.h"
#include "jobs/manifest/hls_playlist.h"
#include "jobs/manifest/segment_plan.h"

#include <optional>
#include <string>
#include <string_view>

namespace clipvane {

class THttpCli;

// Whether an address names a manifest: an http or https address whose path,
// before any "?" or "#", ends in ".m3u8" or ".mpd" (any letter case).
enum class ManifestType { None, Hls, Dash };
ManifestType ManifestTypeOf(std::string_view address);

struct FetchedText {
    std::string body;
    std::string finalUri; // where the text was found, after relocations
    std::string error;    // empty on success
};

// One Get of `url` into memory, at most kMaxManifestBytes. The client's
// settings (proxy, cookie, referer) are the caller's.
FetchedText FetchText(THttpCli& client, const std::string& url);

struct LoadedManifest {
    ManifestType type = ManifestType::None;
    std::string finalUri;
    HlsPlaylist hls;
    DashManifest dash;
    std::string error; // empty when the manifest was read
};

// Fetches and reads the manifest at `url`; the kind comes from the text
// ("#EXTM3U", or an MPD), the address only breaks a tie.
LoadedManifest LoadManifest(THttpCli& client, const std::string& url);

struct PlannedManifest {
    std::optional<SegmentedPlan> plan;
    std::string description; // what was taken: "1280x720 2500000 bit/s, audio en"
    std::string error;
};

// The plan `quality` takes from a loaded manifest, fetching the media
// playlists an HLS master names. A live HLS playlist gives a live plan that
// starts from its newest segments.
PlannedManifest PlanManifest(THttpCli& client, const LoadedManifest& manifest, VideoQuality quality);

} // namespace clipvane
