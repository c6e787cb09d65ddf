#pragma once
// The videos a page describes in its JSON-LD (schema.org): every VideoObject
// in one script's text, at the top, in a list, inside "@graph" or nested in
// another object (a WebPage's "video", say). Pure code over UTF-8 bytes (the
// JSON is read with QtCore's reader), no I/O; text that is no JSON yields
// nothing. Any thread.

#include <string>
#include <string_view>
#include <vector>

namespace clipvane {

// Deepest nesting of objects and lists searched for videos.
inline constexpr int kMaxJsonLdDepth = 16;

struct JsonLdVideo {
    std::string contentUrl;     // as written (may be relative); empty when the object names none
    std::string name;           // the video's name, as written
    std::string encodingFormat; // "video/mp4", "application/x-mpegURL"... when given
    int height = 0;             // the height in pixels, when given
};

// The VideoObjects of one JSON-LD text, in document order.
std::vector<JsonLdVideo> ReadJsonLd(std::string_view json);

} // namespace clipvane
