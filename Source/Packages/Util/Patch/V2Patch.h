// The chunked patch form: "PTCH" sizes, "MD5_" digests, "XFRM" transform.
#pragma once

#include "Source/Packages/Util/Patch/Patch.h"

namespace Tarnwell::Patch {

// Keeps only offsets into the patch; the bytes stay with the reader handed to the base class, so
// pointers from GetTransformData are views into that buffer.
class V2Patch final : public Patch {
public:
    V2Patch(std::unique_ptr<PatchReader> reader, size_t ptchOffset, size_t md5Offset, size_t xfrmOffset);

    uint32_t GetBaseSize() const override;
    uint32_t GetResultSize() const override;
    uint32_t GetTransformType() const override;
    const char* GetKindName() const override { return "v2patch"; }
    const uint8_t* GetTransformData(size_t* length) const override;
    size_t GetHeaderSize() const override { return m_dataOffset; }
    bool Apply(const uint8_t* base, size_t baseLength, uint8_t* target, size_t targetLength) override;
    bool VerifyBase(const uint8_t* base, size_t baseLength, std::string* error) const override;

private:
    bool ApplyTransform(const uint8_t* base, size_t baseLength, uint8_t* target, size_t targetLength);

    size_t m_ptchOffset;
    size_t m_md5Offset;
    size_t m_xfrmOffset;
    // Always m_xfrmOffset + 12. With the transform chunk at 56, behind chunks of 16 and 40 bytes,
    // the data starts at 68.
    size_t m_dataOffset;
};

}  // namespace Tarnwell::Patch
