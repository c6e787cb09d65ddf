/*
 * Converts stored cookies to and from line-per-cookie text. Each line holds six tab-separated
 * fields: name, value, domain, path, a secure flag "0" or "1", and the expiry in decimal. The four
 * text fields are percent-escaped for control bytes, DEL and '%', so a tab or newline inside them
 * cannot break the layout. Serialising leaves out cookies that have expired or carry an expiry of
 * 0. Parsing skips any malformed line instead of rejecting the whole list.
 */
#include "platform/cookie_list.h"

#include "common/text.h"

#include <charconv>

namespace clipvane {

namespace {

std::string escapeField(const std::string& field) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        // "a\tb" becomes "a%09b" and "%" becomes "%25". Bytes of 0x80 and above pass through
        // unchanged.
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

bool unescapeField(std::string_view field, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // Two characters must follow the '%', so "%4" at the end of a field fails.
        if (i + 2 >= field.size())
            return false;
        const int high = HexDigitValue(field[i + 1]);
        const int low = HexDigitValue(field[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        // Skips the two hex digits just consumed.
        i += 2;
    }
    return true;
}

} // namespace

std::string SerializeCookieList(const std::vector<StoredCookie>& cookies, std::int64_t now) {
    std::string text;
    for (const StoredCookie& c : cookies) {
        // With now = 1000, a cookie expiring at 1000 is dropped, and one expiring at 1001 is kept.
        if (c.expires == 0 || c.expires <= now)
            continue;
        text += escapeField(c.name) + '\t' + escapeField(c.value) + '\t' + escapeField(c.domain) + '\t' +
                escapeField(c.path) + '\t' + (c.secure ? "1" : "0") + '\t' + std::to_string(c.expires) + '\n';
    }
    return text;
}

std::vector<StoredCookie> ParseCookieList(std::string_view text) {
    std::vector<StoredCookie> cookies;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final line without a trailing newline is still parsed.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::vector<std::string_view> fields;
        // "a\tb" yields two fields. An empty line yields one empty field, which is then rejected.
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
            if (tab == std::string_view::npos)
                break;
            at = tab + 1;
        }
        if (fields.size() != 6 || (fields[4] != "0" && fields[4] != "1"))
            continue;
        StoredCookie c;
        std::int64_t expires = 0;
        const auto [ptr, ec] = std::from_chars(fields[5].data(), fields[5].data() + fields[5].size(), expires);
        // The whole field must be a positive decimal number. Unlike SerializeCookieList, this does
        // not compare the expiry with the current time.
        if (ec != std::errc() || ptr != fields[5].data() + fields[5].size() || expires <= 0)
            continue;
        // A bad escape in any text field drops the whole line.
        if (!unescapeField(fields[0], c.name) || !unescapeField(fields[1], c.value) ||
            !unescapeField(fields[2], c.domain) || !unescapeField(fields[3], c.path))
            continue;
        c.secure = fields[4] == "1";
        c.expires = expires;
        cookies.push_back(std::move(c));
    }
    return cookies;
}

} // namespace clipvane
