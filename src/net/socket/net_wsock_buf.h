#pragma once
// The socket's send buffer: a chain of fixed-size chunks written at the
// tail and read at the head. Emptied chunks go to a free list and are
// reused, so a connection that sends steadily allocates nothing after its
// first few chunks.
//
// Thread: the handler carries its own lock; TCustomWSocket takes it around
// PutDataInSendBuffer, TryToSend and DeleteAll. The handler owns its chunks.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace clipvane {

inline constexpr int kNetBufDefaultSize = 1460;

// Send-buffer misuse ("TNetBufferHandler.Remove: ...").
class ENetBufferException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One chunk: `BufSize` bytes, filled up to WrCount, read up to RdCount.
class TNetBuffer {
public:
    explicit TNetBuffer(int bufSize);
    ~TNetBuffer();
    TNetBuffer(const TNetBuffer&) = delete;
    TNetBuffer& operator=(const TNetBuffer&) = delete;

    // Appends as much of `data` as fits; returns the count taken.
    int Write(const char* data, int len);
    // The unread bytes: address and count.
    const char* Peek(int& len) const;
    // Marks `len` more bytes read; returns the count really removed.
    int Remove(int len);
    bool Full() const { return WrCount >= BufSize; }
    void Clear() {
        WrCount = 0;
        RdCount = 0;
    }

    int BufSize;
    int WrCount = 0;
    int RdCount = 0;
    std::unique_ptr<char[]> Buf;
    TNetBuffer* Next = nullptr;

    // Chunks alive in the whole process (for leak checks).
    static long LiveCount();
};

class TNetBufferHandler {
public:
    // A size of 0 or less means kNetBufDefaultSize.
    explicit TNetBufferHandler(int bufSize = kNetBufDefaultSize);
    ~TNetBufferHandler();
    TNetBufferHandler(const TNetBufferHandler&) = delete;
    TNetBufferHandler& operator=(const TNetBufferHandler&) = delete;

    int BufSize() const { return FBufSize; }
    // Applies to chunks made from now on; a size of 0 or less means the default.
    void SetBufSize(int value);

    // Appends `len` bytes (nothing for len <= 0 or no data).
    void Write(const char* data, int len);
    // The first chunk's unread bytes; nullptr and 0 when the buffer is empty.
    const char* Peek(int& len) const;
    // Removes `len` bytes from the first chunk; a chunk read to its end is
    // emptied and moved to the front of the free list. Throws
    // "TNetBufferHandler.Remove: Invalid Len <len>" when len exceeds the
    // first chunk's unread bytes (or is negative) and
    // "TNetBufferHandler.Remove: nothing to remove" when the buffer is empty.
    void Remove(int len);
    // Moves every chunk in use to the free list.
    void DeleteAll();
    bool IsEmpty() const { return FHead == nullptr; }
    // Unread bytes in all chunks.
    std::int64_t Size() const;

    // Observers: chunks in use (head first) and on the free list.
    int UsedCount() const;
    int FreeCount() const;
    // Write count of the n-th chunk in use (0-based), -1 past the end.
    int UsedChunkWrCount(int n) const;

    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    std::recursive_mutex& Mutex() { return FLock; }

private:
    TNetBuffer* TakeFree();
    // Takes an emptied chunk out of use; FLock is held by the caller.
    void Recycle(TNetBuffer* b);

    int FBufSize;
    TNetBuffer* FHead = nullptr; // chunks in use, in order
    TNetBuffer* FTail = nullptr;
    TNetBuffer* FFree = nullptr; // free list, most recently emptied first
    std::recursive_mutex FLock;
};

} // namespace clipvane
