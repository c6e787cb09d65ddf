#include "net/http/chunk_decoder.h"

#include "common/text.h"

#include <algorithm>
#include <cstring>

namespace clipvane {

namespace {

// Moves `pos` past the next line feed; false (with `pos` at the end) while
// the line has not ended within this piece.
bool SkipPastLineFeed(const char* data, std::size_t length, std::size_t& pos) {
    const void* lf = std::memchr(data + pos, '\n', length - pos);
    if (!lf) {
        pos = length;
        return false;
    }
    pos = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
    return true;
}

} // namespace

void ChunkDecoder::Reset() {
    state_ = kLength;
    chunkLength_ = 0;
    chunkReceived_ = 0;
    sizeDigits_ = 0;
    digits_ = 0;
    afterLineFeed_ = kData;
    failed_ = false;
    failedSize_ = false;
}

void ChunkDecoder::Fail(bool inSize) {
    failed_ = true;
    failedSize_ = inSize;
}

void ChunkDecoder::ExpectLineFeed(State next) {
    afterLineFeed_ = next;
    state_ = kLineFeed;
}

void ChunkDecoder::EndOfLine(State next) {
    if (next == kLength) {
        chunkLength_ = 0;
        chunkReceived_ = 0;
        sizeDigits_ = 0;
        digits_ = 0;
    }
    state_ = next;
}

ChunkDecoder::Step ChunkDecoder::Next(const char* data, std::size_t length) {
    Step step;
    std::size_t& pos = step.used;
    while (pos < length && state_ != kDone && !failed_ && step.size == 0) {
        const char c = data[pos];
        switch (state_) {
        case kLength: {
            const int v = HexDigitValue(c);
            if (v < 0) {
                // A size needs a digit: "-5", "x" or an empty line is none.
                if (digits_ == 0)
                    Fail(true);
                else
                    state_ = kSizeLine; // the byte is left for the size-line state
                break;
            }
            ++digits_;
            if (chunkLength_ != 0 || v != 0)
                ++sizeDigits_;
            if (sizeDigits_ > kMaxSizeDigits) {
                Fail(true);
                break;
            }
            chunkLength_ = chunkLength_ * 16 + static_cast<std::uint32_t>(v);
            ++pos;
            break;
        }
        case kSizeLine:
            ++pos;
            if (c == ' ' || c == '\t')
                break;
            if (c == ';')
                state_ = kExtension;
            else if (c == '\r')
                ExpectLineFeed(kData);
            else if (c == '\n')
                state_ = kData;
            else
                Fail(true); // junk after the digits
            break;
        case kExtension:
            if (SkipPastLineFeed(data, length, pos))
                state_ = kData;
            break;
        case kLineFeed:
            ++pos;
            if (c != '\n') {
                Fail(afterLineFeed_ == kData);
                break;
            }
            EndOfLine(afterLineFeed_);
            break;
        case kData: {
            const std::size_t want = chunkLength_ - chunkReceived_;
            const std::size_t n = std::min(want, length - pos);
            if (n > 0) {
                step.data = data + pos;
                step.size = n;
                pos += n;
                chunkReceived_ += static_cast<std::uint32_t>(n);
            }
            if (chunkReceived_ == chunkLength_)
                state_ = kChunkEnd;
            break;
        }
        case kChunkEnd:
            if (chunkLength_ == 0) {
                // After the last chunk the first line that follows, normally
                // the empty one, completes the body; trailers are not read.
                if (SkipPastLineFeed(data, length, pos))
                    state_ = kDone;
                break;
            }
            ++pos;
            if (c == '\r')
                ExpectLineFeed(kLength);
            else if (c == '\n')
                EndOfLine(kLength);
            else
                Fail(false); // the data was longer than its size said
            break;
        case kDone: break;
        }
    }
    return step;
}

} // namespace clipvane
