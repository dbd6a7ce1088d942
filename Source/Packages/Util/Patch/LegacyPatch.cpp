/*
 * Applies a patch whose fixed header names the transform, the CRC-32 of the base and both sizes.
 * The constructor turns the type byte into a tag, and Apply checks the base against the header
 * before the tag selects a delta, a packed delta or a plain copy. The constructor reads the header
 * without testing its length, so ReadLegacyPatch does that before making the object.
 */
#include "Source/Packages/Util/Patch/LegacyPatch.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Source/Packages/Util/Patch/Bsdiff.h"
#include "Source/Packages/Util/Patch/PatchFormat.h"

namespace Tarnwell::Patch {

namespace {

// The smallest patch that can hold a delta header behind the legacy header.
constexpr size_t kMinimumDeltaPatch = 32;

// For a null buffer zlib returns its start value 0, which is also the CRC of no bytes, so an empty
// base may come with any pointer.
uint32_t Crc32Of(const uint8_t* bytes, size_t length) { return uint32_t(crc32_z(0, length ? bytes : Z_NULL, length)); }

}  // namespace

uint32_t LegacyPatch::TagOfType(uint8_t type) {
    switch (type) {
        case 1: return kTagCopy;
        case 2: return kTagBsdp;
        case 4: return kTagBsd0;
        case 16: return kTagCpog;
        case 32: return kTagCoup;
        default: return 0;
    }
}

// The base class is built first and takes the reader, so the members must read through m_reader;
// the argument is empty by then.
LegacyPatch::LegacyPatch(std::unique_ptr<PatchReader> reader)
    : Patch(std::move(reader)),
      m_tag(TagOfType(m_reader->Data()[3])),
      m_baseCrc(ReadLE32(m_reader->Data() + 4)),
      m_baseSize(ReadLE32(m_reader->Data() + 8)),
      m_resultSize(ReadLE32(m_reader->Data() + 12)) {}

const uint8_t* LegacyPatch::GetTransformData(size_t* length) const {
    *length = m_reader->Length() - kLegacyHeaderSize;
    return m_reader->Data() + kLegacyHeaderSize;
}

size_t LegacyPatch::GetHeaderSize() const { return kLegacyHeaderSize; }

bool LegacyPatch::Apply(const uint8_t* base, size_t baseLength, uint8_t* target, size_t targetLength) {
    // A target longer than the result passes here, but ApplyBsdiff later wants the exact length,
    // while a copy needs only enough room.
    if (targetLength < m_resultSize || baseLength != m_baseSize || Crc32Of(base, baseLength) != m_baseCrc) return false;
    size_t length = 0;
    const uint8_t* data = GetTransformData(&length);
    switch (m_tag) {
        case kTagBsdp:
            return m_reader->Length() >= kMinimumDeltaPatch &&
                   ApplyBsdiff(data, length, target, targetLength, base, baseLength);
        case kTagBsd0: {
            std::vector<uint8_t> delta;
            // The stored length includes the legacy header, which is therefore subtracted: a
            // stored 1024 unpacks to 1000 bytes.
            return m_reader->Length() >= kMinimumDeltaPatch &&
                   UnpackBsd0(data, length, uint32_t(kLegacyHeaderSize), &delta) &&
                   ApplyBsdiff(delta.data(), delta.size(), target, targetLength, base, baseLength);
        }
        case kTagCopy:
        case kTagCpog:
            if (targetLength < length) return false;
            // memcpy must not be given a null pointer even for 0 bytes, so an empty copy skips it.
            if (length) std::memcpy(target, data, length);
            return true;
        default: return false;
    }
}

bool LegacyPatch::VerifyBase(const uint8_t* base, size_t baseLength, std::string* error) const {
    const uint32_t actual = Crc32Of(base, baseLength);
    if (actual == m_baseCrc) return true;
    // The finished text has 55 characters, so it fits with its terminator; a longer wording needs
    // a larger buffer. On a match the caller's error text is left untouched.
    char text[64];
    std::snprintf(text, sizeof text, "(CRC mismatch: expected 0x%08x, actual 0x%08x.)", m_baseCrc, actual);
    *error = text;
    return false;
}

}  // namespace Tarnwell::Patch
