// Bit sets stored least significant bit first: bit i is bit (i mod 8) of
// byte i / 8.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace Util {

struct Bitfield {
    using FreeRoutine = void (*)(void*);

    std::uint8_t* data;
    std::int32_t bitCount;
    std::int32_t byteLength;
    void* storage;            // the block to release
    FreeRoutine freeStorage;  // Memory::Free by default

    // Zero-filled storage of its own.
    static void Init(Bitfield* field, std::int32_t bitCount);
    // Over bytes owned elsewhere.
    static void InitOver(Bitfield* field, std::uint8_t* data, std::int32_t bitCount, void* storage,
                         FreeRoutine freeStorage);
    static void FreeStorage(Bitfield* field);

    // No bound check: the caller keeps i < bitCount.
    static void Set(Bitfield* field, std::int64_t i) { field->data[i >> 3] |= std::uint8_t(1u << (i & 7)); }
    static void Clear(Bitfield* field, std::int64_t i) { field->data[i >> 3] &= std::uint8_t(~(1u << (i & 7))); }
    static bool Test(const Bitfield* field, std::int64_t i) { return (field->data[i >> 3] >> (i & 7)) & 1; }
    static void ClearAll(Bitfield* field);

    // True when bits 0..last are all set.
    static bool AllSetThrough(const Bitfield* field, std::int64_t last);
};

// Number of set bits of a byte array.
std::uint64_t PopCount(const void* bytes, std::uint64_t length);

}  // namespace Util
}  // namespace Tarnwell
