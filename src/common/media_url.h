#pragma once
// Direct media addresses: an http or https address of a media file on any
// server, taken into the job list beside the sites' watch pages and
// downloaded as it is, without a page. Pure functions over UTF-8 bytes;
// letter case is folded for ASCII only. Safe on any thread.

#include <string>
#include <string_view>

namespace clipvane {

// The extensions that make an address a media file's, lower-case, with the dot.
inline constexpr const char* kMediaExtensions[] = {
    ".mp4", ".m4v", ".webm", ".mkv", ".mov", ".avi", ".flv",  ".wmv", ".mpg",  ".mpeg",
    ".3gp", ".mp3", ".m4a",  ".aac", ".ogg", ".oga", ".opus", ".wav", ".flac",
};

// The extensions that make an address a streaming manifest's (HLS, DASH).
inline constexpr const char* kManifestExtensions[] = {".m3u8", ".mpd"};

// True when `text` is an address that begins with "http://" or "https://"
// (any letter case), names a host, and whose path, before any "?" or "#",
// ends with one of kMediaExtensions (any letter case). The whole text must
// be the address: a blank or a control character anywhere makes it none.
bool IsDirectMediaUrl(std::string_view text);

// The last segment of a direct media address's path, as written ("clip%20one.mp4");
// empty when the text is no direct media address.
std::string DirectMediaSegment(std::string_view text);

// Whether `text` holds a character that no address may carry although it
// looks like nothing or like a blank: a C1 control, a line or paragraph
// separator, a zero-width character or a no-break space (as UTF-8).
bool HasHiddenCharacter(std::string_view text);

// The same rule for manifests: an http or https address with a host whose
// path, before any "?" or "#", ends with one of kManifestExtensions (any
// letter case). Such an address is taken like a direct media address.
bool IsManifestUrl(std::string_view text);

// The last segment of a manifest address's path, as written ("show.m3u8");
// empty when the text is no manifest address.
std::string ManifestSegment(std::string_view text);

// Whether the job list takes `text`: a watch-page address of the sites
// (IsVideoUrl), a direct media address or a manifest address, holding no
// hidden character.
bool IsJobAddress(std::string_view text);

// The address a batch works on for a job list entry: a direct media or
// manifest address as it is, anything else through NormalizeVideoUrl.
std::string LaunchAddress(std::string_view entry);

} // namespace clipvane
