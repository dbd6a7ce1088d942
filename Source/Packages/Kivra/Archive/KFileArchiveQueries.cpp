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

std::vector<uint8_t> CopyBytes(const void* bytes, uint32_t length, size_t inlineRoom) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::vector<uint8_t> v;
    v.reserve(inlineRoom);
    if (p) v.assign(p, p + length);
    return v;
}

}  // namespace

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

bool KFileSetCompressionTypes(HKArchive archive, uint32_t count, const uint16_t* codes) {
    ArchivePtrGuard a(archive);
    if (!a || (count && !codes)) return false;
    a->compression.assign(codes, codes + count);
    return true;
}

bool KFileSetArchiveLocale(HKArchive archive, uint16_t locale) {
    ArchivePtrGuard a(archive);
    if (!a) return false;
    a->locale = locale;
    return true;
}

uint16_t KFileGetArchiveLocale(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->locale : 0;
}

bool KFileSetArchivePlatform(HKArchive archive, uint8_t platform) {
    ArchivePtrGuard a(archive);
    if (!a) return false;
    a->platform = platform;
    return true;
}

bool KFileSuspendArchiveSearch(HKArchive archive, bool resume) {
    ArchivePtrGuard a(archive);
    if (!a) return false;
    a->searchSuspension += resume ? -1 : 1;
    return true;
}

bool KFileGetArchiveStream(HKArchive archive, HKFile* out) {
    ArchivePtrGuard a(archive);
    if (!a || !out || !a->baseStream || !a->baseStream->record) return false;
    *out = System_Kivra::Stream::MakeHolder(a->baseStream->record);
    return *out != nullptr;
}

bool KFileReopenArchive(HKArchive archive) {
    ArchivePtrGuard a(archive);
    if (!a) return false;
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

uint64_t KFileGetArchiveSize(HKArchive archive) {
    ArchivePtrGuard a(archive);
    if (!a) return 0;
    return a->header.formatVersion == 3 ? a->header.archiveSize : a->header.archiveSize32;
}

// A file longer than its archive is sound when the archive may grow, or
// when the rest is the trailer of a partial file whose chunks are all there.
bool KFileCheckArchiveSize(HKArchive archive) {
    ArchivePtrGuard a(archive);
    Tarnwell::File::FileHandle file =
        a && a->baseStream && a->baseStream->record ? a->baseStream->record->file : nullptr;
    Tarnwell::File::FileInfo info;
    if (!file || !Tarnwell::File::GetFileInfo(file, &info)) return false;
    const uint64_t end = a->archiveOffset + a->header.archiveSize;
    if (info.size == end) return true;
    if (info.size < end) return false;
    if (a->openFlags & kOpenWritable) return true;
    return Tarnwell::Storage::IsPartialFileComplete(file, int64_t(end), int64_t(info.size));
}

uint32_t KFileGetBlockCount(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->BlockCount() : 0;
}

uint64_t KFileGetStoredBlockSize(HKArchive archive, uint32_t block) {
    ArchivePtrGuard a(archive);
    if (a && a->baseArchive) a.Reset(a->baseArchive);
    KvrBlockEntry entry;
    if (!a || !a->GetBlockEntry(block, &entry)) return 0;
    return System_Kivra::RegionSize(entry.storedSize, a->RawChunkSize());
}

bool KFileArchiveHasTables(HKArchive archive) {
    ArchivePtrGuard a(archive);
    if (!a) return false;
    return a->baseArchive != 0 || (a->header.hashCount != 0 && a->header.blockCount != 0);
}

uint16_t KFileGetFormatVersion(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->header.formatVersion : 0;
}

uint32_t KFileGetHeaderSize(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->header.headerSize : 0;
}

uint32_t KFileGetRawChunkSize(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->RawChunkSize() : 0;
}

uint32_t KFileGetCreationChunkSize(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->createOptions.rawChunkSize : 0;
}

uint32_t KFileGetSectorSize(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a ? a->createOptions.sectorSize : kDefaultSectorSize;
}

bool KFileGetArchiveOffset(HKArchive archive, uint64_t* out) {
    ArchivePtrGuard a(archive);
    if (!a || !out) return false;
    *out = a->archiveOffset;
    return true;
}

bool KFileIsArchiveView(HKArchive archive, bool* out) {
    ArchivePtrGuard a(archive);
    if (!a || !out) return false;
    *out = a->baseArchive != 0;
    return true;
}

bool KFileArchiveHasPatchBits(HKArchive archive) {
    ArchivePtrGuard a(archive);
    return a && (a->attributeFlags & kAttributePatchBit) != 0;
}

bool KFileSetArchiveExtraRecord(HKArchive archive, const void* first, uint32_t firstLength, const void* second,
                                uint32_t secondLength, const void* third, uint32_t thirdLength, const char* name) {
    ArchivePtrGuard a(archive);
    if (!a) return false;
    auto record = std::make_unique<KvrArchiveExtraRecord>();
    record->first = CopyBytes(first, firstLength, kExtraInlineFirst);
    record->second = CopyBytes(second, secondLength, kExtraInlineOther);
    record->third = CopyBytes(third, thirdLength, kExtraInlineOther);
    record->name = name ? name : "";
    a->extraRecord = std::move(record);
    return true;
}

int64_t KFileGetCompressedSize(HKFile file) {
    if (!file || !file->record) return -1;
    return int64_t(file->record->entry.storedSize);
}

uint32_t KFileGetCompressedSize32(HKFile file) { return uint32_t(KFileGetCompressedSize(file)); }

bool KFileGetFileSourceArchive(HKFile file, HKArchive* out) {
    if (!file || !file->record || !out) return false;
    const System_Kivra::StreamRecord* r = file->record;
    if (r->sourceArchive) {
        *out = r->sourceArchive;
        return true;
    }
    if (!r->archive) return false;
    *out = r->archive->handle;
    return true;
}

bool KFileGetFileArchive(HKFile file, HKArchive* out) {
    if (!file || !file->record || !file->record->archive || !out) return false;
    *out = file->record->archive->handle;
    return true;
}
