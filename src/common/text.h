#pragma once
// Byte-wise text helpers shared by the address, page and naming rules.
// Texts are UTF-8 bytes; case folding touches the ASCII letters only, so a
// multi-byte character never changes length or meaning.

#include <string>
#include <string_view>

namespace clipvane {

std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Position (0-based) of the first occurrence, or std::string::npos.
std::size_t FindNoCase(std::string_view text, std::string_view what, std::size_t from = 0);
bool ContainsNoCase(std::string_view text, std::string_view what);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// The value of a hexadecimal digit (either letter case), or -1.
int HexDigitValue(char c);

// Drops leading and trailing bytes with codes up to 32 (blanks and control characters).
std::string TrimControl(std::string_view text);
// Drops leading and trailing bytes found in `bytes`, for the rules that trim
// fewer characters than TrimControl does (kSpaceAndTab, say). The result is
// a part of `text`.
std::string_view TrimOnly(std::string_view text, std::string_view bytes);
// Blanks in the narrow sense: space and tab.
inline constexpr std::string_view kSpaceAndTab = " \t";

// "%40" -> "@" (either letter case of the hex digits); a "%" without two hex
// digits after it stays as it is. Every byte is kept, NUL and "/" included:
// the caller decides what is safe.
std::string PercentDecode(std::string_view text);

} // namespace clipvane
