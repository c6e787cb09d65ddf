/*
 * Byte-wise ASCII case folding, case-insensitive comparison and search, trimming, and percent
 * decoding. Only the letters a-z and A-Z change case, and bytes of 128 and above pass through
 * untouched.
 */
#include "common/text.h"

#include <algorithm>

namespace clipvane {

namespace {
// No locale is used, so the result is the same on every system and in every thread.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
// The cast makes bytes of 128 and above count as not trimmed, so UTF-8 characters at the ends
// survive.
bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }
} // namespace

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), upper);
    return out;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// An empty `what` matches at `from` itself, including from == text.size(). A `from` beyond the end
// gives npos instead of an out-of-range position.
std::size_t FindNoCase(std::string_view text, std::string_view what, std::size_t from) {
    if (from > text.size())
        return std::string::npos;
    auto it = std::search(text.begin() + from, text.end(), what.begin(), what.end(),
                          [](char x, char y) { return upper(x) == upper(y); });
    // search returns end when nothing matches; an empty pattern returns its starting point, which
    // is kept as the answer.
    if (it == text.end() && !what.empty())
        return std::string::npos;
    return static_cast<std::size_t>(it - text.begin());
}

bool ContainsNoCase(std::string_view text, std::string_view what) {
    return FindNoCase(text, what) != std::string::npos;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string TrimControl(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isTrimmed(text[b]))
        ++b;
    while (e > b && isTrimmed(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string_view TrimOnly(std::string_view text, std::string_view bytes) {
    const std::size_t first = text.find_first_not_of(bytes);
    // When every byte is trimmed, an empty view at the end of `text` is returned, still pointing
    // into `text`.
    if (first == std::string_view::npos)
        return text.substr(text.size());
    return text.substr(first, text.find_last_not_of(bytes) - first + 1);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The two digits must lie inside the text: "a%2Fb" gives "a/b", while a trailing "%4" or
        // "%zz" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace clipvane
