/*
 * Fetches manifest text with a blocking Get into bounded memory and decides between HLS and DASH
 * mainly from the text. It then parses the text and turns the result into the SegmentedPlan for
 * one quality. For an HLS master, it picks the variant and audio rendition, fetches their media
 * playlists, and either takes their finished tracks or builds a live plan whose followers mark
 * where reading starts. DASH goes straight to ChooseDash. Failures are carried as text in each
 * result struct, not thrown.
 */
#include "jobs/manifest/manifest_loader.h"

#include "common/media_url.h"
#include "common/text.h"
#include "jobs/manifest/limited_stream.h"
#include "jobs/manifest/live_playlist.h"
#include "jobs/manifest/manifest_choice.h"
#include "net/http/http_cli.h"

namespace clipvane {

ManifestType ManifestTypeOf(std::string_view address) {
    const std::string segment = ManifestSegment(address);
    if (segment.empty())
        return ManifestType::None;
    // Only the last five characters are compared, ignoring case; any other manifest segment counts
    // as DASH. Example: a path ending in ".M3U8" is HLS.
    return segment.size() >= 5 && EqualsNoCase(segment.substr(segment.size() - 5), ".m3u8") ? ManifestType::Hls
                                                                                            : ManifestType::Dash;
}

FetchedText FetchText(THttpCli& client, const std::string& url) {
    FetchedText out;
    LimitedMemoryStream stream(kMaxManifestBytes);
    client.URL = url;
    client.ReceiveStream = &stream;
    try {
        client.Get();
    } catch (const EHttpException& e) {
        out.error = e.what();
    }
    client.ReceiveStream = nullptr;
    // An overflow is reported ahead of the status, and the status ahead of a short body.
    if (stream.Overflowed())
        out.error = "the manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes";
    else if (out.error.empty() && (client.StatusCode() < 200 || client.StatusCode() > 299))
        out.error = std::to_string(client.StatusCode()) + " " + client.ReasonPhrase();
    else if (out.error.empty() && client.ContentLength() >= 0 && client.ReceivedCount() < client.ContentLength())
        out.error = THttpCli::kTextClosedInBody;
    if (!out.error.empty())
        return out;
    // The body is moved out only when there is no error.
    out.body = std::move(stream.Bytes());
    // Location is the address the text finally came from once the client
    // followed a relocation; without one it is the address asked for.
    out.finalUri = client.LocationChangeCurCount > 0 ? client.Location() : url;
    return out;
}

LoadedManifest LoadManifest(THttpCli& client, const std::string& url) {
    LoadedManifest out;
    FetchedText fetched = FetchText(client, url);
    if (!fetched.error.empty()) {
        out.error = fetched.error;
        return out;
    }
    out.finalUri = fetched.finalUri;
    std::string_view head(fetched.body);
    // Only the first 4096 bytes are examined, after a UTF-8 byte-order mark is dropped and
    // surrounding whitespace is trimmed.
    head = head.substr(0, 4096);
    if (head.substr(0, 3) == "\xEF\xBB\xBF")
        head.remove_prefix(3);
    head = TrimOnly(head, " \t\r\n");
    if (head.substr(0, 7) == "#EXTM3U")
        out.type = ManifestType::Hls;
    else if (head.find("<MPD") != std::string_view::npos || head.find(":MPD") != std::string_view::npos)
        out.type = ManifestType::Dash;
    else
        out.type = ManifestTypeOf(url);
    // A None type from the address also goes to the DASH parser.
    if (out.type == ManifestType::Hls) {
        // The final address is the base for relative references in the text.
        out.hls = ParseHlsPlaylist(fetched.body, out.finalUri);
        out.error = out.hls.failureText;
    } else {
        out.dash = ParseDashManifest(fetched.body, out.finalUri);
        out.error = out.dash.failureText;
    }
    return out;
}

namespace {

// A media playlist named by a master, read and checked for what the fetcher needs.
std::optional<HlsMediaPlaylist> mediaPlaylist(THttpCli& client, const std::string& uri, std::string& error) {
    const FetchedText fetched = FetchText(client, uri);
    if (!fetched.error.empty()) {
        error = uri + ": " + fetched.error;
        return std::nullopt;
    }
    HlsPlaylist playlist = ParseHlsPlaylist(fetched.body, fetched.finalUri);
    if (!playlist.Ok()) {
        // A Protected failure keeps its text without the playlist address in front.
        error =
            playlist.failure == ManifestFailure::Protected ? playlist.failureText : uri + ": " + playlist.failureText;
        return std::nullopt;
    }
    if (playlist.kind != HlsPlaylist::Kind::Media) {
        error = uri + ": a master playlist where a media playlist belongs";
        return std::nullopt;
    }
    // A live playlist may list nothing yet: its segments come with the next readings.
    if (playlist.media.endList && playlist.media.track.SegmentCount() == 0) {
        error = uri + ": the playlist lists no segments";
        return std::nullopt;
    }
    return std::move(playlist.media);
}

// A live stream starts from the newest segments of its video playlist; the
// sound starts as far back as the picture did, so that both keep in step.
void planLive(SegmentedPlan& plan, const HlsMediaPlaylist& video, const std::string& videoUri,
              const HlsMediaPlaylist* audio, const std::string& audioUri) {
    LiveSource live;
    live.videoPlaylist = videoUri;
    live.targetDuration = video.targetDuration;
    live.startSeconds = LiveStartSeconds(video);
    LiveTrackFollower videoFollower;
    // The video follower begins at live.startSeconds, and its parts become the plan's starting
    // video.
    plan.video.parts = videoFollower.Begin(video, live.startSeconds).parts;
    if (audio) {
        const double taken = plan.video.Seconds();
        LiveTrackFollower audioFollower;
        // The audio begins as far back as the video parts span; for example, 18 s of video gives
        // 18. When the video took 0 s, the audio uses live.startSeconds too.
        plan.audio.parts = audioFollower.Begin(*audio, taken > 0 ? taken : live.startSeconds).parts;
        live.audioPlaylist = audioUri;
    }
    plan.live = std::move(live);
}

PlannedManifest planHls(THttpCli& client, const LoadedManifest& manifest, VideoQuality quality) {
    PlannedManifest out;
    const HlsPlaylist& hls = manifest.hls;
    SegmentedPlan plan;
    if (hls.kind == HlsPlaylist::Kind::Media) {
        // A media playlist without ENDLIST is planned as live, even with no segments yet, and gets
        // no codecs.
        if (!hls.media.endList) {
            planLive(plan, hls.media, manifest.finalUri, nullptr, {});
            out.description = "one live media playlist";
            out.plan = std::move(plan);
            return out;
        }
        if (hls.media.track.SegmentCount() == 0) {
            out.error = "the playlist lists no segments";
            return out;
        }
        plan.video = hls.media.track;
        out.description = "one media playlist";
        out.plan = std::move(plan);
        return out;
    }
    const auto choice = ChooseHls(hls.master, quality);
    if (!choice) {
        out.error = "the master playlist names no usable variant";
        return out;
    }
    const HlsVariant& variant = hls.master.variants[choice->variant];
    // On failure mediaPlaylist has already written out.error, so returning out is enough.
    auto video = mediaPlaylist(client, variant.uri, out.error);
    if (!video)
        return out;
    out.description = std::to_string(variant.width) + "x" + std::to_string(variant.height) + " " +
                      std::to_string(variant.bandwidth) + " bit/s";
    std::optional<HlsMediaPlaylist> audio;
    std::string audioUri;
    // A rendition without a URI carries its sound in the variant, so no audio playlist is read.
    if (choice->audio && !hls.master.audio[*choice->audio].uri.empty()) {
        const HlsRendition& rendition = hls.master.audio[*choice->audio];
        audioUri = rendition.uri;
        audio = mediaPlaylist(client, audioUri, out.error);
        if (!audio)
            return out;
        out.description += ", audio " + rendition.name;
    }
    // Only the video playlist's ENDLIST decides whether the plan is live; the live plan keeps the
    // variant's address as given.
    if (!video->endList) {
        planLive(plan, *video, variant.uri, audio ? &*audio : nullptr, audioUri);
        out.description += ", live";
    } else {
        plan.video = std::move(video->track);
        if (audio) {
            // An audio playlist with no segments is refused only in the finished case.
            if (audio->track.SegmentCount() == 0) {
                out.error = audioUri + ": the playlist lists no segments";
                return out;
            }
            plan.audio = std::move(audio->track);
        }
    }
    // Codecs come from the variant's attributes, for both live and finished plans.
    plan.video.codecs = variant.codecs;
    out.plan = std::move(plan);
    return out;
}

} // namespace

PlannedManifest PlanManifest(THttpCli& client, const LoadedManifest& manifest, VideoQuality quality) {
    if (!manifest.error.empty())
        return {std::nullopt, {}, manifest.error};
    if (manifest.type == ManifestType::Hls)
        return planHls(client, manifest, quality);
    PlannedManifest out;
    // DASH needs no further fetch, so the client is not used on this path.
    out.plan = ChooseDash(manifest.dash, quality, out.error);
    if (out.plan)
        out.description = std::to_string(out.plan->video.parts.size()) + " video parts, " +
                          std::to_string(out.plan->audio.parts.size()) + " audio parts";
    return out;
}

} // namespace clipvane
