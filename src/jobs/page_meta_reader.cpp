/*
 * Scans raw HTML for a page's title, Open Graph and Twitter video tags and JSON-LD scripts,
 * without building a document tree. MetaScan walks the text from one '<' to the next: step reads a
 * tag name, and readAttributes consumes its attributes. Raw-text elements are skipped whole
 * through rawText, so markup inside scripts or styles is not taken for tags. Attribute values and
 * the title go through DecodeHtmlReferences, which turns numeric references and a small set of
 * named ones into UTF-8. One MetaScan holds the position and the result for a single pass, and
 * ReadPageMetadata builds a fresh one per call.
 */
#include "jobs/page_meta_reader.h"

#include "common/text.h"

#include <cstdint>
#include <utility>

namespace clipvane {

namespace {

// The five characters HTML treats as whitespace; vertical tab is not among them.
constexpr std::string_view kHtmlBlanks = " \t\n\r\f";
// Longest numeric reference read ("&#x10FFFF;" has six digits; leading zeros allowed up to this).
constexpr std::size_t kMaxReferenceDigits = 8;

// Bytes allowed in a tag name. rawText also uses this to decide whether a closing tag really ends
// at that point.
bool isNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
           c == '_';
}

bool isBlank(char c) { return kHtmlBlanks.find(c) != std::string_view::npos; }

// Standard UTF-8 encoding. The only caller passes values that numericReference accepted, so the
// code point is at most 0x10FFFF and at most four bytes are written. Example: 0xE9 becomes 0xC3
// 0xA9.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The code point of the numeric reference whose digits are `digits`; 0 when
// it names none that may stand in text (NUL, a surrogate, beyond Unicode).
std::uint32_t numericReference(std::string_view digits, bool hex) {
    // Capping at eight digits also keeps the accumulation below within 32 bits: eight hex digits
    // reach at most 0xFFFFFFFF, and eight decimal ones 99999999.
    if (digits.empty() || digits.size() > kMaxReferenceDigits)
        return 0;
    std::uint32_t code = 0;
    for (char c : digits) {
        const int value = hex ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        // One bad digit refuses the whole reference, such as "12a" read as decimal.
        if (value < 0)
            return 0;
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
    }
    // Values beyond Unicode and surrogates are refused. Code 0 needs no test of its own, because 0
    // already means none, so "&#0;" stays as written.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return code;
}

// One entry of the lookup table: `name` is compared exactly, and case-sensitively, with the text
// between '&' and ';'.
struct NamedReference {
    std::string_view name;
    std::string_view text;
};

// The references a page's title or address commonly holds. A no-break space
// becomes a plain one: it ends up in a file name.
constexpr NamedReference kNamedReferences[] = {
    {"amp", "&"},
    {"lt", "<"},
    {"gt", ">"},
    {"quot", "\""},
    {"apos", "'"},
    {"nbsp", " "},
    {"copy", "\xC2\xA9"},
    {"reg", "\xC2\xAE"},
    {"ndash", "\xE2\x80\x93"},
    {"mdash", "\xE2\x80\x94"},
    {"hellip", "\xE2\x80\xA6"},
};

struct Attribute {
    std::string name; // lower-case
    std::string value;
};

// A start tag as step reads it; attributes keep their document order, duplicates included.
struct Tag {
    std::string name; // lower-case
    std::vector<Attribute> attributes;
    std::size_t end = 0; // position after the closing ">" (or the end of the text)

