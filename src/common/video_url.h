#pragma once
// Which texts count as video-page addresses, and the plain watch-page form
// of the primary site's list and fragment addresses. Pure functions over
// UTF-8 bytes; letter case is folded for ASCII only. Safe on any thread.

#include <string>
#include <string_view>

namespace clipvane {

// True when the text looks like the address of a supported video page.
// Deliberately loose: no scheme, position or trimming is checked, because the
// clipboard watcher feeds whole copied lines through it. A text with a
// control character (below 32, or 127) is never an address.
bool IsVideoUrl(std::string_view text);

// The address to fetch for a job list entry. Anything not recognised as a
// primary-site list or fragment address (local paths included) comes back as is.
std::string NormalizeVideoUrl(std::string_view address);

} // namespace clipvane
