#include "common/video_url.h"

#include "common/site_constants.h"
#include "common/text.h"

#include <charconv>
#include <climits>
#include <string>

namespace clipvane {

namespace {

constexpr std::string_view kListSeparator = "%2C";

std::string canonicalPrefix() { return std::string(PrimarySiteHome) + "/watch?v="; }

// Reads a whole text as a decimal integer; anything else (blank, trailing
// letters, out of range) counts as -1, like a failed conversion with a default.
long long indexValue(std::string_view text) {
    if (text.empty())
        return -1;
    std::size_t start = 0;
    if (text[0] == '+')
        start = 1; // from_chars takes a minus sign but not a plus
    long long value = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    if (first == last)
        return -1;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last)
        return -1;
    if (value > INT_MAX || value < INT_MIN)
        return -1;
    return value;
}

// The first id of a list: what follows "video_ids=" up to an exact "%2C".
// Parameters after the list are not cut off here; that is how lists without
// an index have always been read.
std::string firstListId(std::string_view address) {
    const std::size_t ids = FindNoCase(address, "video_ids=");
    if (ids == std::string_view::npos)
        return {};
    std::string_view rest = address.substr(ids + std::string_view("video_ids=").size());
    const std::size_t comma = rest.find(kListSeparator);
    return std::string(comma == std::string_view::npos ? rest : rest.substr(0, comma));
}

std::string indexedListId(std::string_view address, long long n) {
    std::string_view rest = address;
    for (long long i = 0; i < n; ++i) {
        const std::size_t comma = FindNoCase(rest, kListSeparator);
        if (comma == std::string_view::npos)
            break; // past the end of the list: the last id stays selected
        rest = rest.substr(comma + kListSeparator.size());
    }
    std::size_t end = FindNoCase(rest, kListSeparator);
    if (end == std::string_view::npos)
        end = rest.find('&');
    return std::string(end == std::string_view::npos ? rest : rest.substr(0, end));
}

std::string listAddressId(std::string_view address) {
    const std::size_t index = FindNoCase(address, "index=");
    if (index != std::string_view::npos) {
        std::string_view text = address.substr(index + std::string_view("index=").size());
        const std::size_t amp = text.find('&');
        if (amp != std::string_view::npos)
            text = text.substr(0, amp);
        const long long n = indexValue(text);
        if (n >= 1)
            return indexedListId(address, n);
    }
    return firstListId(address);
}

} // namespace

bool IsVideoUrl(std::string_view text) {
    // An address never holds control characters; a text that does would
    // carry them into the requests made for it.
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    if (ContainsNoCase(text, PrimarySiteDomain))
        return ContainsNoCase(text, "watch");
    if (ContainsNoCase(text, SecondSiteDomain))
        return ContainsNoCase(text, "watch");
    return ContainsNoCase(text, ThirdSiteDomain);
}

std::string NormalizeVideoUrl(std::string_view address) {
    if (!ContainsNoCase(address, PrimarySiteDomain))
        return std::string(address);
    if (ContainsNoCase(address, "watch?v="))
        return std::string(address);

    const std::string domain(PrimarySiteDomain);
    if (ContainsNoCase(address, domain + "/watch_videos"))
        return canonicalPrefix() + listAddressId(address);

    const std::string watch = domain + "/watch";
    const std::size_t at = FindNoCase(address, watch);
    if (at == std::string_view::npos)
        return std::string(address);
    const std::size_t v = FindNoCase(address, "v=");
    if (v == std::string_view::npos)
        return std::string(address);
    std::string out(address.substr(0, at + watch.size()));
    out += '?';
    out += address.substr(v);
    return out;
}

} // namespace clipvane
