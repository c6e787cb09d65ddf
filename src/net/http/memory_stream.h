#pragma once
// A ByteStream held in memory: request bodies to post, and bodies small
// enough to keep (tests, the tool's checks). Owns its bytes.

#include "net/http/byte_stream.h"

#include <string>

namespace clipvane {

class MemoryStream final : public ByteStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

    const std::string& Bytes() const { return bytes_; }

    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t Position() const override { return position_; }
    bool Seek(std::int64_t position) override;
    std::size_t Write(const void* data, std::size_t length) override;
    std::size_t Read(void* data, std::size_t length) override;
    bool SetSize(std::int64_t size) override;
    std::string ErrorText() const override { return {}; }

private:
    std::string bytes_;
    std::int64_t position_ = 0;
};

} // namespace clipvane
