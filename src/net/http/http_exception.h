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

// A failure of the client's own while a request is built or a response is
// read (a value it cannot send, a response it cannot read): it ends the
// request through the client's failure path, the text becoming the reason
// and `Status` (the client's 404 for local failures) the status.
class EHttpLocalFailure : public std::runtime_error {
public:
    explicit EHttpLocalFailure(const std::string& message, int status = 404)
        : std::runtime_error(message), Status(status) {}

    int Status; // the StatusCode the request ends with
};

} // namespace clipvane
