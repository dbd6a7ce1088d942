/*
 * Resizes a heap byte array by copying what fits.
 */
#include "Tarnwell/Sys/Util/Buffer.h"

namespace Tarnwell {
namespace Util {

void Buffer::Resize(std::uint32_t n) {
    if (n == size) return;
    if (n == 0) {
        delete[] data;
        data = nullptr;
        size = 0;
        return;
    }
    // Allocated before the old array goes, so a throwing new changes nothing.
    std::uint8_t* grown = new std::uint8_t[n];
    if (data) std::memcpy(grown, data, size < n ? size : n);
    delete[] data;
    data = grown;
    size = n;
}

}  // namespace Util
}  // namespace Tarnwell
