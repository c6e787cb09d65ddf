#pragma once
// Address splitting for the HTTP client. Pure text work on UTF-8 bytes; no
// escaping or unescaping happens anywhere, the path goes out as written.

#include <string>

namespace clipvane {

// Splits `url` into scheme, user, password, host, port and path. `path` is
// in and out: its previous value is the base for the relative forms "./" and
// "../". Every other output is cleared first.
void ParseURL(const std::string& url, std::string& proto, std::string& user, std::string& pass,
              std::string& host, std::string& port, std::string& path);

// The informative file name of a request path: cut at the first "?", the last
// segment, "document.htm" for a directory.
std::string DocumentNameFromPath(const std::string& path);

// Directory part used to resolve a relative Location: the path up to and
// including its last "/" or ":" before the first "?" (empty when none).
std::string RelocationBase(const std::string& path);

} // namespace clipvane
