#include "platform/system_proxy.h"

#include "common/address.h"
#include "common/text.h"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace clipvane {

namespace {

std::string firstSetVariable(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

// The host of a no_proxy entry: without brackets, a ":port" or a trailing dot.
std::string_view entryHost(std::string_view entry) {
    if (!entry.empty() && entry.front() == '[') {
        const std::size_t close = entry.find(']');
        return close == std::string_view::npos ? entry.substr(1) : entry.substr(1, close - 1);
    }
    const std::size_t colon = entry.find(':');
    // More than one colon: a bare IPv6 literal, not a host and port.
    if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos)
        entry = entry.substr(0, colon);
    if (!entry.empty() && entry.back() == '.')
        entry.remove_suffix(1);
    return entry;
}

// A numeric address (IPv4 dotted, or IPv6 with colons) rather than a name:
// it matches only itself, never as a suffix.
bool isAddress(std::string_view host) {
    return host.find(':') != std::string_view::npos || host.find_first_not_of("0123456789.") == std::string_view::npos;
}

} // namespace

SystemProxy ParseProxySetting(std::string_view text) {
    const std::string trimmed = TrimControl(text);
    SystemProxy off;
    if (trimmed.empty())
        return off;
    // "host:port" without a scheme is the usual way of writing it.
    const bool withScheme = trimmed.find("://") != std::string::npos;
    const std::optional<AddressParts> parts = SplitAddress(withScheme ? trimmed : "http://" + trimmed);
    // Only a proxy that speaks plain HTTP is understood.
    if (!parts || parts->scheme != "http" || parts->host.empty())
        return off;
    // A host name or address and nothing else: the host goes into the
    // "scheme=host:port" list the transfer reads back, where "=" or ";"
    // would name another host. (A colon is only left in an IPv6 literal.)
    for (char c : parts->host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '%' || c == ':';
        if (!plain)
            return off;
    }

    int value = kDefaultProxyPort;
    const std::string& port = parts->port;
    if (!port.empty()) {
        const char* end = port.data() + port.size();
        auto [ptr, ec] = std::from_chars(port.data(), end, value);
        if (ec != std::errc() || ptr != end || value < 1 || value > 65535)
            return off;
    }
    SystemProxy proxy{true, parts->host, value, PercentDecode(parts->user), PercentDecode(parts->password)};
    // Decoded credentials go into a request line: no line breaks in them.
    for (const std::string* part : {&proxy.username, &proxy.password}) {
        for (char c : *part) {
            if (static_cast<unsigned char>(c) < 32 || c == 127)
                return off;
        }
    }
    return proxy;
}

SystemProxy GetSystemProxy() {
    const std::string setting = firstSetVariable("http_proxy", "HTTP_PROXY");
    return setting.empty() ? SystemProxy{} : ParseProxySetting(setting);
}

SystemProxy GetSystemProxyFor(std::string_view scheme) {
    if (EqualsNoCase(scheme, "https")) {
        const std::string setting = firstSetVariable("https_proxy", "HTTPS_PROXY");
        if (!setting.empty())
            return ParseProxySetting(setting);
    }
    return GetSystemProxy();
}

std::string GetNoProxySetting() { return firstSetVariable("no_proxy", "NO_PROXY"); }

std::vector<NoProxyEntry> NoProxyEntries(std::string_view noProxy) {
    std::vector<NoProxyEntry> entries;
    while (!noProxy.empty()) {
        const std::size_t comma = noProxy.find(',');
        std::string_view entry = TrimOnly(noProxy.substr(0, comma), kSpaceAndTab);
        noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
        if (entry == "*") {
            entries.push_back({true, false, {}});
            continue;
        }
        entry = entryHost(entry);
        while (!entry.empty() && entry.front() == '.')
            entry.remove_prefix(1);
        if (!entry.empty())
            entries.push_back({false, isAddress(entry), std::string(entry)});
    }
    return entries;
}

bool HostBypassesProxy(std::string_view host, std::string_view noProxy) {
    host = entryHost(host);
    if (host.empty())
        return false;
    for (const NoProxyEntry& entry : NoProxyEntries(noProxy)) {
        if (entry.everything || EqualsNoCase(host, entry.host))
            return true;
        // A name matches the hosts below it, at a label boundary only.
        const std::size_t size = entry.host.size();
        if (!isAddress(host) && host.size() > size && host[host.size() - size - 1] == '.' &&
            EqualsNoCase(host.substr(host.size() - size), entry.host))
            return true;
    }
    return false;
}

bool IsProxyEnabled() { return GetSystemProxy().enabled || GetSystemProxyFor("https").enabled; }

std::string ProxyListOf(const SystemProxy& proxy) {
    if (!proxy.enabled)
        return {};
    const bool ipv6 = proxy.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
}

std::string GetProxyList() { return ProxyListOf(GetSystemProxy()); }

void ProxyForScheme(std::string_view list, std::string_view scheme, std::string& host, int& port) {
    host.clear();
    port = 0;
    if (list.empty())
        return;
    std::string_view entry = list;
    const std::string key = std::string(scheme) + "=";
    const std::size_t keyAt = list.find(key);
    if (keyAt != std::string_view::npos) {
        entry = list.substr(keyAt + key.size());
        entry = entry.substr(0, entry.find(';'));
    }
    // The port follows the last ":" so that a bracketed IPv6 literal keeps its own.
    const bool bracketed = !entry.empty() && entry.front() == '[';
    const std::size_t colon = bracketed ? entry.find("]:") : entry.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view portText = entry.substr(colon + (bracketed ? 2 : 1));
    host = std::string(bracketed ? entry.substr(1, colon - 1) : entry.substr(0, colon));
    int value = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    port = ec == std::errc() && end == portText.data() + portText.size() ? value : 0;
}

void GetProxyFor(std::string_view scheme, std::string& host, int& port) {
    ProxyForScheme(ProxyListOf(GetSystemProxyFor(scheme)), scheme, host, port);
}

} // namespace clipvane
