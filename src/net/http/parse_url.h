#pragma once
// Address splitting for the HTTP client. Pure text work on UTF-8 bytes; the
// path is kept as written, and only RequestTarget shapes what goes out.

#include <string>

namespace clipvane {

// The port of an http address that names none.
inline constexpr const char* kHttpDefaultPort = "80";
// The port of an https address that names none.
inline constexpr const char* kHttpsDefaultPort = "443";

// The parts of an address, each as written.
struct ParsedUrl {
    std::string proto;
    std::string user;
    std::string pass;
    std::string host;
    std::string port; // empty when the address names none
    std::string path;
};

// Splits `url` into its parts. `base` is the path that the relative forms
// "./" and "../" are resolved against.
ParsedUrl ParseURL(const std::string& url, const std::string& base = {});

// Whether `address` begins with "scheme://": a letter, then letters, digits,
// "+", "-" or ".".
bool HasScheme(const std::string& address);

// Whether `text` holds a byte that must never reach a request: a control
// character (below 32, or 127).
bool HasControlByte(const std::string& text);

// The request-target that goes out for `path` (origin or absolute form):
// without its fragment, "/" for an empty path or before a query that
// follows the host directly, blanks percent-encoded.
std::string RequestTarget(const std::string& path);

// The port an address of `scheme` names by default: 443 for https (in any
// letter case), 80 for everything else.
std::string DefaultPortFor(const std::string& scheme);

// `port`, or the default of `scheme` when it is empty.
std::string PortOrDefault(const std::string& port, const std::string& scheme = "http");

// The informative file name of a request path: cut at the first "?", the last
// segment, "document.htm" for a directory.
std::string DocumentNameFromPath(const std::string& path);

// Directory part used to resolve a relative Location: the path up to and
// including its last "/" or ":" before the first "?" (empty when none).
std::string RelocationBase(const std::string& path);

} // namespace clipvane
