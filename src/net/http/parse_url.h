#pragma once
// Address splitting for the HTTP client. Pure text work on UTF-8 bytes; no
// escaping or unescaping happens anywhere, the path goes out as written.

#include <string>

namespace clipvane {

// The port of an http address that names none.
inline constexpr const char* kHttpDefaultPort = "80";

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

// `port`, or the http default when it is empty.
std::string PortOrDefault(const std::string& port);

// The informative file name of a request path: cut at the first "?", the last
// segment, "document.htm" for a directory.
std::string DocumentNameFromPath(const std::string& path);

// Directory part used to resolve a relative Location: the path up to and
// including its last "/" or ":" before the first "?" (empty when none).
std::string RelocationBase(const std::string& path);

} // namespace clipvane
