#pragma once
// The system's proxy setting for plain HTTP, taken from the http_proxy
// environment variable (HTTP_PROXY when that is unset or empty), the one for
// https (https_proxy, else HTTPS_PROXY, else the http one, as curl does), and
// the hosts that go around both (no_proxy, else NO_PROXY). Read afresh on every
// call, so a batch sees the value its process was started with. Pure C++;
// any thread.

#include <string>
#include <string_view>
#include <vector>

namespace clipvane {

struct SystemProxy {
    bool enabled = false;
    std::string host; // a name or address; an IPv6 literal without brackets
    int port = 0;
    // From "http://user:password@host:port/", percent-decoded; empty when
    // the setting names none. Answered with Basic proxy authentication.
    std::string username;
    std::string password;
};

// Port taken when the setting names none: the http scheme's own.
inline constexpr int kDefaultProxyPort = 80;

// Reads a proxy setting such as "http://user:pw@proxy.lan:3128/",
// "proxy.lan:3128" or "[::1]:8080". Empty, blank or unusable text (another
// scheme, no host, a port that is not 1..65535) gives a disabled proxy.
SystemProxy ParseProxySetting(std::string_view text);

// ParseProxySetting of http_proxy, else of HTTP_PROXY.
SystemProxy GetSystemProxy();

// The proxy for addresses of `scheme`: for https (any letter case) the
// setting of https_proxy, else HTTPS_PROXY, when one of them is set (a value
// that is set but unusable means no proxy for https); otherwise, and for
// every other scheme, GetSystemProxy().
SystemProxy GetSystemProxyFor(std::string_view scheme);

// The no_proxy text (NO_PROXY when that is unset or empty).
std::string GetNoProxySetting();

// One entry of a no_proxy list, as HostBypassesProxy reads it.
struct NoProxyEntry {
    bool everything = false; // "*": no host goes through the proxy
    bool address = false;    // a numeric address (IPv4 dotted, or IPv6): matches only itself
    std::string host;        // without brackets, ":port", leading or trailing dots
};

// The entries of a no_proxy text in their order, blank ones left out.
std::vector<NoProxyEntry> NoProxyEntries(std::string_view noProxy);

// True when `host` goes direct under the no_proxy text `noProxy`: a
// comma-separated list (blanks around entries ignored) of host names that
// match the host and every host below it ("example.com" and ".example.com"
// both match "example.com" and "v1.example.com"), addresses that match
// exactly, entries with a ":port" that is ignored, and "*" for every host.
// Names compare without regard to ASCII case or a trailing dot.
bool HostBypassesProxy(std::string_view host, std::string_view noProxy);

// The proxy operations of the transfer, on the settings above.
// True when a usable proxy is set, for http or for https.
bool IsProxyEnabled();
// "host:port" of the proxy ("[::1]:8080" for an IPv6 literal), or empty.
std::string GetProxyList();
// The same list for `proxy` (empty when it is disabled).
std::string ProxyListOf(const SystemProxy& proxy);
// The proxy for `scheme` out of a proxy list: the "scheme=" entry of a list
// of such entries separated by ";", or the whole list. An entry without ":"
// gives an empty host and port 0; a port that is not a number gives 0.
void ProxyForScheme(std::string_view list, std::string_view scheme, std::string& host, int& port);
// The proxy for `scheme` (GetSystemProxyFor): its host and port, or an
// empty host and port 0 when there is none.
void GetProxyFor(std::string_view scheme, std::string& host, int& port);

} // namespace clipvane
