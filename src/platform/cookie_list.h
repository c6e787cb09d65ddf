#pragma once
// The cookie list as our own file beside the browser profile keeps it: one
// cookie a line, its fields separated by tabs, control characters and "%"
// percent-encoded. Pure functions over bytes; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clipvane {

// One cookie as kept in the store, in plain bytes.
struct StoredCookie {
    std::string name;
    std::string value;
    std::string domain; // ".example.com" for a domain cookie, the host itself otherwise
    std::string path;   // "/" when the cookie named none
    bool secure = false;
    std::int64_t expires = 0; // seconds since 1970; 0 for a session cookie
};

// Only cookies that outlive the session (an expiry after `now`) are written.
std::string SerializeCookieList(const std::vector<StoredCookie>& cookies, std::int64_t now);
// Reading skips lines it cannot use.
std::vector<StoredCookie> ParseCookieList(std::string_view text);

} // namespace clipvane