    // Returns the first attribute with that name, so a repeated attribute keeps its first value.
    // Names are stored lower-case, so `wanted` must be lower-case to match.
    const std::string* attribute(std::string_view wanted) const {
        for (const Attribute& a : attributes) {
            if (a.name == wanted)
                return &a.value;
        }
        return nullptr;
    }
};

// Reads the attributes of a start tag from `pos` (just after its name).
std::size_t readAttributes(std::string_view html, std::size_t pos, std::vector<Attribute>& attributes) {
    const std::size_t n = html.size();
    for (;;) {
        // Slashes are skipped like blanks, so a self-closing "/>" ends the tag the same way ">"
        // does.
        while (pos < n && (isBlank(html[pos]) || html[pos] == '/'))
            ++pos;
        // A tag cut off by the end of the text returns n, which also ends the caller's scan.
        if (pos >= n)
            return n;
        if (html[pos] == '>')
            return pos + 1;
        const std::size_t nameStart = pos;
        while (pos < n && !isBlank(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/')
            ++pos;
        Attribute attribute{LowerAscii(html.substr(nameStart, pos - nameStart)), {}};
        std::size_t look = pos;
        while (look < n && isBlank(html[look]))
            ++look;
        // Blanks may stand around '='. A name with no '=' is kept with an empty value, as in
        // "autoplay".
        if (look < n && html[look] == '=') {
            pos = look + 1;
            while (pos < n && isBlank(html[pos]))
                ++pos;
            if (pos < n && (html[pos] == '"' || html[pos] == '\'')) {
                const char quote = html[pos];
                const std::size_t close = html.find(quote, pos + 1);
                // An unclosed quote makes the rest of the text the value and ends the scan.
                const std::size_t valueEnd = close == std::string_view::npos ? n : close;
                attribute.value = DecodeHtmlReferences(html.substr(pos + 1, valueEnd - pos - 1));
                pos = close == std::string_view::npos ? n : close + 1;
            } else {
                const std::size_t valueStart = pos;
                while (pos < n && !isBlank(html[pos]) && html[pos] != '>')
                    ++pos;
                // An unquoted value ends only at a blank or '>', so "content=x/>" keeps "x/" as
                // the value.
                attribute.value = DecodeHtmlReferences(html.substr(valueStart, pos - valueStart));
            }
        }
        // A name is empty only when the text at this point starts with '='. Its value has already
        // been consumed, so the loop still advances.
        if (!attribute.name.empty())
            attributes.push_back(std::move(attribute));
    }
}

// The raw text of an element (script, style, title...) from `pos` up to its
// end tag; `pos` moves past that end tag.
std::string_view rawText(std::string_view html, std::size_t& pos, std::string_view name) {
    // The search ignores case, so "</TITLE>" ends a title.
    const std::string closing = "</" + std::string(name);
    for (std::size_t at = FindNoCase(html, closing, pos); at != std::string_view::npos;
         at = FindNoCase(html, closing, at + 1)) {
        const std::size_t after = at + closing.size();
        if (after < html.size() && isNameByte(html[after]))
            continue; // "</scripts" is no end tag of a script
        // The text stops before the end tag; anything between the tag name and the next '>', as in
        // "</script >", is skipped.
        const std::string_view text = html.substr(pos, at - pos);
        const std::size_t close = html.find('>', after);
        pos = close == std::string_view::npos ? html.size() : close + 1;
        return text;
    }
    // Without an end tag, the rest of the document is raw text and the scan ends.
    const std::string_view text = html.substr(pos);
    pos = html.size();
    return text;
}

std::string collapseBlanks(std::string_view text) {
    std::string out;
    // pendingBlank is set only once something has been written, which drops leading blanks, and a
    // trailing one is never flushed: "\n  My  clip \t" gives "My clip".
    bool pendingBlank = false;
    for (char c : text) {
        if (isBlank(c)) {
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank)
            out.push_back(' ');
        pendingBlank = false;
        out.push_back(c);
    }
    return out;
}

// A missing type attribute gives false. Blanks and any parameters after ';' are ignored, and the
// comparison ignores case, so " Application/LD+JSON; charset=utf-8" matches.
bool isJsonLdType(const std::string* type) {
    if (!type)
        return false;
    std::string_view value = TrimOnly(*type, kHtmlBlanks);
    value = value.substr(0, value.find(';'));
    return EqualsNoCase(TrimOnly(value, kHtmlBlanks), "application/ld+json");
}

// Reads leading digits only: "720px" gives 720, and "abc" or "" gives 0.
int parseHeight(std::string_view text) {
    text = TrimOnly(text, kHtmlBlanks);
    int value = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        if (++digits > 5)
            return 0; // no picture is that tall
        value = value * 10 + (c - '0');
    }
    return value;
}

// A single forward pass: pos_ only grows, and run moves result_ out, so each object serves one
// run.
class MetaScan {
public:
    explicit MetaScan(std::string_view html) : html_(html) {}

    PageMetadata run() {
        while (pos_ < html_.size()) {
            const std::size_t open = html_.find('<', pos_);
            if (open == std::string_view::npos)
                break;
            // step runs with pos_ just after '<' and leaves it there or further on, so the loop
            // always advances, even for a lone '<'.
            pos_ = open + 1;
            step();
        }
        return std::move(result_);
    }

private:
    void step() {
        // A comment is skipped up to "-->", so tags inside it are not read; an unclosed comment
        // hides the rest of the page.
        if (html_.substr(pos_, 3) == "!--") {
            const std::size_t close = html_.find("-->", pos_ + 3);
            pos_ = close == std::string_view::npos ? html_.size() : close + 3;
            return;
        }
        // Doctypes, processing instructions and end tags carry nothing wanted and are skipped to
        // the next '>'.
        if (pos_ < html_.size() && (html_[pos_] == '!' || html_[pos_] == '?' || html_[pos_] == '/')) {
            const std::size_t close = html_.find('>', pos_);
            pos_ = close == std::string_view::npos ? html_.size() : close + 1;
            return;
        }
        const std::size_t nameStart = pos_;
        while (pos_ < html_.size() && isNameByte(html_[pos_]))
            ++pos_;
        if (pos_ == nameStart)
            return; // a lone "<" in text
        Tag tag;
        tag.name = LowerAscii(html_.substr(nameStart, pos_ - nameStart));
        pos_ = readAttributes(html_, pos_, tag.attributes);
        // Raw-text elements are consumed whole, so a '<' inside them is not taken for a tag; title
        // and script also hand their text on.
        if (tag.name == "meta")
            meta(tag);
        else if (tag.name == "title")
            title(rawText(html_, pos_, "title"));
        else if (tag.name == "script")
            script(tag, rawText(html_, pos_, "script"));
        else if (tag.name == "style" || tag.name == "textarea" || tag.name == "noscript")
            rawText(html_, pos_, tag.name);
    }

    void title(std::string_view text) {
        // Only the first title element counts; a later one is consumed but ignored.
        if (!sawTitle_)
            result_.documentTitle = collapseBlanks(DecodeHtmlReferences(text));
        sawTitle_ = true;
    }

    void script(const Tag& tag, std::string_view text) {
        // The size cap applies to the raw text before anything parses it; a larger block is
        // dropped whole.
        if (isJsonLdType(tag.attribute("type")) && text.size() <= kMaxJsonLdScriptBytes)
            result_.jsonLdScripts.emplace_back(text);
    }

    void meta(const Tag& tag) {
        // A non-empty property attribute wins over name: property="og:title" name="x" reads as
        // og:title.
        const std::string* key = tag.attribute("property");
        if (!key || key->empty())
            key = tag.attribute("name");
        const std::string* content = tag.attribute("content");
        if (!key || !content)
            return;
        // Keys are trimmed and lower-cased, so "OG:Title " matches, while the value keeps its
        // case.
        const std::string property = LowerAscii(TrimOnly(*key, kHtmlBlanks));
        const std::string value(TrimOnly(*content, kHtmlBlanks));
        if (property == "og:title") {
            if (result_.ogTitle.empty())
                result_.ogTitle = collapseBlanks(value);
        } else if (property == "og:video" || property == "og:video:url" || property == "og:video:secure_url" ||
                   property == "twitter:player:stream") {
            // Each video address property appends a new entry, even when it repeats an earlier
            // address, and later type and height tags attach to the newest entry.
            if (!value.empty())
                result_.videos.push_back({value, property, {}, 0});
        } else if (property == "og:video:type" || property == "twitter:player:stream:content_type") {
            // Type and height go to the latest video of the same family and are ignored when none
            // has been announced yet. With og:video A, og:video B, og:video:height 720, only B
            // gets the height.
            if (MetaVideo* video = latest(property.substr(0, 3) == "og:"))
                video->contentType = value;
        } else if (property == "og:video:height" || property == "twitter:player:height") {
            if (MetaVideo* video = latest(property.substr(0, 3) == "og:"))
                video->height = parseHeight(value);
        }
    }

    // The latest announced video of the Open Graph (or else the Twitter) family.
    MetaVideo* latest(bool openGraph) {
        for (auto it = result_.videos.rbegin(); it != result_.videos.rend(); ++it) {
            // Any property not starting with "og:" counts as the Twitter family.
            if ((it->property.substr(0, 3) == "og:") == openGraph)
                return &*it;
        }
        return nullptr;
    }

    std::string_view html_;
    std::size_t pos_ = 0;
    bool sawTitle_ = false;
    PageMetadata result_;
};

} // namespace

std::string DecodeHtmlReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t semicolon = text.find(';', i + 1);
        // The span from '&' to ';' may be at most 11 characters, enough for "&#x" plus eight
        // digits; a farther ';' leaves the '&' as plain text.
        if (semicolon == std::string_view::npos || semicolon - i > kMaxReferenceDigits + 3) {
            out.push_back(text[i++]);
            continue;
        }
        const std::string_view body = text.substr(i + 1, semicolon - i - 1);
        bool decoded = false;
        // A body of just "#" falls through to the named table and fails there.
        if (body.size() > 1 && body[0] == '#') {
            const bool hex = body[1] == 'x' || body[1] == 'X';
            if (const std::uint32_t code = numericReference(body.substr(hex ? 2 : 1), hex)) {
                appendUtf8(out, code);
                decoded = true;
            }
        } else {
            for (const NamedReference& named : kNamedReferences) {
                if (body == named.name) {
                    out += named.text;
                    decoded = true;
                    break;
                }
            }
        }
        if (decoded) {
            // Decoded output is not scanned again, so "&amp;lt;" gives "&lt;".
            i = semicolon + 1;
        } else {
            // Only the '&' is copied on failure and scanning resumes at the next byte, so "a & b;
            // c", whose body " b" names nothing, stays unchanged.
            out.push_back(text[i++]);
        }
    }
    return out;
}

// Each call scans from the start with a fresh MetaScan; no state is kept between calls.
PageMetadata ReadPageMetadata(std::string_view html) { return MetaScan(html).run(); }

} // namespace clipvane
