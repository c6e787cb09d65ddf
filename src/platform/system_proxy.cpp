#include "platform/system_proxy.h"

#include "common/text.h"

#include <charconv>
#include <cstdlib>

namespace clipvane {

SystemProxy ParseProxySetting(std::string_view text) {
    const std::string trimmed = TrimControl(text);
    std::string_view rest = trimmed;
    SystemProxy off;
    if (rest.empty())
        return off;

    const std::size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
        // Only a plain HTTP proxy can carry our requests.
        if (!EqualsNoCase(rest.substr(0, scheme), "http"))
            return off;
        rest.remove_prefix(scheme + 3);
    }
    const std::size_t slash = rest.find_first_of("/?#");
    if (slash != std::string_view::npos)
        rest = rest.substr(0, slash);
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos)
        rest.remove_prefix(at + 1); // credentials are not used

    std::string_view host = rest;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return off;
        host = rest.substr(1, close - 1); // an IPv6 literal, kept without its brackets
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return off;
            port = after.substr(1);
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
    }
    const bool bracketed = !rest.empty() && rest.front() == '[';
    if (host.empty() || (!bracketed && host.find(':') != std::string_view::npos))
        return off;
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= 32)
            return off;
    }

    int value = kDefaultProxyPort;
    if (!port.empty()) {
        const char* end = port.data() + port.size();
        auto [ptr, ec] = std::from_chars(port.data(), end, value);
        if (ec != std::errc() || ptr != end || value < 1 || value > 65535)
            return off;
    }
    return SystemProxy{true, std::string(host), value};
}

SystemProxy GetSystemProxy() {
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return ParseProxySetting(value);
    }
    return {};
}

} // namespace clipvane
