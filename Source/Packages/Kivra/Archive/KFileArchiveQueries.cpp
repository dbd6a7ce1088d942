// Small queries and settings on one open archive; each holds the archive
// for the call and answers false, 0 or null for an invalid handle.
#include <cstring>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"
#include "Tarnwell/Sys/File/File.h"

namespace {

constexpr uint32_t kDefaultSectorSize = 4096;
constexpr size_t kExtraInlineFirst = 4;
constexpr size_t kExtraInlineOther = 256;

}  // namespace

// The buffer is cleared before the handle is checked, so a failed call leaves an empty string.
// Clearing also supplies the terminator, since strncpy copies at most size - 1 characters: with
// size 4 the name "base" comes out as "bas", and the result is still true. A null buffer or size 0
// makes the call a plain check of the handle.
bool KFileGetArchiveName(HKArchive archive, char* buffer, uint32_t size) {
    if (buffer && size) std::memset(buffer, 0, size);
    ArchivePtrGuard a(archive);
    if (!a) return false;
    if (buffer && size) std::strncpy(buffer, a->name, size - 1);
    return true;
}

bool KFileGetArchivePriority(HKArchive archive, int32_t* out) {
    ArchivePtrGuard a(archive);
    if (!a || !out) return false;
    *out = a->priority;
    return true;
}

const char* KFileGetArchiveTag(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->tag : nullptr;
}

bool KFileSetArchiveTag(HKArchive archive, const char* tag) {
    ArchivePtrGuard a(archive);
    if (!a) return false;
    // The pointer is stored, not the text behind it, so the string must stay valid for as long as
    // KFileGetArchiveTag can hand it out.
    a->tag = tag;
    return true;
}

bool KFileSetChecksumFlags(HKArchive archive, uint32_t flags) {
    ArchivePtrGuard a(archive);
    if (!a) return false;
    a->checksumFlags = flags;
    return true;
}

bool KFileGetChecksumFlags(HKArchive archive, uint32_t* out) {
    ArchivePtrGuard a(archive);
    if (!a || !out) return false;
    *out = a->checksumFlags;
    return true;
}

// Replaces the whole list. A count of 0 is accepted even with null codes and empties it; null
// codes with any other count are refused and leave the old list alone.
bool KFileSetCompressionTypes(HKArchive archive, uint32_t count, const uint16_t* codes) {
    ArchivePtrGuard a(archive);
    if (!a || (count && !codes)) return false;
    a->compression.assign(codes, codes + count);
    return true;
}

// The caller gets a holder made on the base stream's record, not the archive's own baseStream. An
// archive without a base stream gives false here, unlike in KFileReopenArchive and
// KFileFlushArchive, and out is then left as it was.
bool KFileGetArchiveStream(HKArchive archive, HKFile* out) {
    ArchivePtrGuard a(archive);
    if (!a || !out || !a->baseStream || !a->baseStream->record) return false;
    *out = System_Kivra::Stream::MakeHolder(a->baseStream->record);
    return *out != nullptr;
}

bool KFileReopenArchive(HKArchive archive) {
    ArchivePtrGuard a(archive);
    if (!a) return false;
    // Without a base stream there is nothing to reopen, which counts as success.
    if (!a->baseStream || !a->baseStream->record) return true;
    System_Kivra::IORequest reopen;
    reopen.code = System_Kivra::IoReopen;
    reopen.stream = a->baseStream->record;
    return System_Kivra::Dispatch(a->baseStream->record, &reopen);
}

bool KFileFlushArchive(HKArchive archive) {
    ArchivePtrGuard a(archive);
    if (!a) return false;
    return !a->baseStream || System_Kivra::Stream::Flush(a->baseStream);
}

// A result of 0 does not by itself tell an invalid handle from an archive without blocks.
uint32_t KFileGetBlockCount(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->BlockCount() : 0;
}

uint16_t KFileGetFormatVersion(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->header.formatVersion : 0;
}

uint32_t KFileGetHeaderSize(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->header.headerSize : 0;
}

uint32_t KFileGetCreationChunkSize(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->createOptions.rawChunkSize : 0;
}

bool KFileArchiveHasPatchBits(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a && (a->attributeFlags & kAttributePatchBit) != 0;
}

// Reads the entry kept in the open file's record, so no archive is looked up or held. Callers must
// test for -1 before using the result as an unsigned size.
int64_t KFileGetCompressedSize(HKFile file) {
    if (!file || !file->record) return -1;
    return int64_t(file->record->entry.storedSize);
}

bool KFileGetFileSourceArchive(HKFile file, HKArchive* out) {
    if (!file || !file->record || !out) return false;
    const System_Kivra::StreamRecord* r = file->record;
    // The archive the file was found in wins; the owner is the fallback when none was recorded. A
    // file with neither gives false and leaves out untouched.
    if (r->sourceArchive) {
        *out = r->sourceArchive;
        return true;
    }
    if (!r->archive) return false;
    *out = r->archive->handle;
    return true;
}

// Ignores sourceArchive, so its answer can differ from that of KFileGetFileSourceArchive for the
// same file.
bool KFileGetFileArchive(HKFile file, HKArchive* out) {
    if (!file || !file->record || !file->record->archive || !out) return false;
    *out = file->record->archive->handle;
    return true;
}
