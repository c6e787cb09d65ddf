#pragma once
// Time texts of the progress displays. Pure code, any thread.

#include <cstdint>
#include <string>

namespace clipvane {

// Decimal text of `n`, with a "0" in front when n is below 10 (7 -> "07",
// 0 -> "00", 123 -> "123"). Negative numbers are below 10 too: -5 -> "0-5",
// as the rule says; callers pass counts of minutes and seconds.
std::string TwoDigits(std::int32_t n);

} // namespace clipvane
