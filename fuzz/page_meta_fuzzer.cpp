// An ordinary page's markup: meta tags, titles and JSON-LD scripts, then the
// choice among what they announce for any quality. Input: QUALITY HTML...
// (one byte for the quality, the rest is the page).
#include "fuzz_check.h"
#include "jobs/file_naming.h"
#include "jobs/page_offer.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipvane::fuzz::InputReader input(data, size);
    const auto quality = *clipvane::VideoQualityFromNumber(input.Byte() % 5);
    clipvane::PageOffer offer;
    clipvane::ReadDocumentOffer(input.Rest(), "http://site.example/watch/page.html", offer);
    for (const clipvane::MediaCandidate& candidate : offer.candidates)
        FUZZ_CHECK(candidate.origin == clipvane::MediaOrigin::Meta ||
                   candidate.origin == clipvane::MediaOrigin::JsonLd);
    const auto chosen = clipvane::ChooseMedia(offer.candidates, quality);
    if (!chosen)
        return 0;
    // A page can only ever lead to the web, and only to a file inside the folder.
    FUZZ_CHECK(clipvane::IsWebAddress(chosen->address));
    const std::string name = clipvane::PageMediaFileName(offer.Title(), *chosen);
    FUZZ_CHECK(!name.empty() && name.size() <= clipvane::kMaxFileNameBytes);
    FUZZ_CHECK(name.front() != '.' && name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
    return 0;
}
