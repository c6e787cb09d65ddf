/*
 * Splits addresses and references into their components and joins them again. SplitReference cuts
 * any text into scheme, authority, path, query and fragment. SplitAddress builds on it and divides
 * the authority into user information, host and port through splitHostPort. ResolveReference
 * splits the base and the reference, picks the target's components case by case, and cleans the
 * chosen path with RemoveDotSegments, merging a relative path with the base's first. It then joins
 * the result with ComposeReference. No function keeps state between calls.
 */
#include "common/address.h"

#include "common/text.h"

#include <algorithm>

namespace clipvane {

namespace {

// A scheme must be non-empty and start with a letter: "http", "svn+ssh" and "a1.b-c" pass, while
// "1http" and "" fail.
bool isSchemeText(std::string_view text) {
    if (text.empty())
        return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text.front()))
        return false;
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; });
}

bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct HostPort {
    std::string_view host;
    std::string_view port;
    bool bracketed = false;
};

// A bracketed host runs to the first "]" and may be followed only by ":" and a port, so
// "[::1]:8080" gives host "::1" and port "8080". Otherwise the port follows the last ":", and a
// ":" still left in the host rejects the text, as with "::1:80". An empty port, as in "host:",
// passes because allDigits holds on empty text.
std::optional<HostPort> splitHostPort(std::string_view text) {
    HostPort out;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        out.host = text.substr(1, close - 1);
        out.bracketed = true;
        const std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            out.port = after.substr(1);
        }
    } else {
        const std::size_t colon = text.rfind(':');
        // With no ":", substr(0, npos) keeps the whole text as the host and the port stays empty.
        out.host = text.substr(0, colon);
        if (colon != std::string_view::npos)
            out.port = text.substr(colon + 1);
        if (out.host.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    if (!allDigits(out.port))
        return std::nullopt;
    return out;
}

// RFC 3986, section 5.2.3.
std::string mergePaths(const UriReference& base, const std::string& path) {
    // With an authority and an empty base path, the merged path needs a leading "/" to stay apart
    // from the authority.
    if (base.authority && base.path.empty())
        return "/" + path;
    // Everything up to and including the base's last "/" is kept, so base "/a/b" and "c" give
    // "/a/c". A base path without "/" leaves the reference path alone.
    const std::size_t slash = base.path.rfind('/');
    return (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + path;
}

// Drops the last segment of `output` and the "/" before it.
void dropLastSegment(std::string& output) {
    // With no "/" the whole output is erased: "/a/b" becomes "/a", and "/a" becomes "".
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
}

} // namespace

std::optional<AddressParts> SplitAddress(std::string_view text) {
    const UriReference ref = SplitReference(text);
    // Both a scheme and "//" are needed, so "mailto:x" or "/path" give nothing.
    if (!ref.scheme || !ref.authority)
        return std::nullopt;
    std::string_view authority = *ref.authority;
    std::string_view userInfo;
    // The last "@" ends the user information, so "u@x@host" gives user "u@x" and host "host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    const std::optional<HostPort> hostPort = splitHostPort(authority);
    if (!hostPort)
        return std::nullopt;
    AddressParts parts;
    parts.scheme = LowerAscii(*ref.scheme);
    // The user ends at the first ":", so "u:p:q" yields password "p:q". Without ":", the whole
    // user information becomes the user.
    const std::size_t colon = userInfo.find(':');
    parts.user = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos)
        parts.password = std::string(userInfo.substr(colon + 1));
    parts.host = std::string(hostPort->host);
    parts.port = std::string(hostPort->port);
    parts.bracketedHost = hostPort->bracketed;
    parts.path = ref.path;
    parts.hasQuery = ref.query.has_value();
    parts.query = ref.query.value_or(std::string());
    parts.hasFragment = ref.fragment.has_value();
    parts.fragment = ref.fragment.value_or(std::string());
    return parts;
}

std::string AddressHost(std::string_view text) {
    const std::optional<AddressParts> parts = SplitAddress(text);
    return parts ? parts->host : std::string();
}

