/*
 * Sizes, digests and the place for the data are all settled before the record's fields are
 * assigned, so a refused buffer leaves those fields at their earlier values.
 */
#include "Source/Packages/Util/Patch/PatchHeader.h"

namespace Tarnwell::Patch {

bool ReadPatchHeader(PatchHeaderTarget* record, const uint8_t* buffer, size_t length) {
    uint32_t base = 0, result = 0;
    PatchDigests digests;
    if (!record || !buffer || !ReadPatchSizes(buffer, length, &base, &result) ||
        !ReadPatchDigests(buffer, length, &digests))
        return false;
    if (!record->HasDataPosition() && !record->ReserveData(length)) return false;
    record->baseSize = base;
    record->headerResultSize = result;
    record->digests = digests;
    return true;
}

}  // namespace Tarnwell::Patch
