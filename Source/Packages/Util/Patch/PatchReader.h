// The bytes of one patch file. Patches are read from memory only, so the
// reader is a bounds-checked view of the caller's buffer, which must outlive
// it; `Ensure` answers whether a byte range lies within the patch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell::Patch {

class PatchReader {
public:
    PatchReader(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(bytes ? length : 0) {}

    bool Ensure(uint64_t offset, uint64_t count) const { return offset <= length_ && count <= length_ - offset; }
    const uint8_t* Data() const { return bytes_; }
    size_t Length() const { return length_; }

private:
    const uint8_t* bytes_;
    size_t length_;
};

}  // namespace Tarnwell::Patch
