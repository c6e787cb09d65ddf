#include "common/media_url.h"

#include "common/address.h"
#include "common/text.h"
#include "common/video_url.h"

namespace clipvane {

namespace {

// The path of an http or https address, before its query and fragment, or
// nothing when the text is no such address with a host.
bool mediaPath(std::string_view text, std::string& path) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return false;
    }
    if (HasHiddenCharacter(text))
        return false;
    const std::optional<AddressParts> parts = SplitAddress(text);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty() || parts->path.empty())
        return false;
    path = parts->path;
    return true;
}

// The last path segment of an http(s) address when it ends with one of `extensions`.
template <std::size_t N> std::string segmentWith(std::string_view text, const char* const (&extensions)[N]) {
    std::string path;
    if (text.empty() || !mediaPath(text, path))
        return {};
    const std::string_view segment = std::string_view(path).substr(path.rfind('/') + 1);
    for (const char* extension : extensions) {
        const std::string_view ext(extension);
        if (segment.size() >= ext.size() && EqualsNoCase(segment.substr(segment.size() - ext.size()), ext))
            return std::string(segment);
    }
    return {};
}

} // namespace

bool HasHiddenCharacter(std::string_view text) {
    // The UTF-8 forms of the characters: C1 controls (U+0080..U+009F), the
    // no-break spaces (U+00A0, U+202F), the zero-width ones (U+200B..U+200D,
    // U+2060, U+FEFF) and the line and paragraph separators (U+2028, U+2029).
    const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char b = at(i);
        if (b == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0xA0)
            return true;
        if (b == 0xE2 && at(i + 1) == 0x80) {
            const unsigned char c = at(i + 2);
            if ((c >= 0x8B && c <= 0x8D) || c == 0xA8 || c == 0xA9 || c == 0xAF)
                return true;
        }
        if (b == 0xE2 && at(i + 1) == 0x81 && at(i + 2) == 0xA0)
            return true;
        if (b == 0xEF && at(i + 1) == 0xBB && at(i + 2) == 0xBF)
            return true;
    }
    return false;
}

bool IsDirectMediaUrl(std::string_view text) { return !DirectMediaSegment(text).empty(); }

std::string DirectMediaSegment(std::string_view text) { return segmentWith(text, kMediaExtensions); }

bool IsManifestUrl(std::string_view text) { return !ManifestSegment(text).empty(); }

std::string ManifestSegment(std::string_view text) { return segmentWith(text, kManifestExtensions); }

bool IsJobAddress(std::string_view text) {
    return !HasHiddenCharacter(text) && (IsVideoUrl(text) || IsDirectMediaUrl(text) || IsManifestUrl(text));
}

std::string LaunchAddress(std::string_view entry) {
    return IsDirectMediaUrl(entry) || IsManifestUrl(entry) ? std::string(entry) : NormalizeVideoUrl(entry);
}

} // namespace clipvane
