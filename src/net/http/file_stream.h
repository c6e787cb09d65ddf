#pragma once
// A ByteStream over a file on disk (the job runner's output file). Owns its
// descriptor; closes it when destroyed. A write that cannot be completed
// (disk full, quota, the file removed from under us) reports failure rather
// than pretending the bytes arrived.

#include "net/http/byte_stream.h"

#include <string>

namespace clipvane {

class FileStream final : public ByteStream {
public:
    enum class Mode { CreateTruncate, OpenExisting };

    FileStream() = default;
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Opens for reading and writing. Returns false with ErrorText() set.
    bool Open(const std::string& path, Mode mode = Mode::CreateTruncate);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    std::int64_t Size() const override;
    std::int64_t Position() const override { return position_; }
    bool Seek(std::int64_t position) override;
    std::size_t Write(const void* data, std::size_t length) override;
    std::size_t Read(void* data, std::size_t length) override;
    bool SetSize(std::int64_t size) override;
    std::string ErrorText() const override { return error_; }

private:
    void SetErrno(const char* what);

    int fd_ = -1;
    std::int64_t position_ = 0;
    std::string path_;
    std::string error_;
};

} // namespace clipvane
