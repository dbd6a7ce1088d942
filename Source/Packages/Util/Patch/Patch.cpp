/*
 * Finds out which form a patch has and hands the reader to the object made for it. The chunked
 * form is tried first: without its first chunk the error text stays empty and the legacy header
 * gets its turn, while a later chunk that is missing sets the text and ends the search. Both
 * attempts take the reader by reference and move it only on success, so the second still has it
 * after the first gave up.
 */
#include "Source/Packages/Util/Patch/Patch.h"

#include "Source/Packages/Util/Patch/LegacyPatch.h"
#include "Source/Packages/Util/Patch/PatchChunks.h"
#include "Source/Packages/Util/Patch/PatchFormat.h"
#include "Source/Packages/Util/Patch/V2Patch.h"

namespace Tarnwell::Patch {

namespace {

// The chunked form; none, with or without an error text, when it is not one.
std::unique_ptr<Patch> ReadChunkedPatch(std::unique_ptr<PatchReader>& reader, std::string* error) {
    const uint8_t* bytes = reader->Data();
    const size_t length = reader->Length();
    uint64_t ptch = 0, md5 = 0, xfrm = 0;
    if (!FindChunk(bytes, length, 0, kTagPtch, &ptch)) return nullptr;
    // The scan for "MD5_" steps 16 bytes over "PTCH", so a found "MD5_" means
    // the whole "PTCH" chunk lies within the patch.
    if (!FindChunk(bytes, length, ptch, kTagMd5, &md5) || !reader->Ensure(md5, kMd5ChunkSize)) {
        *error = "New style patch - couldn't find MD5 chunk";
        return nullptr;
    }
    // Each search begins at the chunk found before it, so the order must be PTCH, MD5, transform.
    // A transform chunk placed ahead of the MD5 chunk is not found.
    if (!FindChunk(bytes, length, md5, kTagXfrm, &xfrm) || !reader->Ensure(xfrm, kXfrmHeaderSize)) {
        *error = "New style patch - couldn't find transform chunk";
        return nullptr;
    }
    return std::make_unique<V2Patch>(std::move(reader), size_t(ptch), size_t(md5), size_t(xfrm));
}

std::unique_ptr<Patch> ReadLegacyPatch(std::unique_ptr<PatchReader>& reader, std::string* error) {
    const uint8_t* bytes = reader->Data();
    // The length test must stay first, since the branches after it read header bytes 0 to 3.
    if (!reader->Ensure(0, kLegacyHeaderSize)) {
        *error = "Failed to read old-style header - too short?";
    } else if (ReadLE16(bytes) != kLegacyHeaderSize) {
        *error = "Old style patch - header size mismatch";
    } else if (bytes[2] != 4) {
        *error = "Old style patch - version mismatch";
    } else if (!LegacyPatch::TagOfType(bytes[3])) {
        *error = "Old style patch - Invalid flag for transform type";
    } else {
        return std::make_unique<LegacyPatch>(std::move(reader));
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<Patch> ReadPatch(std::unique_ptr<PatchReader> reader, std::string* error) {
    error->clear();
    // Both attempts use the reader without a null test, so a missing one has to end here.
    if (!reader) {
        *error = "Unknown patch type!";
        return nullptr;
    }
    std::unique_ptr<Patch> patch = ReadChunkedPatch(reader, error);
    // An empty text is the sign that the bytes are not chunked, so a new failure in
    // ReadChunkedPatch that sets no text would send the patch to the legacy check.
    if (!patch && error->empty()) patch = ReadLegacyPatch(reader, error);
    if (!patch && error->empty()) *error = "Unknown patch type!";
    return patch;
}

std::unique_ptr<Patch> OpenPatchFromMemory(const uint8_t* bytes, size_t length) {
    // The reason for a failure is dropped here; a caller that wants it has to use ReadPatch.
    std::string error;
    return ReadPatch(std::make_unique<PatchReader>(bytes, length), &error);
}

bool ApplyPatchFromMemory(const uint8_t* patch, size_t patchLength, uint8_t* target, size_t targetLength,
                          const uint8_t* base, size_t baseLength) {
    std::unique_ptr<Patch> read = OpenPatchFromMemory(patch, patchLength);
    // An unreadable patch and one that fails to apply both give false. The patch object ends with
    // this call, so the patch bytes need to last no longer.
    return read && read->Apply(base, baseLength, target, targetLength);
}

}  // namespace Tarnwell::Patch
