#pragma once
// Shared pieces of the fuzz targets: a check that aborts in every build (the
// replay build has no sanitizer to catch a broken promise), and a small
// reader that cuts an input into the parts a target needs.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Aborts with the broken condition: libFuzzer keeps the input as a crash and
// the replay test fails.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace clipvane::fuzz {

// Takes leading bytes and separated parts off an input, front to back.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    // The next byte, or 0 when the input is used up.
    unsigned char Byte() {
        if (rest_.empty())
            return 0;
        const auto b = static_cast<unsigned char>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }

    // The text up to the first `separator` (which is dropped), or all that is
    // left when there is none.
    std::string_view Part(char separator = '\0') {
        const std::size_t at = rest_.find(separator);
        const std::string_view part = rest_.substr(0, at);
        rest_ = at == std::string_view::npos ? std::string_view() : rest_.substr(at + 1);
        return part;
    }

    bool HasPart(char separator = '\0') const { return rest_.find(separator) != std::string_view::npos; }
    std::string_view Rest() const { return rest_; }

private:
    std::string_view rest_;
};

} // namespace clipvane::fuzz
