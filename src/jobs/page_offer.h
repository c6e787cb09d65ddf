#pragma once
// What one page's document offers, gathered from its markup: the media its
// meta tags and JSON-LD announce, resolved against the page's address, and
// the titles it gives. The elements and requests that only a browser sees
// are added by the discovery (jobs/page_discovery.h). Pure code (QtCore),
// any thread.

#include "jobs/media_choice.h"

#include <string>
#include <string_view>
#include <vector>

namespace clipvane {

struct PageOffer {
    std::vector<MediaCandidate> candidates; // in the order found; untrusted until ChooseMedia
    std::string ogTitle;
    std::string jsonLdName; // the first VideoObject's name
    std::string documentTitle;

    // og:title, else the first VideoObject's name, else the document's title.
    std::string Title() const;
};

// Adds what the markup `html` of the page at `pageAddress` announces: the
// meta tags' videos, then the JSON-LD VideoObjects; sets the titles that are
// still empty. Each candidate names `pageAddress` as its referer.
void ReadDocumentOffer(std::string_view html, std::string_view pageAddress, PageOffer& offer);

} // namespace clipvane
