/*
 * Holds two callbacks, one appending codec output to a buffer and one collecting list items; their
 * "go on" values differ, 0 and 1.
 */
#include "Source/Packages/Kivra/Archive/MemoryHelpers.h"

#include <cstring>

namespace System_Kivra {

int MemorySinkCallback(MemorySinkTarget* target, const uint8_t* bytes, uint32_t n) {
    if (n) std::memcpy(target->base + target->used, bytes, n);
    target->used += n;
    return 0;
}

}  // namespace System_Kivra

namespace Tarnwell::Util {

int AppendToListCallback(void* item, std::vector<void*>* list) {
    list->push_back(item);
    return 1;
}

}  // namespace Tarnwell::Util
