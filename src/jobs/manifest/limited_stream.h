#pragma once
// A ByteStream in memory that refuses to grow past a limit: a manifest or a
// segment from a hostile server cannot fill the memory. A refused write
// reports failure, which ends the client's request.

#include "net/http/byte_stream.h"

#include <cstring>
#include <string>

namespace clipvane {

class LimitedMemoryStream final : public ByteStream {
public:
    explicit LimitedMemoryStream(std::size_t limit) : limit_(limit) {}

    std::string& Bytes() { return bytes_; }
    const std::string& Bytes() const { return bytes_; }
    bool Overflowed() const { return overflowed_; }
    void Clear() {
        bytes_.clear();
        overflowed_ = false;
    }

    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t Position() const override { return static_cast<std::int64_t>(bytes_.size()); }
    bool Seek(std::int64_t position) override { return position == Size(); }
    std::size_t Write(const void* data, std::size_t length) override {
        if (length > limit_ - bytes_.size()) {
            overflowed_ = true;
            return 0;
        }
        bytes_.append(static_cast<const char*>(data), length);
        return length;
    }
    std::size_t Read(void*, std::size_t) override { return 0; }
    bool SetSize(std::int64_t size) override {
        if (size < 0 || static_cast<std::size_t>(size) > limit_)
            return false;
        bytes_.resize(static_cast<std::size_t>(size));
        return true;
    }
    std::string ErrorText() const override { return overflowed_ ? "more bytes than the limit" : std::string(); }

private:
    std::size_t limit_;
    std::string bytes_;
    bool overflowed_ = false;
};

} // namespace clipvane
