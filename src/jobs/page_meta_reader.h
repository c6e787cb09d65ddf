#pragma once
// What an ordinary web page's markup says about the video it plays: the Open
// Graph and Twitter card meta tags, the document title, and the texts of its
// JSON-LD scripts (read by json_ld_reader.h). A forgiving scan of HTML text,
// not a full parser: tags are found in document order outside comments and
// outside the raw text of scripts and styles. Values are returned decoded
// (character references) but otherwise as written; nothing is checked here.
// Pure code over UTF-8 bytes, no I/O, throws nothing but std::bad_alloc.

#include <string>
#include <string_view>
#include <vector>

namespace clipvane {

// Longest JSON-LD script text kept; a longer one is skipped whole.
inline constexpr std::size_t kMaxJsonLdScriptBytes = 1 << 20;

// One media address announced in a meta tag, with what the tags next to it say.
struct MetaVideo {
    std::string address;     // as written in the content attribute, decoded
    std::string property;    // "og:video", "og:video:secure_url", "twitter:player:stream"...
    std::string contentType; // og:video:type / twitter:player:stream:content_type, when given
    int height = 0;          // og:video:height, when given
};

struct PageMetadata {
    std::string ogTitle;       // og:title, trimmed; empty when the page has none
    std::string documentTitle; // the first <title>, trimmed and with runs of blanks made one
    std::vector<MetaVideo> videos;
    std::vector<std::string> jsonLdScripts; // texts of <script type="application/ld+json">
};

// Reads `html` whole.
PageMetadata ReadPageMetadata(std::string_view html);

// `text` with the character references HTML writes in attribute values and
// text decoded: the named ones a title or address commonly holds, and every
// numeric one (&#39; &#x27;). An unknown or broken reference stays as it is.
std::string DecodeHtmlReferences(std::string_view text);

} // namespace clipvane
