// The bytes of one patch file. Patches are read from memory only, so the
// reader is a bounds-checked view of the caller's buffer, which must outlive
// it; `Ensure` answers whether a byte range lies within the patch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell::Patch {

class PatchReader {
public:
    PatchReader(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_length(bytes ? length : 0) {}

    bool Ensure(uint64_t offset, uint64_t count) const { return offset <= m_length && count <= m_length - offset; }
    const uint8_t* Data() const { return m_bytes; }
    size_t Length() const { return m_length; }

private:
    const uint8_t* m_bytes;
    size_t m_length;
};

}  // namespace Tarnwell::Patch
