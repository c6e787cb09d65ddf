/*
 * Turns the client's chosen values into header lines. PercentEncodeNonAscii escapes each byte from
 * 0x80 up. BuildRequestLines writes the request line and then the fields in a fixed order,
 * skipping those whose value is empty.
 */
#include "net/http/request_lines.h"

namespace clipvane {

std::string PercentEncodeNonAscii(const std::string& target) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (const char ch : target) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
            continue;
        }
        out += '%';
        // High nibble first, then low: byte 0xC3 becomes "%C3".
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

std::vector<std::string> BuildRequestLines(const RequestLineValues& v) {
    const bool withBody = v.method == "POST" || v.method == "PUT";
    std::vector<std::string> lines;
    // Encoding an already encoded target changes nothing, since the output is all ASCII and "%"
    // itself passes through.
    lines.push_back(v.method + " " + PercentEncodeNonAscii(v.target) + " HTTP/" + v.version);
    const auto add = [&lines](const char* name, const std::string& value) {
        if (!value.empty())
            lines.push_back(std::string(name) + ": " + value);
    };
    add("From", v.sender);
    add("Accept", v.accept);
    add("Referer", v.referer);
    add("Connection", v.connection);
    add("Accept-Language", v.acceptLanguage);
    if (v.method != "HEAD")
        add("Accept-Encoding", v.acceptEncoding);
    if (withBody)
        add("Content-Type", v.contentType);
    add("User-Agent", v.agent);
    // The scheme's own port goes unsaid (80 for http, 443 for https).
    if (!v.port.empty() && v.port != v.defaultPort)
        lines.push_back("Host: " + v.host + ":" + v.port);
    else
        lines.push_back("Host: " + v.host);
    if (v.noCache)
        lines.push_back("Pragma: no-cache");
    add("Proxy-Connection", v.proxyConnection);
    // An unset length adds no line; a length of 0 still sends "Content-Length: 0", and a negative
    // one is written as 0.
    if (withBody && v.contentLength)
        lines.push_back("Content-Length: " + std::to_string(*v.contentLength < 0 ? 0 : *v.contentLength));
    add("If-Modified-Since", v.modifiedSince);
    // Authorization lines are added as given, with no check for empty entries.
    lines.insert(lines.end(), v.authorization.begin(), v.authorization.end());
    add("Cookie", v.cookie);
    // Either bound alone gives an open range: a begin of "500" with no end sends "bytes=500-".
    if (!v.rangeBegin.empty() || !v.rangeEnd.empty())
        lines.push_back("Range: bytes=" + v.rangeBegin + "-" + v.rangeEnd);
    return lines;
}

} // namespace clipvane
