#pragma once
// Decoder of a chunked body, fed with whatever pieces the socket delivers; it
// keeps its state between pieces, so a size line or the line after a chunk
// may be split anywhere. Data bytes are handed out in place (no copy).
// Pure code; any thread, one body at a time.

#include <cstddef>
#include <cstdint>
#include <functional>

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

    using Deliver = std::function<void(const char* data, std::size_t length)>;

    void Reset();
    // Runs over `data` while bytes remain and the body is not complete; calls
    // `deliver` once per piece of chunk data (never with 0 bytes). Returns the
    // bytes consumed: all of them unless the body completed inside the block.
    // A size with too many digits stops decoding and sets Failed().
    std::size_t Feed(const char* data, std::size_t length, const Deliver& deliver);

    State state() const { return state_; }
    bool Done() const { return state_ == kDone; }
    bool Failed() const { return failed_; }
    std::uint32_t chunkLength() const { return chunkLength_; }
    std::uint32_t chunkReceived() const { return chunkReceived_; }

private:
    State state_ = kLength;
    std::uint32_t chunkLength_ = 0;
    std::uint32_t chunkReceived_ = 0;
    int sizeDigits_ = 0;
    bool failed_ = false;
};

} // namespace clipvane
