#include "common/media_url.h"

#include "common/text.h"
#include "common/video_url.h"

namespace clipvane {

namespace {

// The path of an http or https address, before its query and fragment, or
// nothing when the text is no such address with a host.
bool mediaPath(std::string_view text, std::string_view& path) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return false;
    }
    std::size_t start;
    if (StartsWithNoCase(text, "http://"))
        start = 7;
    else if (StartsWithNoCase(text, "https://"))
        start = 8;
    else
        return false;
    std::string_view rest = text.substr(start);
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view host = rest.substr(0, authorityEnd);
    const std::size_t at = host.rfind('@');
    if (at != std::string_view::npos)
        host.remove_prefix(at + 1);
    if (!host.empty())
        host = host.substr(0, host.front() == '[' ? host.find(']') + 1 : host.find(':'));
    if (host.empty() || authorityEnd == std::string_view::npos || rest[authorityEnd] != '/')
        return false;
    path = rest.substr(authorityEnd);
    path = path.substr(0, path.find_first_of("?#"));
    return true;
}

// The last path segment of an http(s) address when it ends with one of `extensions`.
template <std::size_t N> std::string segmentWith(std::string_view text, const char* const (&extensions)[N]) {
    std::string_view path;
    if (text.empty() || !mediaPath(text, path))
        return {};
    const std::string_view segment = path.substr(path.rfind('/') + 1);
    for (const char* extension : extensions) {
        const std::string_view ext(extension);
        if (segment.size() >= ext.size() && EqualsNoCase(segment.substr(segment.size() - ext.size()), ext))
            return std::string(segment);
    }
    return {};
}

} // namespace

bool IsDirectMediaUrl(std::string_view text) { return !DirectMediaSegment(text).empty(); }

std::string DirectMediaSegment(std::string_view text) { return segmentWith(text, kMediaExtensions); }

bool IsManifestUrl(std::string_view text) { return !ManifestSegment(text).empty(); }

std::string ManifestSegment(std::string_view text) { return segmentWith(text, kManifestExtensions); }

bool IsJobAddress(std::string_view text) { return IsVideoUrl(text) || IsDirectMediaUrl(text) || IsManifestUrl(text); }

std::string LaunchAddress(std::string_view entry) {
    return IsDirectMediaUrl(entry) || IsManifestUrl(entry) ? std::string(entry) : NormalizeVideoUrl(entry);
}

} // namespace clipvane
