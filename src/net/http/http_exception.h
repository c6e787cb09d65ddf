#pragma once
// The HTTP client's failure: a fixed message text and a 16-bit number
// (1 busy, 2 nothing to post or put, 5 unsupported version, 6 unexpected
// authentication state, otherwise the status code of a failed request).

#include <cstdint>
#include <stdexcept>
#include <string>

namespace clipvane {

class EHttpException : public std::runtime_error {
public:
    EHttpException(const std::string& message, std::uint16_t errorNumber)
        : std::runtime_error(message), ErrorNumber(errorNumber) {}

    std::uint16_t ErrorNumber;
};

} // namespace clipvane
