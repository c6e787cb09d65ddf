#pragma once
// The system's proxy setting for plain HTTP, taken from the http_proxy
// environment variable (HTTP_PROXY when that is unset or empty): whether a
// proxy is on, its host and its port. Read afresh on every call, so a batch
// sees the value its process was started with. Pure C++; any thread.

#include <string>
#include <string_view>

namespace clipvane {

struct SystemProxy {
    bool enabled = false;
    std::string host; // a name or address; an IPv6 literal without brackets
    int port = 0;
};

// Port taken when the setting names none: the http scheme's own.
inline constexpr int kDefaultProxyPort = 80;

// Reads a proxy setting such as "http://user:pw@proxy.lan:3128/",
// "proxy.lan:3128" or "[::1]:8080". Empty, blank or unusable text (another
// scheme, no host, a port that is not 1..65535) gives a disabled proxy.
SystemProxy ParseProxySetting(std::string_view text);

// ParseProxySetting of http_proxy, else of HTTP_PROXY.
SystemProxy GetSystemProxy();

} // namespace clipvane
