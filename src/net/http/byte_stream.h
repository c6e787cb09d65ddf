#pragma once
// The stream interface the HTTP client writes bodies into (ReceiveStream) and
// reads request bodies from (SendStream). The client never creates or frees a
// stream: the caller owns it and keeps it alive for the request.
// Not thread-safe; used on the client's thread only.

#include <cstddef>
#include <cstdint>
#include <string>

namespace clipvane {

class ByteStream {
public:
    virtual ~ByteStream() = default;

    virtual std::int64_t Size() const = 0;
    virtual std::int64_t Position() const = 0;
    // Moves the position; positions past the end are allowed (a later write extends).
    virtual bool Seek(std::int64_t position) = 0;
    // Writes at the position and advances it. Returns the bytes written: fewer
    // than `length` only on failure, with ErrorText() saying why.
    virtual std::size_t Write(const void* data, std::size_t length) = 0;
    // Reads at the position and advances it; 0 at the end or on failure.
    virtual std::size_t Read(void* data, std::size_t length) = 0;
    // Cuts or extends the stream to `size`; the position is kept unless it
    // now lies past the end, then it moves to the end.
    virtual bool SetSize(std::int64_t size) = 0;
    virtual std::string ErrorText() const = 0;
};

} // namespace clipvane
