#pragma once
// Resolving the references of a manifest against the address it was fetched
// from (after relocations), as RFC 3986 section 5.2 says; queries are kept.
// Pure, no Qt; any thread.

#include <string>
#include <string_view>

namespace clipvane {

// The absolute address `reference` names from `base` (an absolute http or
// https address). Empty when the result would not be an http or https
// address with a host, or when either text holds a blank or a control
// character: a manifest may only send the fetcher to web servers.
std::string ResolveManifestUri(std::string_view base, std::string_view reference);

} // namespace clipvane
