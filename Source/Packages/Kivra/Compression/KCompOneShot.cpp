/*
 * Runs bzip2 or the implode decoder over whole buffers in a single call. bzip2 works on the
 * buffers directly, while the implode decoder pulls input and pushes output through two callbacks
 * that share one ExplodeCursor as their cookie. Both decoders change the caller's length only on
 * success.
 */
#include "Source/Packages/Kivra/Compression/KCompOneShot.h"

#include <bzlib.h>

#include <cstring>

extern "C" {
#include <libdynamite.h>
}

namespace System_KComp {
namespace {

struct ExplodeCursor {
    const uint8_t* in;
    size_t inLeft;
    uint8_t* out;
    size_t outRoom;
    size_t written;
};

size_t ExplodeRead(void* buffer, size_t size, void* cookie) {
    auto* c = static_cast<ExplodeCursor*>(cookie);
    // Hands over just what is left when less than size remains, and 0 once the input is used up.
    const size_t n = size < c->inLeft ? size : c->inLeft;
    std::memcpy(buffer, c->in, n);
    c->in += n;
    c->inLeft -= n;
    return n;
}

// Refuses any byte beyond the capacity, so a hostile block cannot write past it.
size_t ExplodeWrite(void* buffer, size_t size, void* cookie) {
    auto* c = static_cast<ExplodeCursor*>(cookie);
    // written never exceeds outRoom, so the subtraction cannot wrap: with room for 100 and 90
    // written, 10 more bytes are taken and 11 are refused.
    if (size > c->outRoom - c->written) return 0;
    std::memcpy(c->out + c->written, buffer, size);
    c->written += size;
    return size;
}

}  // namespace

int Bzip2Compress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source, uint32_t sourceLength) {
    unsigned int length = *destinationLength;
    const int result =
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(destination), &length,
                                 reinterpret_cast<char*>(const_cast<uint8_t*>(source)), sourceLength, 9, 0, 0);
    *destinationLength = result == BZ_OK ? length : sourceLength;
    return result;
}

bool Bzip2Decompress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source, uint32_t sourceLength) {
    // bzip2 updates the length it is given, so a local copy keeps the caller's capacity intact
    // when decoding fails.
    unsigned int length = *destinationLength;
    const int result =
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(destination), &length,
                                   reinterpret_cast<char*>(const_cast<uint8_t*>(source)), sourceLength, 0, 0);
    if (result != BZ_OK) return false;
    *destinationLength = length;
    return true;
}

bool ExplodeDecompress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
                       uint32_t sourceLength) {
    ExplodeCursor c{source, sourceLength, destination, *destinationLength, 0};
    if (dynamite_explode(&ExplodeRead, &ExplodeWrite, &c) != DYNAMITE_SUCCESS) return false;
    *destinationLength = uint32_t(c.written);
    return true;
}

}  // namespace System_KComp
