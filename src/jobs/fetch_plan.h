#pragma once
// What the transfer step fetches for one entry, decided by the page step (or
// by the address itself, for a direct media address). The transfer step takes
// nothing else: no window field, no page text. A plan is one stream, or a
// manifest (HLS or DASH) whose segments are fetched and joined.
//
// Pure values, no Qt; any thread.

#include <string>
#include <variant>

namespace clipvane {

// How the output file's extension is chosen.
enum class ExtensionRule {
    ByQuality, // a site's stream: ".mp4" for every quality above Normal, else the name's own
    OwnName,   // a media file keeps its own kind whatever the quality
};

// One stream, fetched with one request into one file.
struct SingleStreamPlan {
    std::string address;  // where the stream is
    std::string fileName; // the output's name before the folder and the extension rule
    ExtensionRule extension = ExtensionRule::ByQuality;
    // The site's visitor cookie goes with the request: only a site's own
    // streams ask for it, never a media file from anywhere else.
    bool siteCookie = true;
    // What a page's media is fetched with, so that the request looks like the
    // page's own; empty for the sites' streams and direct media addresses.
    std::string referer{};
    std::string userAgent{};    // empty: the client's own
    std::string cookieHeader{}; // "a=1; b=2", for the stream's host only
};

// A manifest: the quality is chosen inside it, its segments fetched and
// joined into one file. The headers are a page's when the manifest came from
// one (PageDiscovery), else empty.
struct ManifestPlan {
    std::string address;  // the manifest
    std::string fileName; // the output's name without extension (the container's is added)
    std::string referer{};
    std::string userAgent{};
    std::string cookieHeader{};
};

using FetchPlan = std::variant<SingleStreamPlan, ManifestPlan>;

} // namespace clipvane
