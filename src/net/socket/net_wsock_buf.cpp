/*
 * Keeps a socket's outgoing bytes in a singly linked chain of fixed-capacity chunks.
 * TNetBufferHandler::Write appends at FTail and takes a new chunk when the tail is full or was
 * made at an older size, while Peek and Remove consume from FHead. A chunk read to its end leaves
 * the chain through Recycle and lands on the free list, where TakeFree hands it out again cleared;
 * it is deleted instead if its size no longer matches FBufSize. Changes to the chain and free list
 * happen under the recursive FLock.
 */
#include "net/socket/net_wsock_buf.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace clipvane {

namespace {
// Every TNetBuffer constructor raises this and every destructor lowers it, so it counts the chunks
// alive across all handlers.
std::atomic<long> gLiveChunks{0};
}

TNetBuffer::TNetBuffer(int bufSize)
    : BufSize(bufSize > 0 ? bufSize : kNetBufDefaultSize), Buf(new char[static_cast<std::size_t>(BufSize)]) {
    ++gLiveChunks;
}

TNetBuffer::~TNetBuffer() { --gLiveChunks; }

long TNetBuffer::LiveCount() { return gLiveChunks.load(); }

int TNetBuffer::Write(const char* data, int len) {
    // Room is what lies between WrCount and capacity; a full chunk, or a len of 0 or less, takes
    // nothing and returns 0.
    const int room = BufSize - WrCount;
    const int n = std::min(room, len);
    if (n <= 0)
        return 0;
    std::memcpy(Buf.get() + WrCount, data, static_cast<std::size_t>(n));
    WrCount += n;
    return n;
}

const char* TNetBuffer::Peek(int& len) const {
    len = WrCount - RdCount;
    return Buf.get() + RdCount;
}

int TNetBuffer::Remove(int len) {
    // Clamped to the unread span, so a negative len removes nothing and an oversized one stops at
    // WrCount.
    const int n = std::clamp(len, 0, WrCount - RdCount);
    RdCount += n;
    return n;
}

TNetBufferHandler::TNetBufferHandler(int bufSize) : FBufSize(bufSize > 0 ? bufSize : kNetBufDefaultSize) {}

TNetBufferHandler::~TNetBufferHandler() {
    for (TNetBuffer* list : {FHead, FFree}) {
        while (list) {
            TNetBuffer* next = list->Next;
            delete list;
            list = next;
        }
    }
}

void TNetBufferHandler::SetBufSize(int value) {
    std::lock_guard guard(FLock);
    const int size = value > 0 ? value : kNetBufDefaultSize;
    if (size == FBufSize)
        return;
    FBufSize = size;
    // Free chunks of the old size would break the fixed-capacity layout.
    while (FFree) {
        TNetBuffer* next = FFree->Next;
        delete FFree;
        FFree = next;
    }
}

TNetBuffer* TNetBufferHandler::TakeFree() {
    TNetBuffer* b = FFree;
    if (b) {
        FFree = b->Next;
        b->Next = nullptr;
        b->Clear();
        return b;
    }
    // With no recycled chunk, a fresh one is made at the current size, which is always above 0, so
    // the caller's Write loop always makes progress.
    return new TNetBuffer(FBufSize);
}

void TNetBufferHandler::Write(const char* data, int len) {
    if (!data || len <= 0)
        return;
    std::lock_guard guard(FLock);
    while (len > 0) {
        // Example with the default 1460: writing 3000 bytes to an empty handler fills two chunks
        // and puts the last 80 bytes in a third.
        if (!FTail || FTail->Full() || FTail->BufSize != FBufSize) {
            TNetBuffer* b = TakeFree();
            if (FTail)
                FTail->Next = b;
            else
                FHead = b;
            FTail = b;
        }
        const int n = FTail->Write(data, len);
        data += n;
        len -= n;
    }
}

const char* TNetBufferHandler::Peek(int& len) const {
    if (!FHead) {
        len = 0;
        return nullptr;
    }
    return FHead->Peek(len);
}

void TNetBufferHandler::Remove(int len) {
    std::lock_guard guard(FLock);
    if (!FHead)
        throw ENetBufferException("TNetBufferHandler.Remove: nothing to remove");
    // The head chunk always holds unread bytes, because one read to its end is taken off at once,
    // so a len of 0 passes and changes nothing.
    if (len < 0 || len > FHead->WrCount - FHead->RdCount)
        throw ENetBufferException("TNetBufferHandler.Remove: Invalid Len " + std::to_string(len));
    FHead->Remove(len);
    if (FHead->RdCount >= FHead->WrCount) {
        TNetBuffer* b = FHead;
        FHead = b->Next;
        if (!FHead)
            FTail = nullptr;
        Recycle(b);
    }
}

void TNetBufferHandler::Recycle(TNetBuffer* b) {
    // Only chunks of the current size go back on the free list; one left
    // over from before a size change is dropped.
    b->Clear();
    if (b->BufSize == FBufSize) {
        b->Next = FFree;
        FFree = b;
    } else {
        delete b;
    }
}

void TNetBufferHandler::DeleteAll() {
    std::lock_guard guard(FLock);
    while (FHead) {
        TNetBuffer* b = FHead;
        FHead = b->Next;
        Recycle(b);
    }
    // FTail still pointed at a recycled chunk; clearing it keeps the next Write from linking onto
    // the free list.
    FTail = nullptr;
}

std::int64_t TNetBufferHandler::Size() const {
    std::int64_t total = 0;
    for (const TNetBuffer* b = FHead; b; b = b->Next)
        total += b->WrCount - b->RdCount;
    return total;
}

int TNetBufferHandler::UsedCount() const {
    int n = 0;
    for (const TNetBuffer* b = FHead; b; b = b->Next)
        ++n;
    return n;
}

int TNetBufferHandler::FreeCount() const {
    int n = 0;
    for (const TNetBuffer* b = FFree; b; b = b->Next)
        ++n;
    return n;
}

int TNetBufferHandler::UsedChunkWrCount(int index) const {
    const TNetBuffer* b = FHead;
    for (int i = 0; b && i < index; ++i)
        b = b->Next;
    return b ? b->WrCount : -1;
}

} // namespace clipvane
