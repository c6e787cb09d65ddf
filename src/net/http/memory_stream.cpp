/*
 * Implements MemoryStream as a position over a std::string. Write grows the string as needed,
 * leaving a zero-filled gap when the position was sought past the end. Read copies what lies
 * between the position and the end. SetSize truncates or extends, pulling the position back if it
 * would lie beyond.
 */
#include "net/http/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace clipvane {

bool MemoryStream::Seek(std::int64_t position) {
    if (position < 0)
        return false;
    position_ = position;
    return true;
}

std::size_t MemoryStream::Write(const void* data, std::size_t length) {
    const auto end = static_cast<std::size_t>(position_) + length;
    if (end > bytes_.size())
        bytes_.resize(end);
    if (length > 0)
        std::memcpy(bytes_.data() + position_, data, length);
    position_ = static_cast<std::int64_t>(end);
    return length;
}

std::size_t MemoryStream::Read(void* data, std::size_t length) {
    // A position at or past the end reads nothing.
    if (position_ >= Size())
        return 0;
    const std::size_t n = std::min(length, bytes_.size() - static_cast<std::size_t>(position_));
    std::memcpy(data, bytes_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
}

bool MemoryStream::SetSize(std::int64_t size) {
    if (size < 0)
        return false;
    bytes_.resize(static_cast<std::size_t>(size));
    position_ = std::min(position_, size);
    return true;
}

} // namespace clipvane
