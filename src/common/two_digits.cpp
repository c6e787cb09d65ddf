/*
 * Writes a number as decimal text and adds one leading zero when it is below 10.
 */
#include "common/two_digits.h"

namespace clipvane {

std::string TwoDigits(std::int32_t n) {
    std::string text = std::to_string(n);
    if (n < 10)
        text.insert(text.begin(), '0');
    return text;
}

} // namespace clipvane
