#include "net/http/parse_url.h"

#include "common/address.h"
#include "common/text.h"

#include <algorithm>

namespace clipvane {

namespace {

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The base path's directory, always ending in "/".
std::string BaseDirectory(const std::string& base) {
    const auto slash = base.rfind('/');
    if (slash == std::string::npos)
        return "/";
    return base.substr(0, slash + 1);
}

void SplitUserInfo(const std::string& info, std::string& user, std::string& pass) {
    const auto sep = info.find(':');
    if (sep == std::string::npos) {
        user = info;
    } else {
        user = info.substr(0, sep);
        pass = info.substr(sep + 1);
    }
}

void SplitAuthority(const std::string& authority, std::string& user, std::string& pass, std::string& host,
                    std::string& port) {
    const auto at = authority.rfind('@');
    // An IPv6 literal keeps its brackets and its colons in the host.
    const std::size_t hostStart = at == std::string::npos ? 0 : at + 1;
    if (authority.compare(hostStart, 1, "[") == 0) {
        const auto close = authority.find(']', hostStart);
        if (close != std::string::npos) {
            if (at != std::string::npos)
                SplitUserInfo(authority.substr(0, at), user, pass);
            host = authority.substr(hostStart, close + 1 - hostStart);
            // As without brackets, the port follows the last ":".
            if (authority.compare(close + 1, 1, ":") == 0)
                port = authority.substr(authority.rfind(':') + 1);
            return;
        }
    }
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos && at == std::string::npos) {
        host = authority;
        return;
    }
    // A missing "@" counts as coming before the ":".
    const bool atBeforeColon = colon != std::string::npos && (at == std::string::npos || at < colon);
    if (atBeforeColon) {
        port = authority.substr(colon + 1);
        host = authority.substr(hostStart, colon - hostStart);
    } else {
        host = authority.substr(at + 1);
    }
    if (at != std::string::npos)
        SplitUserInfo(authority.substr(0, at), user, pass);
}

// An address that the common splitter reads, in the shape of ParseURL's
// parts: the host of an IP literal keeps its brackets (it goes into the Host
// line and the socket takes it so), the path keeps its query and fragment.
ParsedUrl FromAddressParts(const AddressParts& parts) {
    ParsedUrl u;
    u.proto = parts.scheme;
    u.user = parts.user;
    u.pass = parts.password;
    u.host = parts.bracketedHost ? "[" + parts.host + "]" : parts.host;
    u.port = parts.port;
    u.path = parts.path;
    if (parts.hasQuery)
        u.path += "?" + parts.query;
    if (parts.hasFragment)
        u.path += "#" + parts.fragment;
    return u;
}

} // namespace

ParsedUrl ParseURL(const std::string& url, const std::string& base) {
    ParsedUrl u;
    std::string& proto = u.proto;
    std::string& path = u.path;
    if (url.empty())
        return u;

    if (url.compare(0, 2, "./") == 0) {
        path = BaseDirectory(base) + url.substr(2);
        return u;
    }
    if (url.compare(0, 3, "../") == 0) {
        std::string dir = BaseDirectory(base);
        std::size_t pos = 0;
        while (url.compare(pos, 3, "../") == 0) {
            pos += 3;
            // Drop the last directory: "/a/b/" becomes "/a/"; the root stays.
            if (dir.size() > 1) {
                const auto prev = dir.rfind('/', dir.size() - 2);
                dir = prev == std::string::npos ? "/" : dir.substr(0, prev + 1);
            }
        }
        path = dir + url.substr(pos);
        return u;
    }
    // A well-formed absolute address is split by the one rule of the
    // program; only other texts (a bare "host:port", "http:path") take the
    // older readings below.
    if (const std::optional<AddressParts> parts = SplitAddress(url))
        return FromAddressParts(*parts);

    std::size_t authStart = std::string::npos; // where the authority begins
    bool hasScheme = false;
    const auto sep = url.find("://");
    if (sep != std::string::npos) {
        const std::string scheme = LowerAscii(url.substr(0, sep));
        bool allowed = true;
        for (char c : scheme)
            allowed = allowed && IsSchemeChar(c);
        if (allowed) {
            proto = scheme;
            hasScheme = true;
            authStart = sep + 3;
        } else {
            proto = "http";
        }
    }

    if (!hasScheme) {
        if (url[0] == '/') {
            proto = "http";
            path = url.compare(0, 2, "//") == 0 ? url.substr(1) : url;
            return u;
        }
        if (LowerAscii(url.substr(0, 5)) == "http:") {
            proto = "http";
            if (url.size() > 6 && url[6] != '/') {
                path = url.substr(5);
                return u;
            }
            authStart = 6;
        } else if (LowerAscii(url.substr(0, 7)) == "mailto:") {
            proto = "mailto";
            authStart = url.find(':') + 1;
        } else {
            authStart = 0;
        }
    }

    if (authStart > url.size())
        authStart = url.size();
    const std::string rest = url.substr(authStart);
    // A fragment right after the host ends the authority too.
    const auto end = rest.find_first_of("/?#");
    std::string authority;
    if (end == std::string::npos) {
        authority = rest;
    } else {
        authority = rest.substr(0, end);
        path = rest.substr(end);
    }
    SplitAuthority(authority, u.user, u.pass, u.host, u.port);
    return u;
}

bool HasScheme(const std::string& address) {
    const auto sep = address.find("://");
    if (sep == std::string::npos || sep == 0)
        return false;
    const char first = LowerAscii(address.substr(0, 1))[0];
    if (first < 'a' || first > 'z')
        return false;
    const std::string scheme = LowerAscii(address.substr(0, sep));
    return std::all_of(scheme.begin(), scheme.end(), IsSchemeChar);
}

bool HasControlByte(const std::string& text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127)
            return true;
    }
    return false;
}

std::string RequestTarget(const std::string& path) {
    // The fragment is the client's own; it never goes out.
    std::string target = path.substr(0, path.find('#'));
    // Where the path begins: at once in the origin form, after the
    // authority in the absolute form a proxy is sent.
    // (The absolute form may end with its host; the origin form may not.)
    const auto scheme = target.find("://");
    if (scheme != std::string::npos && scheme < target.find_first_of("/?")) {
        const std::size_t start = std::min(target.find_first_of("/?", scheme + 3), target.size());
        if (start < target.size() && target[start] == '?')
            target.insert(start, "/");
    } else if (target.empty() || target[0] == '?') {
        target.insert(0, "/");
    }
    std::string out;
    out.reserve(target.size());
    for (const char c : target) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

std::string DefaultPortFor(const std::string& scheme) {
    return EqualsNoCase(scheme, "https") ? kHttpsDefaultPort : kHttpDefaultPort;
}

std::string PortOrDefault(const std::string& port, const std::string& scheme) {
    return port.empty() ? DefaultPortFor(scheme) : port;
}

std::string DocumentNameFromPath(const std::string& path) {
    std::string name = path.substr(0, path.find('?'));
    if (name.empty() || name.back() == '/')
        return "document.htm";
    const auto slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    if (name.size() > 255)
        name.resize(255);
    return name.substr(0, name.find('?'));
}

std::string RelocationBase(const std::string& path) {
    const std::string head = path.substr(0, path.find('?'));
    const auto cut = head.find_last_of("/:");
    if (cut == std::string::npos)
        return {};
    return head.substr(0, cut + 1);
}

} // namespace clipvane
