/*
 * Picks a video candidate by the most lines a quality allows and an audio candidate by the default
 * flag or by bandwidth, then applies both picks to HLS master playlists and to DASH manifests.
 * ChooseHls turns the variants into candidates and picks a rendition from the chosen variant's
 * audio group. ChooseDash picks video and audio separately in each period and appends their parts,
 * period after period, into one plan. No state is shared between calls.
 */
#include "jobs/manifest/manifest_choice.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace clipvane {

int QualityLineLimit(VideoQuality quality) {
    switch (quality) {
    case VideoQuality::Normal: return 360;
    case VideoQuality::HQ: return 480;
    case VideoQuality::HD720p: return 720;
    case VideoQuality::HD1080p: return 1080;
    case VideoQuality::BestAvailable: break;
    }
    // Best Available falls through to the int maximum, so every known height fits.
    return std::numeric_limits<int>::max();
}

namespace {

// Without any height: the qualities spread over the variants from the
// lowest bandwidth (Normal) to the highest (Best Available).
std::size_t byBandwidth(std::span<const VideoCandidate> candidates, VideoQuality quality) {
    // Indices are sorted by bandwidth, and the stable sort keeps equal bandwidths in list order.
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return candidates[a].bandwidth < candidates[b].bandwidth; });
    const auto steps = static_cast<std::size_t>(NumberOf(VideoQuality::BestAvailable));
    // With n candidates, s the number of Best Available and k the number of the quality, the
    // sorted position is (n-1)*k/s rounded down. Example: n 4, s 4, k 2 gives 3*2/4 = 1, and k
    // equal to s gives the highest bandwidth.
    return order[(order.size() - 1) * static_cast<std::size_t>(NumberOf(quality)) / steps];
}

} // namespace

std::optional<std::size_t> ChooseVideo(std::span<const VideoCandidate> candidates, VideoQuality quality) {
    if (candidates.empty())
        return std::nullopt;
    const bool anyHeight =
        std::any_of(candidates.begin(), candidates.end(), [](const VideoCandidate& c) { return c.height > 0; });
    // Heights are ignored only when none is above 0.
    if (!anyHeight)
        return byBandwidth(candidates, quality);
    const int limit = QualityLineLimit(quality);
    std::optional<std::size_t> best, smallest;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const VideoCandidate& c = candidates[i];
        // Once any candidate has a height, those without one are never chosen.
        if (c.height <= 0)
            continue;
        if (c.height <= limit) {
            const VideoCandidate* b = best ? &candidates[*best] : nullptr;
            // Keeps the tallest candidate within the limit; equal heights go to the higher
            // bandwidth, and a full tie keeps the earlier index.
            if (!b || c.height > b->height || (c.height == b->height && c.bandwidth > b->bandwidth))
                best = i;
        }
        const VideoCandidate* s = smallest ? &candidates[*smallest] : nullptr;
        // Fallback when nothing fits: the lowest height, then the lower bandwidth. Example:
        // heights 540 and 720 under Normal (360) give the 540 one.
        if (!s || c.height < s->height || (c.height == s->height && c.bandwidth < s->bandwidth))
            smallest = i;
    }
    return best ? best : smallest;
}

std::optional<std::size_t> ChooseAudio(std::span<const AudioCandidate> candidates) {
    std::optional<std::size_t> chosen;
    // The first default candidate wins outright.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].isDefault)
            return i;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (!chosen || candidates[i].bandwidth > candidates[*chosen].bandwidth)
            chosen = i;
    return chosen;
}

std::optional<HlsChoice> ChooseHls(const HlsMasterPlaylist& master, VideoQuality quality) {
    std::vector<VideoCandidate> video;
    for (const HlsVariant& v : master.variants)
        video.push_back({v.bandwidth, v.height});
    const auto variant = ChooseVideo(video, quality);
    if (!variant)
        return std::nullopt;
    HlsChoice choice;
    choice.variant = *variant;
    const std::string& group = master.variants[*variant].audioGroup;
    // With no audio group, choice.audio stays empty.
    if (group.empty())
        return choice;
    // Renditions carry no bandwidth: the default one, else the first.
    std::vector<std::size_t> members;
    std::vector<AudioCandidate> audio;
    for (std::size_t i = 0; i < master.audio.size(); ++i) {
        if (master.audio[i].groupId != group)
            continue;
        members.push_back(i);
        // Every rendition has bandwidth 0, so ChooseAudio takes the default one or else the first
        // member.
        audio.push_back({0, master.audio[i].isDefault});
    }
    if (const auto a = ChooseAudio(audio))
        choice.audio = members[*a];
    return choice;
}

DashTracks DashTracksOf(const DashPeriod& period) {
    DashTracks tracks;
    for (const DashAdaptationSet& set : period.adaptationSets)
        for (const DashRepresentation& r : set.representations)
            (set.content == DashContent::Video ? tracks.video : tracks.audio).push_back(&r);
    return tracks;
}

namespace {

void append(SegmentedTrack& into, const DashRepresentation& from) {
    // Codecs come from the first representation appended; later periods do not replace them.
    if (into.codecs.empty())
        into.codecs = from.codecs;
    for (const TrackPart& part : from.track.parts)
        into.parts.push_back(part);
}

} // namespace

std::optional<SegmentedPlan> ChooseDash(const DashManifest& manifest, VideoQuality quality, std::string& why) {
    SegmentedPlan plan;
    for (const DashPeriod& period : manifest.periods) {
        const DashTracks tracks = DashTracksOf(period);
        std::vector<VideoCandidate> video;
        for (const DashRepresentation* r : tracks.video)
            video.push_back({r->bandwidth, r->height});
        std::vector<AudioCandidate> audio;
        for (const DashRepresentation* r : tracks.audio)
            audio.push_back({r->bandwidth, r->isDefault});
        const auto v = ChooseVideo(video, quality);
        const auto a = ChooseAudio(audio);
        // Without video the sound alone is the track that is kept.
        if (v)
            append(plan.video, *tracks.video[*v]);
        if (a)
            append(v ? plan.audio : plan.video, *tracks.audio[*a]);
    }
    // Empty only when no period gave any part.
    if (plan.video.parts.empty()) {
        why = "the manifest lists no segments";
        return std::nullopt;
    }
    return plan;
}

} // namespace clipvane
