#pragma once
// Decoder of a chunked body, one step at a time: each step runs over the
// bytes it is given until it finds one piece of chunk data, the bytes run
// out, or the body ends. It keeps its state between steps, so a size line or
// the line after a chunk may be split anywhere. Data pieces point into the
// caller's bytes (no copy). Pure code; any thread, one body at a time.

#include <cstddef>
#include <cstdint>

namespace clipvane {

class ChunkDecoder {
public:
    enum State : int {
        kLength = 0,   // reading the hexadecimal size
        kSizeLine = 1, // skipping the rest of the size line (extensions, CR, LF)
        kData = 2,     // delivering chunk data
        kChunkEnd = 3, // skipping to the end of the line after the data
        kDone = 4,     // the zero-size chunk's line was passed: the body is complete
    };
    // More significant digits than this cannot be a size we could ever hold.
    static constexpr int kMaxSizeDigits = 8;

    struct Step {
        std::size_t used = 0;         // bytes consumed, the piece included
        const char* data = nullptr;   // a piece of chunk data, or none
        std::size_t size = 0;
    };

    void Reset();
    // Decodes from `data` until one piece of chunk data is found (never 0
    // bytes), the bytes are used up, or the body completes. A size with too
    // many digits stops decoding and sets Failed().
    Step Next(const char* data, std::size_t length);

    State state() const { return state_; }
    bool Done() const { return state_ == kDone; }
    bool Failed() const { return failed_; }

private:
    State state_ = kLength;
    std::uint32_t chunkLength_ = 0;
    std::uint32_t chunkReceived_ = 0;
    int sizeDigits_ = 0;
    bool failed_ = false;
};

} // namespace clipvane
