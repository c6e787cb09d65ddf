#pragma once
// Addresses after RFC 3986: the one splitter of absolute addresses
// ("scheme://authority/path?query#fragment") and the one resolver of
// relative references against a base (section 5.2). Pure functions over
// UTF-8 bytes; nothing is percent-decoded or escaped. Safe on any thread.

#include <optional>
#include <string>
#include <string_view>

namespace clipvane {

// The parts of an absolute address, each as written except the scheme,
// which is folded to lower case.
struct AddressParts {
    std::string scheme;
    std::string user;     // before the first ":" of the user information
    std::string password; // after it; empty when none
    std::string host;     // an IPv6 literal without its brackets
    std::string port;     // digits only; empty when the address names none
    std::string path;     // "/..." or empty
    std::string query;    // without its "?"
    std::string fragment; // without its "#"
    bool hasQuery = false;
    bool hasFragment = false;
    bool bracketedHost = false; // the host was written in brackets (an IP literal)
};

// Splits an absolute address: a scheme (a letter, then letters, digits, "+",
// "-" or "."), "://", an authority ending at the first "/", "?" or "#", then
// path, query and fragment. The user information is what comes before the
// last "@" of the authority. Empty when the text is no such address: no
// scheme or no "//", an unclosed "[", text between "]" and the port, a port
// that is not all digits, or a ":" in a host without brackets.
std::optional<AddressParts> SplitAddress(std::string_view text);

// The host of an absolute address (without brackets), or empty.
std::string AddressHost(std::string_view text);

// The host as it stands in an authority or a Host line: an IPv6 literal
// (any host holding a ":") in brackets, any other host as it is.
std::string HostInAuthority(std::string_view host);

// Whether `host` is `domain` itself or a name under it (ends in "." +
// `domain`), without regard to ASCII case, brackets of an IP literal or a
// trailing dot. An empty domain holds no host.
bool HostInDomain(std::string_view host, std::string_view domain);

// A URI reference split into its five components (RFC 3986, appendix B).
// A component that is absent differs from one that is present but empty.
struct UriReference {
    std::optional<std::string> scheme; // as written
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// The components of any text; a scheme must begin with a letter and hold only
// letters, digits, "+", "-" and ".", otherwise the text has none.
UriReference SplitReference(std::string_view text);

// The components joined again (RFC 3986, section 5.3).
std::string ComposeReference(const UriReference& reference);

// RFC 3986, section 5.2.4: "." and ".." segments taken out of a path.
std::string RemoveDotSegments(std::string_view path);

// The target address of `reference` read against the absolute address
// `base` (RFC 3986, section 5.2.2, strict: a reference with a scheme is
// absolute even when it equals the base's).
std::string ResolveReference(std::string_view base, std::string_view reference);

} // namespace clipvane
