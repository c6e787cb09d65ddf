// manifest: an HLS or DASH manifest fetched with the job runner's client
// settings, its variants and renditions, and what each quality takes.
#include "command_registry.h"

#include "jobs/job_client.h"
#include "jobs/manifest/manifest_choice.h"
#include "jobs/manifest/manifest_loader.h"
#include "net/http/http_cli.h"

#include <cstdio>

namespace clipvane::tool {
namespace {

// Names indexed by quality number, so their order has to follow the numbers the loops below walk,
// from 0 up to the number of BestAvailable.
const char* const kQualityNames[] = {"Normal", "HQ", "HD720p", "HD1080p", "BestAvailable"};

void printHlsMaster(const HlsMasterPlaylist& master) {
    for (std::size_t i = 0; i < master.variants.size(); ++i) {
        const HlsVariant& v = master.variants[i];
        std::printf("variant %zu bandwidth=%lld resolution=%dx%d codecs=%s audio=%s %s\n", i,
                    static_cast<long long>(v.bandwidth), v.width, v.height, v.codecs.c_str(), v.audioGroup.c_str(),
                    v.uri.c_str());
    }
    for (std::size_t i = 0; i < master.audio.size(); ++i) {
        const HlsRendition& r = master.audio[i];
        std::printf("audio %zu group=%s name=%s%s %s\n", i, r.groupId.c_str(), r.name.c_str(),
                    r.isDefault ? " default" : "", r.uri.empty() ? "(in the variant)" : r.uri.c_str());
    }
    // Asks ChooseHls once per quality; a quality for which it returns nothing is left out of the
    // listing rather than printed as empty.
    for (int q = 0; q <= NumberOf(VideoQuality::BestAvailable); ++q) {
        const auto choice = ChooseHls(master, *VideoQualityFromNumber(q));
        if (!choice)
            continue;
        std::printf("quality %d %s variant %zu", q, kQualityNames[q], choice->variant);
        // The audio rendition index is optional; when it is absent the line names only the
        // variant.
        if (choice->audio)
            std::printf(" audio %zu", *choice->audio);
        std::printf("\n");
    }
}

void printDash(const DashManifest& dash) {
    for (std::size_t p = 0; p < dash.periods.size(); ++p) {
        // DashTracksOf gives pointers into this period's representations, split into the video and
        // audio lists that the rest of the loop indexes.
        const DashTracks tracks = DashTracksOf(dash.periods[p]);
        std::printf("period %zu id=%s start=%g seconds=%g\n", p, dash.periods[p].id.c_str(), dash.periods[p].start,
                    dash.periods[p].seconds);
        // One loop prints both lists; the label comes from comparing the list's address with the
        // video list's.
        for (const auto* list : {&tracks.video, &tracks.audio})
            for (const DashRepresentation* r : *list)
                std::printf("%s %s bandwidth=%lld resolution=%dx%d codecs=%s parts=%zu%s\n",
                            list == &tracks.video ? "video" : "audio", r->id.c_str(),
                            static_cast<long long>(r->bandwidth), r->width, r->height, r->codecs.c_str(),
                            r->track.parts.size(), r->isDefault ? " main" : "");
        // Candidates are pushed in the order of tracks.video and tracks.audio, so an index
        // returned by ChooseVideo or ChooseAudio maps straight back to the representation in that
        // list.
        std::vector<VideoCandidate> video;
        for (const DashRepresentation* r : tracks.video)
            video.push_back({r->bandwidth, r->height});
        std::vector<AudioCandidate> audio;
        for (const DashRepresentation* r : tracks.audio)
            audio.push_back({r->bandwidth, r->isDefault});
        // Audio is chosen once per period, outside the quality loop, so every quality line of a
        // period shows the same audio; a dash stands for no choice.
        const auto a = ChooseAudio(audio);
        for (int q = 0; q <= NumberOf(VideoQuality::BestAvailable); ++q) {
            const auto v = ChooseVideo(video, *VideoQualityFromNumber(q));
            std::printf("quality %d %s video %s audio %s\n", q, kQualityNames[q],
                        v ? tracks.video[*v]->id.c_str() : "-", a ? tracks.audio[*a]->id.c_str() : "-");
        }
    }
}

int Manifest(const std::vector<std::string>& args) {
    std::optional<VideoQuality> quality;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A trailing --quality with no value falls to the next branch and gives usage.
        if (args[i] == "--quality" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            // Only a single character is accepted, so "3" becomes 3 while "12" is refused at once;
            // an empty result from VideoQualityFromNumber is also usage.
            quality = text.size() == 1 ? VideoQualityFromNumber(text[0] - '0') : std::nullopt;
            if (!quality)
                return kUsage;
        } else if (!args[i].empty() && args[i][0] == '-') {
            // Any other argument starting with a dash is usage; an empty argument goes to rest.
            return kUsage;
        } else {
            rest.push_back(args[i]);
        }
    }
    if (rest.size() != 1)
        return kUsage;
    THttpCli client;
    ApplyJobClientSettings(client);
    // The proxy is chosen for this address and applied after the general client settings.
    ApplyJobProxy(client, rest[0]);
    const LoadedManifest manifest = LoadManifest(client, rest[0]);
    // A non-empty error marks a failed load; the message goes to stdout like the rest of the
    // report, with exit status 1.
    if (!manifest.error.empty()) {
        std::printf("error %s\n", manifest.error.c_str());
        return 1;
    }
    std::printf("address %s\n", manifest.finalUri.c_str());
    if (manifest.type == ManifestType::Dash) {
        std::printf("type dash\n");
        printDash(manifest.dash);
    } else if (manifest.hls.kind == HlsPlaylist::Kind::Master) {
        std::printf("type hls-master\n");
        printHlsMaster(manifest.hls.master);
    } else {
        const HlsMediaPlaylist& media = manifest.hls.media;
        std::printf("type hls-media\nsegments %zu seconds %g %s\n", media.track.SegmentCount(), media.track.Seconds(),
                    media.endList ? "vod" : "live");
    }
    // Planning runs only when --quality was given, and reuses the same configured client.
    if (quality) {
        const PlannedManifest planned = PlanManifest(client, manifest, *quality);
        if (!planned.plan) {
            std::printf("error %s\n", planned.error.c_str());
            return 1;
        }
        std::printf("plan %s\nvideo parts=%zu seconds=%g bytes=%lld\naudio parts=%zu seconds=%g bytes=%lld\n",
                    planned.description.c_str(), planned.plan->video.parts.size(), planned.plan->video.Seconds(),
                    static_cast<long long>(planned.plan->video.KnownBytes()), planned.plan->audio.parts.size(),
                    planned.plan->audio.Seconds(), static_cast<long long>(planned.plan->audio.KnownBytes()));
    }
    std::fflush(stdout);
    return 0;
}

// The static object registers the command during static initialization, before main looks it up by
// name.
const Registration manifest("manifest", "[--quality 0-4] ADDRESS", Manifest);

} // namespace
} // namespace clipvane::tool
