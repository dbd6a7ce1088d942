/*
 * Serves stream requests from a byte buffer in memory, through the operation table at the end.
 * Open hangs a MemoryBufferHolder on the stream record, the other data operations reach the buffer
 * through it, and Close takes it off again. A read, write or size request on a stream without a
 * holder fails. The request's position doubles as the size: SetSize takes it from there and
 * GetSize leaves it there.
 */
#include "Source/Packages/Kivra/IO/MemoryLayer.h"

#include <cstring>
#include <new>

#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"

namespace System_Kivra {
namespace {

using Tarnwell::Util::Buffer;

constexpr uint64_t kLimit32 = 0xFFFFFFFFull;

Buffer* BufferOf(IORequest* r) {
    MemoryBufferHolder* h = r->stream->memoryBuffer;
    return h ? h->buffer : nullptr;
}

// Resizes keeping the contents; bytes that growth adds read as zeros, so a
// read of an unwritten gap never returns stale heap contents.
void ResizeZeroed(Buffer* b, uint32_t size) {
    const uint32_t old = b->size;
    b->Resize(size);
    if (size > old) std::memset(b->data + old, 0, size - old);
}

bool MemoryOpen(IOLayer*, IORequest* r) {
    auto* holder = new (std::nothrow) MemoryBufferHolder;
    if (!holder) return false;
    // A buffer handed in keeps its size and contents, and owned stays false so that Close leaves
    // it to the caller.
    if (r->buffer) {
        holder->buffer = static_cast<Buffer*>(r->buffer);
    } else {
        holder->buffer = new (std::nothrow) Buffer;
        if (!holder->buffer) {
            delete holder;
            return false;
        }
        holder->owned = true;
        ResizeZeroed(holder->buffer, kMemoryStreamInitialSize);
    }
    r->stream->memoryBuffer = holder;
    r->stream->cursor = 0;
    return true;
}

bool MemoryClose(IOLayer*, IORequest* r) {
    MemoryBufferHolder* h = r->stream->memoryBuffer;
    if (!h) return true;
    if (h->owned && h->buffer) {
        h->buffer->Free();
        delete h->buffer;
    }
    delete h;
    r->stream->memoryBuffer = nullptr;
    return true;
}

bool MemoryRead(IOLayer*, IORequest* r) {
    Buffer* b = BufferOf(r);
    // A position equal to the size is valid and reads 0 bytes; one beyond it fails. With 100 bytes
    // held, a read of 20 at 90 copies 10 and reports 10 in count.
    if (!b || r->position < 0 || uint64_t(r->position) > b->size) return false;
    const uint32_t available = b->size - uint32_t(r->position);
    const uint32_t n = r->count < available ? r->count : available;
    if (n) std::memcpy(r->buffer, b->data + r->position, n);
    r->count = n;
    return true;
}

bool MemoryWrite(IOLayer*, IORequest* r) {
    Buffer* b = BufferOf(r);
    if (!b || r->position < 0) return false;
    // The sum is taken in 64 bits so that it cannot wrap: position 0xFFFFFFF0 plus 0x20 gives
    // 0x100000010, which is refused before the buffer is touched.
    const uint64_t end = uint64_t(r->position) + r->count;
    if (end > kLimit32) return false;
    if (end > b->size) ResizeZeroed(b, uint32_t(end));
    if (r->count) std::memcpy(b->data + r->position, r->buffer, r->count);
    return true;
}

bool MemoryFlush(IOLayer*, IORequest*) { return true; }

bool MemoryGetSize(IOLayer*, IORequest* r) {
    Buffer* b = BufferOf(r);
    if (!b) return false;
    r->position = int64_t(b->size);
    return true;
}

bool MemorySetSize(IOLayer*, IORequest* r) {
    Buffer* b = BufferOf(r);
    if (!b || r->position < 0 || uint64_t(r->position) > kLimit32) return false;
    ResizeZeroed(b, uint32_t(r->position));
    return true;
}

}  // namespace

const IOLayer kMemoryLayer = {kMaskMemory,
                              nullptr,
                              {MemoryOpen, MemoryClose, MemoryRead, MemoryWrite, MemoryFlush, MemoryGetSize,
                               MemorySetSize, nullptr, nullptr, nullptr, nullptr}};

}  // namespace System_Kivra
