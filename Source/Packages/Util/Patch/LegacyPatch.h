// The legacy patch form: a 24-byte header with the base's CRC-32, then the
// transform data.
#pragma once

#include "Source/Packages/Util/Patch/Patch.h"

namespace Tarnwell::Patch {

class LegacyPatch final : public Patch {
public:
    // The transform tag of a header type byte, 0 for a byte that names none.
    static uint32_t TagOfType(uint8_t type);

    explicit LegacyPatch(std::unique_ptr<PatchReader> reader);

    uint32_t GetBaseSize() const override { return m_baseSize; }
    uint32_t GetResultSize() const override { return m_resultSize; }
    uint32_t GetTransformType() const override { return m_tag; }
    const char* GetKindName() const override { return "legacy"; }
    const uint8_t* GetTransformData(size_t* length) const override;
    size_t GetHeaderSize() const override;
    bool Apply(const uint8_t* base, size_t baseLength, uint8_t* target, size_t targetLength) override;
    bool VerifyBase(const uint8_t* base, size_t baseLength, std::string* error) const override;

private:
    uint32_t m_tag;
    uint32_t m_baseCrc;
    uint32_t m_baseSize;
    uint32_t m_resultSize;
};

}  // namespace Tarnwell::Patch
