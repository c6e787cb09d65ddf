// DASH manifests: any bytes as an MPD. Every part an absolute http(s)
// address inside the limits, a failure always with its reason, and the
// choice of every quality either a plan or a reason. Input: the MPD.
#include "fuzz_check.h"
#include "jobs/manifest/dash_manifest.h"
#include "jobs/manifest/manifest_choice.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const clipvane::DashManifest manifest =
        clipvane::ParseDashManifest(text, "https://cdn.example/dash/show.mpd?sig=1");
    if (!manifest.Ok()) {
        FUZZ_CHECK(!manifest.failureText.empty() && manifest.periods.empty());
        return 0;
    }
    FUZZ_CHECK(!manifest.periods.empty());
    std::size_t parts = 0;
    for (const clipvane::DashPeriod& period : manifest.periods)
        for (const clipvane::DashAdaptationSet& set : period.adaptationSets)
            for (const clipvane::DashRepresentation& r : set.representations) {
                parts += r.track.parts.size();
                for (const clipvane::TrackPart& part : r.track.parts) {
                    FUZZ_CHECK(part.uri.rfind("http://", 0) == 0 || part.uri.rfind("https://", 0) == 0);
                    FUZZ_CHECK(part.range.Whole() || part.range.length > 0);
                }
            }
    FUZZ_CHECK(parts <= clipvane::kMaxManifestParts);
    for (int q = 0; q <= 4; ++q) {
        std::string why;
        const auto plan = clipvane::ChooseDash(manifest, *clipvane::VideoQualityFromNumber(q), why);
        FUZZ_CHECK(plan.has_value() != !why.empty());
    }
    return 0;
}
