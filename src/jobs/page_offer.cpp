/*
 * Turns one page's markup into media candidates and titles. ReadPageMetadata pulls out the
 * meta-tag videos and the JSON-LD script texts, and ReadJsonLd turns each script into video
 * objects. Every address is resolved against the page's address before it is appended, meta videos
 * first. The titles only fill fields that are still empty, so a later call for another document of
 * the same page keeps the first values found.
 */
#include "jobs/page_offer.h"

#include "jobs/json_ld_reader.h"
#include "jobs/page_meta_reader.h"

namespace clipvane {

std::string PageOffer::Title() const { return PageTitle(ogTitle.empty() ? jsonLdName : ogTitle, documentTitle); }

void ReadDocumentOffer(std::string_view html, std::string_view pageAddress, PageOffer& offer) {
    const PageMetadata meta = ReadPageMetadata(html);
    // Copied once and given to every candidate added by this call, from both sources.
    const std::string referer(pageAddress);
    for (const MetaVideo& video : meta.videos) {
        offer.candidates.push_back({.address = ResolvePageAddress(pageAddress, video.address),
                                    .origin = MediaOrigin::Meta,
                                    .height = video.height,
                                    .contentType = video.contentType,
                                    .referer = referer});
    }
    for (const std::string& script : meta.jsonLdScripts) {
        for (const JsonLdVideo& video : ReadJsonLd(script)) {
            // The name comes from the first video object of any script, even one without a
            // contentUrl, so a name can be set by an entry that adds no candidate.
            if (offer.jsonLdName.empty())
                offer.jsonLdName = video.name;
            if (video.contentUrl.empty())
                continue;
            offer.candidates.push_back({.address = ResolvePageAddress(pageAddress, video.contentUrl),
                                        .origin = MediaOrigin::JsonLd,
                                        .height = video.height,
                                        .contentType = video.encodingFormat,
                                        .referer = referer});
        }
    }
    if (offer.ogTitle.empty())
        offer.ogTitle = meta.ogTitle;
    if (offer.documentTitle.empty())
        offer.documentTitle = meta.documentTitle;
}

} // namespace clipvane
