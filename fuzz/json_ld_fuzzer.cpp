// One JSON-LD script's text: every VideoObject found, and the choice among
// their addresses once resolved against a page. Input: the script's text.
#include "fuzz_check.h"
#include "jobs/json_ld_reader.h"
#include "jobs/media_choice.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<clipvane::MediaCandidate> candidates;
    for (const clipvane::JsonLdVideo& video : clipvane::ReadJsonLd(text)) {
        FUZZ_CHECK(video.height >= 0);
        candidates.push_back({.address = clipvane::ResolvePageAddress("http://site.example/p", video.contentUrl),
                              .origin = clipvane::MediaOrigin::JsonLd,
                              .height = video.height});
    }
    for (auto quality : {clipvane::VideoQuality::Normal, clipvane::VideoQuality::BestAvailable}) {
        const auto chosen = clipvane::ChooseMedia(candidates, quality);
        if (chosen)
            FUZZ_CHECK(clipvane::IsWebAddress(chosen->address));
    }
    return 0;
}
