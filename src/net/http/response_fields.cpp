/*
 * Pure helpers that split raw header bytes into lines and read an HTTP/1.x status line and single
 * field values, keeping no state between calls. The response parser uses them per line:
 * FindLineFeed then LineBefore to cut a line, ParseStatusLine on the first line, ParseHeaderField
 * on the rest, and the value parsers by field name.
 */
#include "net/http/response_fields.h"

#include "common/text.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace clipvane {

std::size_t FindLineFeed(const char* data, std::size_t length) {
    const void* p = std::memchr(data, '\n', length);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - data) : std::string::npos;
}

std::string LineBefore(const char* data, std::size_t lf) {
    std::size_t n = lf;
    // Only one CR is dropped: "ab\r\r\n" with lf at 4 yields "ab\r".
    if (n > 0 && data[n - 1] == '\r')
        --n;
    return std::string(data, n);
}

StatusLine ParseStatusLine(const std::string& line) {
    StatusLine result;
    // A line shorter than eight characters gives a shorter head, which fails both comparisons, so
    // no later index runs past its end.
    const std::string head = line.substr(0, 8);
    if (head != "HTTP/1.0" && head != "HTTP/1.1")
        return result;
    result.isHttp = true;
    result.version = line.substr(5, 3);
    // Blanks, then exactly three digits, then the end or a blank.
    std::size_t start = 8;
    while (start < line.size() && line[start] == ' ')
        ++start;
    const auto isDigit = [&](std::size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
    // start > 8 demands at least one blank after the version; "HTTP/1.1 200OK" fails because the
    // fourth character is no blank, and so does "HTTP/1.1 2000".
    const bool threeDigits = start > 8 && isDigit(start) && isDigit(start + 1) && isDigit(start + 2) &&
                             (start + 3 == line.size() || line[start + 3] == ' ');
    if (!threeDigits)
        return result;
    result.status = (line[start] - '0') * 100 + (line[start + 1] - '0') * 10 + (line[start + 2] - '0');
    // The reason begins after the one blank that follows the digits: "HTTP/1.1 404" and "HTTP/1.1
    // 404 " both leave it empty, "HTTP/1.1 404 Not Found" gives "Not Found".
    if (start + 4 <= line.size())
        result.reason = line.substr(start + 4);
    return result;
}

std::optional<HeaderField> ParseHeaderField(const std::string& line) {
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    HeaderField field;
    field.name = LowerAscii(line.substr(0, colon));
    std::size_t p = colon + 1;
    // Blanks after the colon are skipped, but never the line's last character.
    while (p + 1 < line.size() && line[p] == ' ')
        ++p;
    // The skip stops at the last character, so "a: " gives the value " " rather than empty, "a:"
    // gives empty, and "a:   x" gives "x".
    field.value = line.substr(p);
    return field;
}

std::int64_t ParseContentLength(const std::string& value) {
    const std::string t = TrimControl(value);
    if (t.empty())
        return -1;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (*first == '+')
        ++first;
    std::int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(first, last, n);
    // Rejects trailing characters ("12x"), a lone "+" (first == last) and values beyond int64;
    // "-5" and "+-5" parse but fail n < 0.
    if (ec != std::errc() || ptr != last || first == last || n < 0)
        return -1;
    return n;
}

namespace {

// A run of decimal digits at the front of `text`, taken off it.
bool TakeNumber(std::string_view& text, std::int64_t& n) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + digits, n);
    if (ec != std::errc())
        return false;
    text.remove_prefix(digits);
    return true;
}

bool TakeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

} // namespace

std::optional<ContentRange> ParseContentRange(const std::string& value) {
    const std::string trimmed = TrimControl(value);
    std::string_view text = trimmed;
    // The unit is matched without case and needs exactly one blank after it: "Bytes 0-4/10"
    // passes, "bytes  0-4/10" fails at the first number.
    if (text.size() < 6 || !EqualsNoCase(text.substr(0, 5), "bytes") || text[5] != ' ')
        return std::nullopt;
    text.remove_prefix(6);
    ContentRange r;
    if (TakeChar(text, '*')) {
        // Unsatisfied: only the complete length, which must be known.
        if (!TakeChar(text, '/') || !TakeNumber(text, r.complete) || !text.empty())
            return std::nullopt;
        return r;
    }
    if (!TakeNumber(text, r.first) || !TakeChar(text, '-') || !TakeNumber(text, r.last) || !TakeChar(text, '/'))
        return std::nullopt;
    if (!TakeChar(text, '*') && !TakeNumber(text, r.complete))
        return std::nullopt;
    // When the complete length is known, last must lie inside it: "bytes 0-9/10" passes, "bytes
    // 0-10/10" fails.
    if (!text.empty() || r.last < r.first || (r.complete >= 0 && r.last >= r.complete))
        return std::nullopt;
    r.satisfied = true;
    return r;
}

bool ExpectsNoBody(std::int64_t contentLength, bool isHeadRequest, const std::string& transferEncoding, int status) {
    if (contentLength == 0 || isHeadRequest)
        return true;
    // The status decides only when neither a length nor chunking frames the body: then 1xx, 204,
    // 301, 302, 304, 401 and 407 end at the header, while a 200 reads on.
    if (contentLength == -1 && transferEncoding != "chunked") {
        return status < 200 || status == 204 || status == 301 || status == 302 || status == 304 ||
               IsAuthChallengeStatus(status);
    }
    return false;
}

ConnectionDirective ParseConnectionDirective(const std::string& value) {
    // The whole trimmed value is compared, so a list such as "keep-alive, upgrade" matches neither
    // and leaves the decision unchanged.
    const std::string v = LowerAscii(TrimControl(value));
    if (v == "close")
        return ConnectionDirective::Close;
    if (v == "keep-alive")
        return ConnectionDirective::KeepAlive;
    return ConnectionDirective::Unchanged;
}

} // namespace clipvane
