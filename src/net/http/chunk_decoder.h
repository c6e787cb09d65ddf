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
        kLength = 0,    // reading the hexadecimal size
        kSizeLine = 1,  // after the size: blanks, then ";" extensions or the line end
        kData = 2,      // delivering chunk data
        kChunkEnd = 3,  // the line end after the data (after the last chunk: one whole line)
        kDone = 4,      // the zero-size chunk's line was passed: the body is complete
        kExtension = 5, // skipping chunk extensions up to the line feed
        kLineFeed = 6,  // a carriage return was read: the line feed must follow
    };
    // More significant digits than this cannot be a size we could ever hold.
    static constexpr int kMaxSizeDigits = 8;

    struct Step {
        std::size_t used = 0;       // bytes consumed, the piece included
        const char* data = nullptr; // a piece of chunk data, or none
        std::size_t size = 0;
    };

    void Reset();
    // Decodes from `data` until one piece of chunk data is found (never 0
    // bytes), the bytes are used up, or the body completes. A size line that
    // is no hexadecimal number (optionally followed by blanks and ";"
    // extensions), a size with too many digits, or data not followed by a
    // line end stops decoding and sets Failed() with FailedSize() telling which.
    Step Next(const char* data, std::size_t length);

    State state() const { return state_; }
    bool Done() const { return state_ == kDone; }
    bool Failed() const { return failed_; }
    // The failure was in a size line (else in the line end after the data).
    bool FailedSize() const { return failedSize_; }

private:
    State state_ = kLength;
    std::uint32_t chunkLength_ = 0;
    std::uint32_t chunkReceived_ = 0;
    int sizeDigits_ = 0;
    int digits_ = 0; // digits of the size, leading zeros included
    State afterLineFeed_ = kData;
    bool failed_ = false;
    bool failedSize_ = false;

    void Fail(bool inSize);
    void ExpectLineFeed(State next);
    void EndOfLine(State next);
};

} // namespace clipvane
