/*
 * Rebuilds a target from a base with the one transform a chunked patch carries, and checks a base
 * against the digest stored beside it. The getters read words at chunk offsets fixed at
 * construction and do no bounds check of their own, so the three chunk headers must already be
 * known to lie within the reader. Applying does not compare digests; a caller that wants that
 * check calls VerifyBase first.
 */
#include "Source/Packages/Util/Patch/V2Patch.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Source/Packages/Util/Patch/Bsdiff.h"
#include "Source/Packages/Util/Patch/PatchFormat.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace Tarnwell::Patch {

namespace {

constexpr int32_t kApplyErrorCode = 1006;
constexpr int32_t kPatchErrorOrigin = 4;

void Md5Of(const uint8_t* bytes, size_t length, uint8_t digest[kDigestSize]) {
    Tarnwell::MD5::Context context;
    Tarnwell::MD5::Init(&context);
    while (length) {
        // The step is a 32-bit count, so long input is split: 0x50000000 bytes go in as 0x40000000
        // and then 0x10000000.
        const uint32_t step = length > 0x40000000u ? 0x40000000u : uint32_t(length);
        Tarnwell::MD5::Update(&context, bytes, step);
        bytes += step;
        length -= step;
    }
    Tarnwell::MD5::Final(&context, digest);
}

std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

}  // namespace

V2Patch::V2Patch(std::unique_ptr<PatchReader> reader, size_t ptchOffset, size_t md5Offset, size_t xfrmOffset)
    : Patch(std::move(reader)),
      m_ptchOffset(ptchOffset),
      m_md5Offset(md5Offset),
      m_xfrmOffset(xfrmOffset),
      m_dataOffset(xfrmOffset + kXfrmHeaderSize) {}

uint32_t V2Patch::GetBaseSize() const { return ReadLE32(m_reader->Data() + m_ptchOffset + 8); }

uint32_t V2Patch::GetResultSize() const { return ReadLE32(m_reader->Data() + m_ptchOffset + 12); }

uint32_t V2Patch::GetTransformType() const { return ReadLE32(m_reader->Data() + m_xfrmOffset + 8); }

const uint8_t* V2Patch::GetTransformData(size_t* length) const {
    const uint32_t chunkLength = ReadLE32(m_reader->Data() + m_xfrmOffset + 4);
    *length = 0;
    // The length word counts the 12-byte header too: 100 means 88 bytes of data, and 12 gives a
    // valid pointer with length 0. Anything smaller would wrap in the subtraction below.
    if (chunkLength < kXfrmHeaderSize || !m_reader->Ensure(m_xfrmOffset, chunkLength)) return nullptr;
    *length = chunkLength - kXfrmHeaderSize;
    return m_reader->Data() + m_dataOffset;
}

bool V2Patch::Apply(const uint8_t* base, size_t baseLength, uint8_t* target, size_t targetLength) {
    return ApplyTransform(base, baseLength, target, targetLength);
}

bool V2Patch::ApplyTransform(const uint8_t* base, size_t baseLength, uint8_t* target, size_t targetLength) {
    size_t length = 0;
    const uint8_t* data = GetTransformData(&length);
    if (!data) return false;
    const uint32_t tag = GetTransformType();
    switch (tag) {
        case kTagBsdp: return ApplyBsdiff(data, length, target, targetLength, base, baseLength);
        case kTagBsd0: {
            // Holds the unpacked form, which then takes the same route as "BSDP" data; it must
            // live until ApplyBsdiff returns.
            std::vector<uint8_t> delta;
            return UnpackBsd0(data, length, 0, &delta) &&
                   ApplyBsdiff(delta.data(), delta.size(), target, targetLength, base, baseLength);
        }
        case kTagCopy:
            // A copy cannot change the size, so unequal lengths leave the switch and are reported
            // like an unknown tag.
            if (targetLength != baseLength) break;
            if (baseLength) std::memcpy(target, base, baseLength);
            return true;
        // Refused without an entry in the error list, unlike an unknown tag.
        case kTagCoup: return false;
        default: break;
    }
    char message[160];
    std::snprintf(message, sizeof message, "%s - apply patch error %u %u %u %u", "ApplyTransform", tag,
                  unsigned(length), unsigned(targetLength), unsigned(baseLength));
    Tarnwell::ErrorList::Add(kApplyErrorCode, message, kPatchErrorOrigin);
    return false;
}

bool V2Patch::VerifyBase(const uint8_t* base, size_t baseLength, std::string* error) const {
    uint8_t actual[kDigestSize];
    Md5Of(base, baseLength, actual);
    // The base digest comes first, right behind the chunk's 8-byte header.
    const uint8_t* expected = m_reader->Data() + m_md5Offset + 8;
    if (std::memcmp(actual, expected, kDigestSize) == 0) return true;
    *error =
        "(MD5 mismatch: expected 0x" + Hex(expected, kDigestSize) + ", actual 0x" + Hex(actual, kDigestSize) + ".)";
    return false;
}

}  // namespace Tarnwell::Patch
