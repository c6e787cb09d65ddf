#include "jobs/manifest/manifest_url.h"

#include "common/text.h"

namespace clipvane {

namespace {

// Longer references are refused rather than copied around.
constexpr std::size_t kMaxUriBytes = 64u << 10;

// The five parts of a reference (RFC 3986 appendix B); "defined" tells an
// empty query or authority from a missing one.
struct UriParts {
    std::string_view scheme, authority, path, query, fragment;
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
};

UriParts splitUri(std::string_view text) {
    UriParts parts;
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        parts.hasFragment = true;
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    const std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        parts.hasQuery = true;
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon > 0 && text.substr(0, colon).find('/') == std::string_view::npos) {
        bool scheme = (text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z');
        for (char c : text.substr(0, colon))
            scheme = scheme && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '-' || c == '.');
        if (scheme) {
            parts.hasScheme = true;
            parts.scheme = text.substr(0, colon);
            text = text.substr(colon + 1);
        }
    }
    if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
        const std::size_t slash = text.find('/');
        parts.hasAuthority = true;
        parts.authority = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    parts.path = text;
    return parts;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") {
            input.remove_prefix(3);
        } else if (input.substr(0, 2) == "./") {
            input.remove_prefix(2);
        } else if (input.substr(0, 3) == "/./") {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.substr(0, 4) == "/../" || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const std::size_t last = output.rfind('/');
            output.resize(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            const std::size_t next = input.find('/', 1);
            output.append(input.substr(0, next));
            input = next == std::string_view::npos ? std::string_view() : input.substr(next);
        }
    }
    return output;
}

// RFC 3986 section 5.2.3.
std::string mergePaths(const UriParts& base, std::string_view reference) {
    if (base.hasAuthority && base.path.empty())
        return "/" + std::string(reference);
    const std::size_t slash = base.path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(reference);
    return std::string(base.path.substr(0, slash + 1)) + std::string(reference);
}

bool cleanText(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

bool webAddress(const UriParts& parts) {
    if (!parts.hasScheme || !parts.hasAuthority)
        return false;
    if (!EqualsNoCase(parts.scheme, "http") && !EqualsNoCase(parts.scheme, "https"))
        return false;
    std::string_view host = parts.authority.substr(parts.authority.rfind('@') + 1);
    if (!host.empty() && host.front() != '[')
        host = host.substr(0, host.find(':'));
    return !host.empty();
}

} // namespace

std::string ResolveManifestUri(std::string_view base, std::string_view reference) {
    if (!cleanText(base) || !cleanText(reference) || reference.size() > kMaxUriBytes || base.size() > kMaxUriBytes)
        return {};
    const UriParts b = splitUri(base);
    if (!webAddress(b))
        return {};
    const UriParts r = splitUri(reference);
    UriParts t;
    std::string path;
    if (r.hasScheme) {
        t = r;
        path = removeDotSegments(r.path);
    } else {
        t.scheme = b.scheme;
        t.hasScheme = true;
        if (r.hasAuthority) {
            t.authority = r.authority;
            t.hasAuthority = true;
            path = removeDotSegments(r.path);
            t.query = r.query;
            t.hasQuery = r.hasQuery;
        } else {
            t.authority = b.authority;
            t.hasAuthority = b.hasAuthority;
            if (r.path.empty()) {
                path = std::string(b.path);
                t.query = r.hasQuery ? r.query : b.query;
                t.hasQuery = r.hasQuery || b.hasQuery;
            } else {
                path = removeDotSegments(r.path.front() == '/' ? std::string(r.path) : mergePaths(b, r.path));
                t.query = r.query;
                t.hasQuery = r.hasQuery;
            }
        }
    }
    if (!webAddress(t))
        return {};
    // The fragment never goes to a server: it is left off.
    std::string result = std::string(t.scheme) + "://" + std::string(t.authority) + path;
    if (t.hasQuery)
        result += "?" + std::string(t.query);
    return result;
}

} // namespace clipvane
