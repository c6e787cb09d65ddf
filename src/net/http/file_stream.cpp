/*
 * Reads and writes a file through one descriptor with pread and pwrite, keeping its own position_
 * instead of the descriptor's offset. Seek only moves that position, and Write and Read advance it
 * by the bytes they transfer. Failures are reported through return values, and their text is left
 * in error_ for ErrorText.
 */
#include "net/http/file_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clipvane {

FileStream::~FileStream() { Close(); }

// Closes any earlier file first. OpenExisting omits O_CREAT, so a missing file fails;
// CreateTruncate empties an existing file.
bool FileStream::Open(const std::string& path, Mode mode) {
    Close();
    int flags = O_RDWR | O_CLOEXEC;
    if (mode == Mode::CreateTruncate)
        flags |= O_CREAT | O_TRUNC;
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) {
        SetErrno("cannot open file");
        return false;
    }
    path_ = path;
    position_ = 0;
    error_.clear();
    return true;
}

void FileStream::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    position_ = 0;
}

void FileStream::SetErrno(const char* what) { error_ = std::string(what) + " " + path_ + ": " + std::strerror(errno); }

// Returns 0 both when no file is open and when fstat fails.
std::int64_t FileStream::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return 0;
    return st.st_size;
}

// Positions past the end are accepted; a later Write there leaves a gap before the new bytes.
bool FileStream::Seek(std::int64_t position) {
    if (fd_ < 0 || position < 0)
        return false;
    position_ = position;
    return true;
}

std::size_t FileStream::Write(const void* data, std::size_t length) {
    if (fd_ < 0) {
        error_ = "file not open";
        return 0;
    }
    // Writing into a file that somebody deleted succeeds on Linux but the
    // bytes are lost to the user all the same: treat it as a failed write.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
        error_ = "file " + path_ + " was removed";
        return 0;
    }
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    // Loops because pwrite may write fewer bytes than asked; EINTR retries. A zero-byte write is
    // reported as ENOSPC so that it gets an error text. Returns the bytes written, which can be a
    // partial count.
    while (done < length) {
        const ssize_t n = ::pwrite(fd_, p + done, length - done, position_);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetErrno("cannot write file");
            break;
        }
        if (n == 0) {
            errno = ENOSPC;
            SetErrno("cannot write file");
            break;
        }
        done += static_cast<std::size_t>(n);
        position_ += n;
    }
    return done;
}

std::size_t FileStream::Read(void* data, std::size_t length) {
    if (fd_ < 0)
        return 0;
    for (;;) {
        // One pread only: a short count can be returned, and 0 means end of file or an error.
        const ssize_t n = ::pread(fd_, data, length, position_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SetErrno("cannot read file");
            return 0;
        }
        position_ += n;
        return static_cast<std::size_t>(n);
    }
}

bool FileStream::SetSize(std::int64_t size) {
    if (fd_ < 0 || size < 0)
        return false;
    if (::ftruncate(fd_, size) != 0) {
        SetErrno("cannot resize file");
        return false;
    }
    // Keeps the position inside a shortened file.
    if (position_ > size)
        position_ = size;
    return true;
}

} // namespace clipvane
