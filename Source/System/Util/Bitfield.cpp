/*
 * Sets up, clears and tests bit arrays that live either in memory allocated here or in memory
 * handed in. Bits count from the lowest bit of each byte upwards. The release routine is stored
 * beside the data, so FreeStorage works the same for both kinds.
 */
#include "Tarnwell/Sys/Util/Bitfield.h"

#include <cstring>

#include "Tarnwell/Sys/Memory/Memory.h"

namespace Tarnwell {
namespace Util {

namespace {

// Each macro level adds two bits to the index: B2(0) gives 0, 1, 1, 2 and four B6 blocks fill 256
// entries. Entry 7 (binary 111) is 3.
constexpr std::uint8_t kBitCounts[256] = {
#define B2(n) n, n + 1, n + 1, n + 2
#define B4(n) B2(n), B2(n + 1), B2(n + 1), B2(n + 2)
#define B6(n) B4(n), B4(n + 1), B4(n + 1), B4(n + 2)
    B6(0), B6(1), B6(1), B6(2)
#undef B6
#undef B4
#undef B2
};

// Rounds up, so 9 bits take 2 bytes; zero or negative counts take none.
inline std::int32_t ByteLengthOf(std::int32_t bitCount) { return bitCount > 0 ? (bitCount + 7) / 8 : 0; }

}  // namespace

void Bitfield::Init(Bitfield* field, std::int32_t bitCount) {
    field->bitCount = bitCount;
    field->byteLength = ByteLengthOf(bitCount);
    field->data = static_cast<std::uint8_t*>(Memory::AllocFlags(std::uint32_t(field->byteLength), Memory::kZeroFill));
    field->storage = field->data;
    field->freeStorage = &Memory::Free;
}

// A null freeStorage leaves the memory with its owner.
void Bitfield::InitOver(Bitfield* field, std::uint8_t* data, std::int32_t bitCount, void* storage,
                        FreeRoutine freeStorage) {
    field->data = data;
    field->bitCount = bitCount;
    field->byteLength = ByteLengthOf(bitCount);
    field->storage = storage;
    field->freeStorage = freeStorage;
}

void Bitfield::FreeStorage(Bitfield* field) {
    if (field->freeStorage) field->freeStorage(field->storage);
    field->storage = nullptr;
    field->data = nullptr;
}

void Bitfield::ClearAll(Bitfield* field) {
    if (field->byteLength) std::memset(field->data, 0, std::size_t(field->byteLength));
}

// The caller keeps last inside the field. For last = 69, n is 70: one whole word, then mask 0x3F
// for the remaining 6 bits.
bool Bitfield::AllSetThrough(const Bitfield* field, std::int64_t last) {
    if (last < 0) return true;
    std::uint64_t n = std::uint64_t(last) + 1;
    const std::uint8_t* p = field->data;
    for (std::uint64_t w = 0; w < n / 64; ++w, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word != ~std::uint64_t(0)) return false;
    }
    std::uint64_t rest = n % 64;
    for (std::uint64_t b = 0; b < rest / 8; ++b, ++p)
        if (*p != 0xFF) return false;
    // Stops before reading a byte beyond the range.
    if (rest % 8 == 0) return true;
    std::uint8_t mask = std::uint8_t((1u << (rest % 8)) - 1);
    return (*p & mask) == mask;
}

std::uint64_t PopCount(const void* bytes, std::uint64_t length) {
    const std::uint8_t* p = static_cast<const std::uint8_t*>(bytes);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < length; ++i) total += kBitCounts[p[i]];
    return total;
}

}  // namespace Util
}  // namespace Tarnwell
