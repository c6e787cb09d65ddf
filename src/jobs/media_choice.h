#pragma once
// Which of the media that a web page offered is downloaded, and under what
// name. A page is untrusted: only http and https addresses are ever taken
// (a file:, ftp:, javascript:, data:, blob: or any other address is
// dropped), and its title passes the file-name rules. Pure code (QtCore's
// address parser), any thread.

#include "jobs/batch_choices.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipvane {

// Where a candidate came from, in the order of trust for equal heights.
enum class MediaOrigin {
    Request, // the page itself asked for it (media request, or a media/manifest address)
    Element, // a video or audio element, or one of its source children
    Meta,    // og:video... or twitter:player:stream
    JsonLd,  // a VideoObject's contentUrl
    Link,    // a plain link to a media file: only when nothing else was offered
};

struct MediaCandidate {
    std::string address = {}; // absolute, as the page named it
    MediaOrigin origin = MediaOrigin::Request;
    int height = 0;               // picture height the page announced (0: unknown)
    std::string contentType = {}; // announced or recorded content type, when known
    std::string referer = {};     // the page whose document or request offered it
    bool audio = false;           // from an audio element: only when no video is offered
};

// The picture height that `quality` asks for; 0 for Best Available (no limit).
int QualityHeight(VideoQuality quality);

// True for an http or https address that names a host.
bool IsWebAddress(std::string_view address);

// True when the address's path ends in .m3u8 or .mpd, or `contentType` is a
// playlist or manifest type (HLS, DASH).
bool IsManifestCandidate(const MediaCandidate& candidate);

// The picture height an address hints at in its path or query: "720p",
// "_1080", "-480.", "1280x720", "height=720". 0 when it hints at none.
int AddressHeightHint(std::string_view address);

// `reference` (absolute or relative) resolved against `base`; empty when
// either is no address.
std::string ResolvePageAddress(std::string_view base, std::string_view reference);

// The candidates that may be downloaded: web addresses only, each address
// once (keeping the most trusted origin, the tallest height and the first
// type and referer announced), heights filled in from address hints, links
// dropped when anything else was offered, audio when any video was.
std::vector<MediaCandidate> UsableCandidates(const std::vector<MediaCandidate>& offered);

// The candidate to download for `quality`, from UsableCandidates(offered):
// the first manifest if there is one (the quality is chosen inside it);
// otherwise the tallest single file that is no taller than the quality asks,
// else the tallest announced; when no height is known at all, the first of
// the most trusted origin. Empty when nothing usable was offered.
std::optional<MediaCandidate> ChooseMedia(const std::vector<MediaCandidate>& offered, VideoQuality quality);

// The page's title: og:title when the page has one, else the document's
// title; trimmed.
std::string PageTitle(std::string_view ogTitle, std::string_view documentTitle);

// The output file's name for `title` and the chosen media: the title with
// the media's own extension (".mp4" for a manifest or an address without a
// known media extension), through SafeFileName. Without a title the media's
// own file name, else kDefaultVideoStem.
std::string PageMediaFileName(std::string_view title, const MediaCandidate& chosen);

} // namespace clipvane
