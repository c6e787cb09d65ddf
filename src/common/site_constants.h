#pragma once
// Every address the program knows by heart: the video sites it reads and the
// maker's own pages. Kept in one place so that a site move is a one-line change.

#include "common/build_info.h"

namespace clipvane {

inline constexpr const char* PrimarySiteDomain = "youtube.com";
inline constexpr const char* PrimarySiteHome = "http://www.youtube.com";
inline constexpr const char* SecondSiteDomain = "metacafe.com";
inline constexpr const char* SecondSiteStreamPrefix = "http://v.mccont.com/ItemFiles/%5BFrom%20www.metacafe.com%5D%20";
inline constexpr const char* ThirdSiteDomain = "video.google.com";
inline constexpr const char* ThirdSiteVideoHost = "vp.video.google.com";
// Copied stream addresses of the primary site's cache servers start with this;
// the clipboard intake ignores such texts outright. Deliberately longer than
// "http://v" so that addresses of the third site are never mistaken for one.
inline constexpr const char* StreamCacheHost = "http://v1.lscache";

// The maker's pages, opened in the user's browser from the window menu and links.
inline constexpr const char* MakerSiteHome = "http://www.quorvane.com";
inline constexpr const char* MakerProductPage = "http://www.quorvane.com/clipvane/";
inline constexpr const char* MakerUpdatePage = "http://www.quorvane.com/clipvane/update.php?version=" CLIPVANE_VERSION;

// The product, as shown in captions and message boxes.
inline constexpr const char* ProductName = "Clipvane";
inline constexpr const char* ProductVersion = CLIPVANE_VERSION;

} // namespace clipvane
