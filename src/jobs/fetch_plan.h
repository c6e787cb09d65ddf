#pragma once
// What the transfer step fetches for one entry, decided by the page step (or
// by the address itself, for a direct media address). The transfer step takes
// nothing else: no window field, no page text. Today a plan is one stream;
// other kinds of plan join the variant as alternatives of their own.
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
};

using FetchPlan = std::variant<SingleStreamPlan>;

} // namespace clipvane
