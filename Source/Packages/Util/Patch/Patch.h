// A read patch: the chunked form (V2Patch) or the 24-byte legacy form
// (LegacyPatch), each owning the reader over its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Source/Packages/Util/Patch/PatchReader.h"

namespace Tarnwell::Patch {

class Patch {
public:
    virtual ~Patch() = default;
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    virtual uint32_t GetBaseSize() const = 0;
    virtual uint32_t GetResultSize() const = 0;
    virtual uint32_t GetTransformType() const = 0;
    virtual const char* GetKindName() const = 0;
    // The transform data, or null with length 0 when it does not lie within the patch.
    virtual const uint8_t* GetTransformData(size_t* length) const = 0;
    virtual size_t GetHeaderSize() const = 0;
    virtual bool Apply(const uint8_t* base, size_t baseLength, uint8_t* target, size_t targetLength) = 0;
    virtual bool VerifyBase(const uint8_t* base, size_t baseLength, std::string* error) const = 0;

protected:
    explicit Patch(std::unique_ptr<PatchReader> reader) : m_reader(std::move(reader)) {}

    std::unique_ptr<PatchReader> m_reader;
};

// Reads the patch behind the reader. On failure the error text says why:
// a chunked patch lacking a chunk, a legacy header that does not pass, or
// "Unknown patch type!".
std::unique_ptr<Patch> ReadPatch(std::unique_ptr<PatchReader> reader, std::string* error);

// A patch over the caller's bytes, which must outlive it.
std::unique_ptr<Patch> OpenPatchFromMemory(const uint8_t* bytes, size_t length);

bool ApplyPatchFromMemory(const uint8_t* patch, size_t patchLength, uint8_t* target, size_t targetLength,
                          const uint8_t* base, size_t baseLength);

}  // namespace Tarnwell::Patch
