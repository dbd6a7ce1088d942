// What the first bytes written to a patch file say about the patch, taken
// before the bytes go on into the archive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Source/Packages/Util/Patch/PatchChunks.h"

namespace Tarnwell::Patch {

// The state of a patch file being written. The archive side gives it a
// place: room for the patch information and the patch data behind it.
class PatchHeaderTarget {
public:
    virtual ~PatchHeaderTarget() = default;

    // From the "PTCH" and "MD5_" chunks.
    uint32_t baseSize = 0;
    uint32_t headerResultSize = 0;
    PatchDigests digests;

    virtual bool HasDataPosition() const = 0;
    // Reserves room for the 28-byte patch information and the patch data
    // (at least firstWrite bytes of it); writes then go behind the
    // information. False when the archive has no room.
    virtual bool ReserveData(uint64_t firstWrite) = 0;
};

// Takes sizes and digests from the first buffer written to a patch file and,
// when the file has no place yet, reserves one. False, with nothing stored,
// when a chunk is missing or cut short, or when no room can be reserved.
bool ReadPatchHeader(PatchHeaderTarget* record, const uint8_t* buffer, size_t length);

}  // namespace Tarnwell::Patch
