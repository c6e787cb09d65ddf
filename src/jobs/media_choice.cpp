/*
 * Filters, merges and ranks the media candidates a page offered, then picks one for a requested
 * quality and names the output file. The address-based functions pass each address through
 * webParts first, so anything that is not http or https with a host is discarded or yields an
 * empty or zero result. UsableCandidates merges duplicates, fills missing heights from
 * AddressHeightHint and drops fallback kinds. ChooseMedia sorts that result by origin rank and
 * prefers a manifest, then a height fit. PageMediaFileName reuses pathExtension and
 * IsManifestCandidate, so the extension agrees with what ChooseMedia picked. No state is kept
 * between calls.
 */
#include "jobs/media_choice.h"

#include "common/address.h"
#include "common/media_url.h"
#include "common/text.h"
#include "jobs/file_naming.h"

#include <algorithm>
#include <climits>
#include <optional>

namespace clipvane {

namespace {

// A hinted height outside this range is some other number (a year, an id).
constexpr int kMinHintHeight = 144;
constexpr int kMaxHintHeight = 4320;

constexpr std::string_view kManifestTypes[] = {"application/vnd.apple.mpegurl", "application/x-mpegurl",
                                               "audio/mpegurl", "audio/x-mpegurl", "application/dash+xml"};

// An http or https address with a host, holding no control character: the
// only kind of address a page may hand us.
std::optional<AddressParts> webParts(std::string_view address) {
    // Any byte below 0x20, or DEL, rejects the whole address rather than being stripped, so a tab
    // or line break inside a page-supplied address never reaches the parser.
    for (char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return std::nullopt;
    }
    std::optional<AddressParts> parts = SplitAddress(address);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty())
        return std::nullopt;
    return parts;
}

// The lower-case extension of the address's last path segment, with its dot.
std::string pathExtension(std::string_view address) {
    const std::optional<AddressParts> parts = webParts(address);
    if (!parts)
        return {};
    // When the path has no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is
    // the segment. Only the last dot counts: "/v/a.tar.MP4" gives ".mp4".
    const std::string segment = parts->path.substr(parts->path.rfind('/') + 1);
    const std::size_t dot = segment.rfind('.');
    return dot == std::string::npos ? std::string() : LowerAscii(segment.substr(dot));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of 3 or 4 digits that starts at `at` and stands alone on its
// left, or 0; `end` is set after its digits.
int numberAt(std::string_view text, std::size_t at, std::size_t& end) {
    // A digit just before `at` means this is the tail of a longer number (the "280" inside
    // "1280"). It is refused without setting `end`, and callers read `end` only after a non-zero
    // result.
    if (at > 0 && isDigit(text[at - 1]))
        return 0;
    end = at;
    int value = 0;
    // At most five digits are read, one more than allowed, so a longer run is told apart from a
    // 4-digit one. For example, "12345" stops with five digits and is refused below, as is any run
    // followed by a further digit.
    while (end < text.size() && isDigit(text[end]) && end - at < 5)
        value = value * 10 + (text[end++] - '0');
    const std::size_t digits = end - at;
    if (digits < 3 || digits > 4 || (end < text.size() && isDigit(text[end])))
        return 0;
    return value;
}

bool isLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isSeparator(char c) { return c == '_' || c == '-' || c == '/' || c == '.'; }

bool isUsualHeight(int height) {
    constexpr int kUsual[] = {144, 180, 240, 270, 288, 360, 480, 540, 576, 720, 900, 1080, 1440, 2160, 4320};
    return std::find(std::begin(kUsual), std::end(kUsual), height) != std::end(kUsual);
}

// This also rejects the 0 that numberAt returns for no number, since 0 is below kMinHintHeight.
bool plausible(int height) { return height >= kMinHintHeight && height <= kMaxHintHeight; }

// Relies on the enumerators' declaration order: a smaller rank is a more trusted origin, and both
// the merge in UsableCandidates and the sort in ChooseMedia compare these ranks.
int originRank(MediaOrigin origin) { return static_cast<int>(origin); }

} // namespace

int QualityHeight(VideoQuality quality) {
    switch (quality) {
    case VideoQuality::Normal: return 240;
    case VideoQuality::HQ: return 360;
    case VideoQuality::HD720p: return 720;
    case VideoQuality::HD1080p: return 1080;
    // 0 means no limit; ChooseMedia turns it into INT_MAX.
    case VideoQuality::BestAvailable: return 0;
    }
    // Reached only for a value outside the listed enumerators, which ChooseMedia then treats as no
    // limit too.
    return 0;
}

bool IsWebAddress(std::string_view address) { return webParts(address).has_value(); }

bool IsManifestCandidate(const MediaCandidate& candidate) {
    // pathExtension is empty for a non-web address, so for such a candidate only the content type
    // can make it a manifest.
    const std::string extension = pathExtension(candidate.address);
    for (std::string_view manifest : kManifestExtensions) {
        if (extension == manifest)
            return true;
    }
    std::string_view type = TrimOnly(candidate.contentType, kSpaceAndTab);
    // Parameters and blanks are cut before the case-insensitive compare: " Application/X-MpegURL ;
    // charset=utf-8" becomes "Application/X-MpegURL" and matches.
    type = TrimOnly(type.substr(0, type.find(';')), kSpaceAndTab);
    for (std::string_view manifest : kManifestTypes) {
        if (EqualsNoCase(type, manifest))
            return true;
    }
    return false;
}

int AddressHeightHint(std::string_view address) {
    const std::optional<AddressParts> parts = webParts(address);
    if (!parts)
        return 0;
    // Path and query only: a host name's digits say nothing about the picture.
    const std::string text = LowerAscii(parts->path + "?" + parts->query);
    const std::string_view view(text);
    // Every explicit "height=" is tried first, in order, and the first plausible one wins over any
    // pattern elsewhere in the text.
    for (std::size_t at = view.find("height="); at != std::string_view::npos; at = view.find("height=", at + 1)) {
        std::size_t end = 0;
        // at + 7 skips the seven characters of "height=".
        const int value = numberAt(view, at + 7, end);
        if (plausible(value))
            return value;
    }
    // Every position is tried as the start of a number. numberAt refuses positions inside a digit
    // run, so "1280x720" is read once, from its "1".
    for (std::size_t at = 0; at < view.size(); ++at) {
        std::size_t end = 0;
        const int value = numberAt(view, at, end);
        if (value == 0)
            continue;
        const char before = at > 0 ? view[at - 1] : '\0';
        const char after = end < view.size() ? view[end] : '\0';
        if (after == 'x') { // "1280x720": the second number is the height
            std::size_t heightEnd = 0;
            const int height = numberAt(view, end + 1, heightEnd);
            if (plausible(height))
                return height;
            // A width-by-height pair whose height is implausible is skipped as a whole; its width
            // is not taken as a height here.
            continue;
        }
        if (!plausible(value))
            continue;
        // A letter after the "p" refuses it: "720pixels" is no height, while "720p.mp4", or "720p"
        // at the end of the text, is.
        if (after == 'p' && !(end + 1 < view.size() && isLetter(view[end + 1])))
            return value; // "720p"
        // "clip_1080.mp4", "/720/": only the usual heights, so that a year
        // or an id in a path is not taken for one.
        if (isSeparator(before) && (isSeparator(after) || after == '?') && isUsualHeight(value))
            return value;
    }
    return 0;
}

std::string ResolvePageAddress(std::string_view base, std::string_view reference) {
    if (!IsWebAddress(base))
        return {};
    // A fragment never goes to a server, and two offers that differ only in
    // it are one file.
    UriReference target = SplitReference(ResolveReference(base, reference));
    target.fragment.reset();
    std::string resolved = ComposeReference(target);
    return IsWebAddress(resolved) ? resolved : std::string();
}

std::vector<MediaCandidate> UsableCandidates(const std::vector<MediaCandidate>& offered) {
    std::vector<MediaCandidate> usable;
    for (const MediaCandidate& candidate : offered) {
        if (!IsWebAddress(candidate.address))
            continue;
        // Duplicates are matched by the exact address string, so addresses differing only in case
        // or a trailing slash stay separate.
        auto same = std::find_if(usable.begin(), usable.end(),
                                 [&candidate](const MediaCandidate& c) { return c.address == candidate.address; });
        if (same == usable.end()) {
            usable.push_back(candidate);
            continue;
        }
        // The merge keeps the more trusted origin, the larger height, audio only when every copy
        // was audio, and the first non-empty type and referer. For example, an Element copy at
        // height 0 and a Request copy at 720 merge into one Request candidate at 720.
        if (originRank(candidate.origin) < originRank(same->origin))
            same->origin = candidate.origin;
        same->height = std::max(same->height, candidate.height);
        same->audio = same->audio && candidate.audio;
        if (same->contentType.empty())
            same->contentType = candidate.contentType;
        if (same->referer.empty())
            same->referer = candidate.referer;
    }
    for (MediaCandidate& candidate : usable) {
        // Heights are hinted only after merging, so a height announced by any copy beats a hint
        // read from the address.
        if (candidate.height <= 0)
            candidate.height = AddressHeightHint(candidate.address);
    }
    // Removes the unwanted candidates only when at least one other remains, so a page offering
    // nothing but links, or only audio, still yields those.
    const auto drop = [&usable](auto&& unwanted) {
        const bool others =
            std::any_of(usable.begin(), usable.end(), [&](const MediaCandidate& c) { return !unwanted(c); });
        if (others)
            usable.erase(std::remove_if(usable.begin(), usable.end(), unwanted), usable.end());
    };
    drop([](const MediaCandidate& c) { return c.origin == MediaOrigin::Link; });
    // Audio is judged after links are gone. With an element audio and a link video, the link is
    // dropped first, so the audio has no rival and is kept.
    drop([](const MediaCandidate& c) { return c.audio; });
    return usable;
}

std::optional<MediaCandidate> ChooseMedia(const std::vector<MediaCandidate>& offered, VideoQuality quality) {
    std::vector<MediaCandidate> usable = UsableCandidates(offered);
    if (usable.empty())
        return std::nullopt;
    // Most trusted origin first; the order within an origin is the page's.
    std::stable_sort(usable.begin(), usable.end(), [](const MediaCandidate& a, const MediaCandidate& b) {
        return originRank(a.origin) < originRank(b.origin);
    });
    // A manifest wins regardless of height or quality. Because of the sort, it is the first
    // manifest of the most trusted origin present.
    for (const MediaCandidate& candidate : usable) {
        if (IsManifestCandidate(candidate))
            return candidate;
    }
    // Example: HQ gives a limit of 360. Heights 240, 480 and 720 pick 240, while 480 and 720 alone
    // pick 720 as the tallest.
    const int limit = QualityHeight(quality) > 0 ? QualityHeight(quality) : INT_MAX;
    const MediaCandidate* fitting = nullptr;
    const MediaCandidate* tallest = nullptr;
    for (const MediaCandidate& candidate : usable) {
        // Unknown heights take part in neither pick; such candidates are reached only through the
        // final fallback.
        if (candidate.height <= 0)
            continue;
        // Strict comparisons keep the earlier candidate on a tie, which after the sort is the one
        // with the more trusted origin.
        if (candidate.height <= limit && (!fitting || candidate.height > fitting->height))
            fitting = &candidate;
        if (!tallest || candidate.height > tallest->height)
            tallest = &candidate;
    }
    if (fitting)
        return *fitting;
    if (tallest)
        return *tallest;
    // Reached only when no usable candidate has a known height.
    return usable.front();
}

std::string PageTitle(std::string_view ogTitle, std::string_view documentTitle) {
    const std::string og = TrimControl(ogTitle);
    // An og:title that is empty after trimming falls back to the document title.
    return og.empty() ? TrimControl(documentTitle) : og;
}

std::string PageMediaFileName(std::string_view title, const MediaCandidate& chosen) {
    // The address's own extension is kept only when it is listed in kMediaExtensions. A manifest
    // always gets ".mp4", even when its address ends in a media extension.
    std::string extension = pathExtension(chosen.address);
    const bool known = std::any_of(std::begin(kMediaExtensions), std::end(kMediaExtensions),
                                   [&extension](const char* e) { return extension == e; });
    if (IsManifestCandidate(chosen) || !known)
        extension = ".mp4";
    const std::string stem = TrimControl(title);
    if (stem.empty()) {
        // Without a title, a non-empty DirectMediaFileName result is returned as it is, without
        // the extension computed above and without SafeFileName. Only when it is empty does the
        // default stem take that extension.
        const std::string own = DirectMediaFileName(chosen.address);
        return own.empty() ? std::string(kDefaultVideoStem) + extension : own;
    }
    return SafeFileName(stem + extension);
}

} // namespace clipvane