// Any ":" marks an IPv6 literal: "::1" becomes "[::1]", and "example.org" stays as it is.
std::string HostInAuthority(std::string_view host) {
    if (host.find(':') != std::string_view::npos)
        return "[" + std::string(host) + "]";
    return std::string(host);
}

bool HostInDomain(std::string_view host, std::string_view domain) {
    const auto bare = [](std::string_view name) {
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        if (!name.empty() && name.back() == '.')
            name.remove_suffix(1);
        return LowerAscii(name);
    };
    const std::string h = bare(host), d = bare(domain);
    if (d.empty() || h.size() < d.size())
        return false;
    if (h == d)
        return true;
    // A longer host must end in the domain with a "." just before it: "a.example.org" is under
    // "example.org", but "badexample.org" is not.
    return h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.';
}

UriReference SplitReference(std::string_view text) {
    UriReference ref;
    const std::size_t colon = text.find_first_of(":/?#");
    // A scheme exists only if the first of ":/?#" is a ":" and the text before it is valid, so
    // "a/b:c" has no scheme.
    if (colon != std::string_view::npos && text[colon] == ':' && isSchemeText(text.substr(0, colon))) {
        ref.scheme = std::string(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
        const std::size_t end = std::min(text.find_first_of("/?#"), text.size());
        ref.authority = std::string(text.substr(0, end));
        text.remove_prefix(end);
    }
    // The fragment is cut off before the query is looked for, so a "?" inside it stays there:
    // "p#a?b" gives fragment "a?b" and no query.
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        ref.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    const std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        ref.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    ref.path = std::string(text);
    return ref;
}

// An absent component writes no delimiter, while a present empty one keeps its delimiter: an empty
// query still writes "?".
std::string ComposeReference(const UriReference& reference) {
    std::string out;
    if (reference.scheme)
        out += *reference.scheme + ":";
    if (reference.authority)
        out += "//" + *reference.authority;
    out += reference.path;
    if (reference.query)
        out += "?" + *reference.query;
    if (reference.fragment)
        out += "#" + *reference.fragment;
    return out;
}

// Consumes the input from the front, one rule per pass, and appends each ordinary segment together
// with its leading "/". For example, "/a/b/../c/./d" gives "/a/c/d".
std::string RemoveDotSegments(std::string_view path) {
    std::string_view input = path;
    std::string output;
    std::string rewritten; // holds the input once a leading "/./" or "/../" became "/"
    // The tail is copied before rewritten is assigned, so this works even when input already views
    // rewritten.
    const auto replaceWithSlash = [&](std::size_t length) {
        rewritten = "/" + std::string(input.substr(length));
        input = rewritten;
    };
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") {
            input.remove_prefix(3);
        } else if (input.substr(0, 2) == "./") {
            input.remove_prefix(2);
        } else if (input.substr(0, 3) == "/./") {
            replaceWithSlash(3);
        } else if (input == "/.") {
            replaceWithSlash(2);
        } else if (input.substr(0, 4) == "/../") {
            replaceWithSlash(4);
            dropLastSegment(output);
        } else if (input == "/..") {
            replaceWithSlash(3);
            dropLastSegment(output);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // Searching from index 1 skips the segment's own leading "/", so "/a/b" appends "/a".
            const std::size_t next = input.find('/', 1);
            const std::size_t length = next == std::string_view::npos ? input.size() : next;
            output.append(input.substr(0, length));
            input.remove_prefix(length);
        }
    }
    return output;
}

std::string ResolveReference(std::string_view base, std::string_view reference) {
    const UriReference b = SplitReference(base);
    const UriReference r = SplitReference(reference);
    UriReference t;
    if (r.scheme) {
        t = r;
        t.path = RemoveDotSegments(r.path);
    } else {
        if (r.authority) {
            t.authority = r.authority;
            t.path = RemoveDotSegments(r.path);
            t.query = r.query;
        } else {
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                t.path = RemoveDotSegments(r.path.front() == '/' ? r.path : mergePaths(b, r.path));
                t.query = r.query;
            }
            t.authority = b.authority;
        }
        t.scheme = b.scheme;
    }
    // The fragment always comes from the reference, never from the base.
    t.fragment = r.fragment;
    return ComposeReference(t);
}

} // namespace clipvane
