// Small callbacks the archive library's codecs and list walks use.
#pragma once

#include <cstdint>
#include <vector>

namespace System_Kivra {

// Output target of the implode codec: bytes go to base + used.
struct MemorySinkTarget {
    uint8_t* base = nullptr;
    uint32_t used = 0;
};

// Copies n bytes to the target and advances it; 0 means go on. The caller
// sizes the target so that the output fits.
int MemorySinkCallback(MemorySinkTarget* target, const uint8_t* bytes, uint32_t n);

}  // namespace System_Kivra

namespace Tarnwell::Util {

// Collects an item of a list walk; 1 means go on.
int AppendToListCallback(void* item, std::vector<void*>* list);

}  // namespace Tarnwell::Util
