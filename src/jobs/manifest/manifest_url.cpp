#include "jobs/manifest/manifest_url.h"

#include "common/address.h"

namespace clipvane {

namespace {

// Longer references are refused rather than copied around.
constexpr std::size_t kMaxUriBytes = 64u << 10;

bool cleanText(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

// An absolute http or https address with a host.
bool webAddress(std::string_view text) {
    const std::optional<AddressParts> parts = SplitAddress(text);
    return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

} // namespace

std::string ResolveManifestUri(std::string_view base, std::string_view reference) {
    if (!cleanText(base) || !cleanText(reference) || reference.size() > kMaxUriBytes || base.size() > kMaxUriBytes)
        return {};
    if (!webAddress(base))
        return {};
    UriReference target = SplitReference(ResolveReference(base, reference));
    // The fragment never goes to a server: it is left off.
    target.fragment.reset();
    std::string result = ComposeReference(target);
    if (!webAddress(result))
        return {};
    return result;
}

} // namespace clipvane
