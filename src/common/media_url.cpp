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
    const std::optional<AddressParts> parts = SplitAddress(text);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty() || parts->path.empty())
        return false;
    path = parts->path;
    return true;
}

} // namespace

bool IsDirectMediaUrl(std::string_view text) { return !DirectMediaSegment(text).empty(); }

std::string DirectMediaSegment(std::string_view text) {
    std::string path;
    if (text.empty() || !mediaPath(text, path))
        return {};
    const std::string_view segment = std::string_view(path).substr(path.rfind('/') + 1);
    for (const char* extension : kMediaExtensions) {
        const std::string_view ext(extension);
        if (segment.size() >= ext.size() && EqualsNoCase(segment.substr(segment.size() - ext.size()), ext))
            return std::string(segment);
    }
    return {};
}

bool IsJobAddress(std::string_view text) { return IsVideoUrl(text) || IsDirectMediaUrl(text); }

std::string LaunchAddress(std::string_view entry) {
    return IsDirectMediaUrl(entry) ? std::string(entry) : NormalizeVideoUrl(entry);
}

} // namespace clipvane
