// Making new archives, and preparing an opened one for its first change: the
// backup of its header and table region is on disk and flushed before the
// first byte of the archive changes, or the change is refused.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Compression/Compression.h"
#include "Source/Packages/Kivra/Format/ArchiveTableLoad.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Source/Packages/Kivra/Write/WriteCacheBackup.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace System_Kivra;

namespace {

namespace File = Tarnwell::File;

constexpr uint32_t kEmptyHashCount = 65536;
constexpr uint32_t kBlockSize512 = 512;
constexpr File::Mode kBackupMode = 0xC03;  // read, write, create, exclusive
constexpr File::Mode kCreateFileMode = 0x407;
constexpr int32_t kCategoryFileSystem = 1;
constexpr uint32_t kThreadErrorParams = 3;
const char* const kRegeneratedNames[] = {"(attributes)", "(signature)", "(listfile)"};

uint16_t SectorShift(uint32_t sectorSize) {
    uint16_t shift = 0;
    while ((uint64_t(kBlockSize512) << (shift + 1)) <= sectorSize) ++shift;
    return shift;
}

void ReportPath(uint32_t code, const char* format, const char* path) {
    char text[1400];
    std::snprintf(text, sizeof text, format, path ? path : "");
    ReportText(code, text);
}

// The user-data head at offset 0; the header position, or 0 when refused.
uint64_t WriteUserDataHead(KvrArchive* a, uint32_t userDataSize, uint32_t rawChunk) {
    if (rawChunk > 0 && rawChunk < kBlockSize512) return 0;
    auto roundUp = [](uint64_t v) { return (v + kBlockSize512 - 1) / kBlockSize512 * kBlockSize512; };
    uint64_t position = roundUp(uint64_t(userDataSize) + kUserDataHeaderSize);
    if (rawChunk > 0 && position > rawChunk) {
        userDataSize += uint32_t(16 * ((position + rawChunk - 1) / rawChunk));
        position = roundUp(uint64_t(userDataSize) + kUserDataHeaderSize);
    }
    KvrUserDataHeader head;
    head.userDataSize = userDataSize;
    head.headerOffset = uint32_t(position);
    uint8_t bytes[kUserDataHeaderSize];
    head.Write(bytes);
    if (!Stream::WriteAt(a->baseStream, bytes, 0, sizeof bytes)) return 0;
    a->userDataPos = kUserDataHeaderSize;
    a->userDataSize = userDataSize;
    return position;
}

bool WriteZeroedHeader(KvrArchive* a) {
    uint8_t bytes[kHeaderSizeV3];
    const size_t n = WriteHeader(a->header, bytes);
    std::memset(bytes, 0, 4);
    return Stream::WriteAt(a->baseStream, bytes, 0, uint32_t(n));
}

// The write-back adds the name list and the attributes to the planned files.
constexpr size_t kWriteBackFiles = 2;
// Room taken up front at most (64 MiB of entries); more files grow it as
// they come, so an outsized plan costs no more than that.
constexpr size_t kMostPlannedFiles = 1 << 20;

void SetUpEmptyTables(KvrArchive* a) {
    a->blocks.clear();
    if (a->createOptions.plannedFiles > 0) {
        const size_t planned = std::min<size_t>(a->createOptions.plannedFiles, kMostPlannedFiles) + kWriteBackFiles;
        a->blocks.reserve(planned);
        a->names.reserve(planned);
    }
    a->hashes.assign(kEmptyHashCount, KvrHashEntry{});
    a->header.hashCount = kEmptyHashCount;
    a->header.blockCount = 0;
    a->tablesLoaded = true;
    a->namesLoaded = true;
    a->namesUseCount = 1;
    a->ComputeEndOfData(a->header.headerSize);
}

bool FillArchive(KvrArchive* a, uint32_t userDataSize, const KvrCreateOptions* options) {
    a->openFlags = kOpenWritable;
    a->createOptions = options ? *options : KvrCreateOptions{};
    const uint32_t chunk = a->createOptions.rawChunkSize > 0 ? uint32_t(a->createOptions.rawChunkSize) : 0;
    KvrHeader& h = a->header;
    h.formatVersion = (a->createOptions.version3 || chunk) ? 3 : 1;
    h.headerSize = HeaderSizeForVersion(h.formatVersion);
    h.sectorShift = SectorShift(a->createOptions.sectorSize);
    a->createOptions.sectorSize = h.SectorSize();
    h.rawChunkSize = chunk;
    a->checksumFlags = kChecksumCrc32 | kChecksumMd5;
    a->compression.assign(1, System_KComp::MethodCode(System_KComp::kMethodDeflate));
    uint64_t position = 0;
    if (userDataSize > 0) {
        position = WriteUserDataHead(a, userDataSize, chunk);
        if (position == 0) return false;
        a->baseStream->record->baseOffset = int64_t(position);
    }
    a->archiveOffset = position;
    a->archiveEnd = position + h.headerSize;
    h.archiveSize = h.archiveSize32 = h.headerSize;
    h.SetHashTablePos(h.headerSize);
    h.SetBlockTablePos(h.headerSize);
    h.highBlockPos = 0;
    // Until its write-back the new archive's magic stays zero and no backup
    // is kept: a crash leaves a file no reader takes for an archive, never a
    // valid empty one.
    WriteZeroedHeader(a);
    a->closeHook = &WriteArchiveChanges;
    SetUpEmptyTables(a);
    // The header is on disk; the files that follow, one small write each,
    // are gathered until the write-back flushes them.
    Stream::BufferWrites(a->baseStream);
    return true;
}

// The side file: 24-byte head, header bytes, table region bytes, MD5.
bool WriteBackupFile(KvrArchive* a, File::FileHandle f) {
    const uint32_t headerSize = HeaderSizeForVersion(a->header.formatVersion);
    const uint64_t special = a->GetSpecialFilesStart();
    const uint64_t end = a->archiveEnd;
    const uint64_t start = special == ~0ull || a->archiveOffset + special > end ? end : a->archiveOffset + special;
    if (end - start > 0x7FFFFFFF) return false;
    WriteCacheBackupHead head;
    head.headerPos = a->archiveOffset;
    head.headerSize = headerSize;
    head.tablePos = start;
    head.tableLength = uint32_t(end - start);
    std::vector<uint8_t> bytes(WriteCacheBackupHead::kSize + headerSize + head.tableLength + 16);
    head.Write(bytes.data());
    uint32_t got = 0;
    uint8_t* header = bytes.data() + WriteCacheBackupHead::kSize;
    if (!Stream::ReadAt(a->baseStream, header, 0, headerSize, &got) || got != headerSize) return false;
    if (head.tableLength && (!Stream::ReadAt(a->baseStream, header + headerSize, int64_t(start - a->archiveOffset),
                                             head.tableLength, &got) ||
                             got != head.tableLength))
        return false;
    const uint32_t body = uint32_t(bytes.size() - 16);
    Tarnwell::MD5::Compute(bytes.data(), body, bytes.data() + body);
    if (!File::WriteFileAt(f, bytes.data(), 0, uint32_t(bytes.size())) || !File::Flush(f)) return false;
    a->backupRegionStart = start - a->archiveOffset;
    return true;
}

void DeleteEntriesOf(KvrArchive* a, const char* name) {
    while (DeleteArchiveEntry(a, name)) {}
}

}  // namespace

KvrCreateOptions KvrInstallerCreateOptions() {
    KvrCreateOptions o;
    o.sectorSize = 16384;
    return o;
}

bool WriteArchiveBackup(KvrArchive* a) {
    if (!a || !(a->openFlags & kOpenWritable) || !a->baseStream || !a->name[0] || a->closeHook) return false;
    const std::string path = std::string(a->name) + ".writeCacheBackup";
    File::FileHandle f = nullptr;
    if (!File::OpenFile(path.c_str(), kBackupMode, &f)) return false;
    const bool ok = WriteBackupFile(a, f);
    const bool closed = File::CloseFile(f);
    if (ok && closed) return true;
    (void)File::DeleteFile(path.c_str());  // a torn backup is never read: its header fails
    return false;
}

// Without a backup on disk the magic stays and the change is refused: a
// zeroed header without one would lose the archive at the next crash. A
// stale backup (its archive now has a valid header) is removed first.
bool BeginArchiveUpdate(KvrArchive* a) {
    if (!a || !(a->openFlags & kOpenWritable)) return false;
    if (!a->baseStream || a->closeHook) return true;
    if (!LoadArchiveTables(a)) return false;
    DeleteWriteCacheBackup(a->name);
    if (!WriteArchiveBackup(a)) return false;
    // Zeroed once the backup is on disk: a header left valid would let the
    // next open take the backup for a stale one and drop it.
    const uint8_t zero[4] = {};
    if (!Stream::WriteAt(a->baseStream, zero, 0, sizeof zero)) {
        DeleteWriteCacheBackup(a->name);
        return false;
    }
    a->ComputeEndOfData(a->header.headerSize);
    a->AcquireNames();
    for (const char* n : kRegeneratedNames) DeleteEntriesOf(a, n);
    // What lies after the last live block (the old tables and lists, copies
    // a write-back moved away, free areas) belongs to no file of the state
    // the backup keeps: the data ends there.
    a->RecomputeEndOfData(a->header.headerSize);
    a->closeHook = &WriteArchiveChanges;
    Stream::BufferWrites(a->baseStream);
    return true;
}

bool KFileCreateArchive(HKFile base, const char* name, int32_t priority, uint32_t userDataSize, HKArchive* out,
                        const KvrCreateOptions* options) {
    if (out) *out = 0;
    if (!base || !base->record || !out) return false;
    KvrArchive* a = KvrArchive::Create(priority);
    std::strncpy(a->name, name ? name : "", kArchiveNameCapacity - 1);
    if (!RegisterArchive(a)) {
        if (priority >= 0 && priority <= kMaxArchivePriority)
            ReportPath(KFILE_ERROR_OUT_OF_HANDLES, "KFileCreateArchive - Out of Archive Handles - %s", a->name);
        delete a;
        return false;
    }
    a->baseStream = Stream::MakeHolder(base->record);
    if (!a->baseStream || !FillArchive(a, userDataSize, options)) {
        a->closeHook = nullptr;
        ReleaseArchivePtr(a);
        return false;
    }
    a->openCount.store(1);
    *out = a->handle;
    return true;
}

bool KFileCreateArchiveAtPath(const char* path, int32_t priority, uint32_t userDataSize, HKArchive* out,
                              const KvrCreateOptions* options) {
    if (out) *out = 0;
    HKFile stream = nullptr;
    if (!path || !*path || !Stream::OpenDisk(path, 0, &stream)) {
        KFileSetLastError(KFILE_ERROR_INVALID_PARAMETERS);
        ReportPath(KFILE_ERROR_INVALID_PARAMETERS, "KFileCreateArchive - KFILE_ERROR_INVALID_PARAMETERS - %s", path);
        return false;
    }
    const bool ok = KFileCreateArchive(stream, path, priority, userDataSize, out, options);
    Stream::CloseUnwritten(stream);  // the archive holds its own reference
    if (!ok) {
        KFileSetLastError(KFILE_ERROR_INVALID_PARAMETERS);
        ReportPath(KFILE_ERROR_INVALID_PARAMETERS, "KFileCreateArchive - KFILE_ERROR_INVALID_PARAMETERS - %s", path);
        (void)File::DeleteFile(path);  // the failure is already reported
    }
    return ok;
}

bool KFileCreateArchiveEx(const char* path, HKArchive* out, KvrCreateArchiveParams* params) {
    if (out) *out = 0;
    if (!path || !*path || !params) return false;
    File::FileHandle f = nullptr;
    const bool created = File::OpenFile(path, File::Mode(params->openFlags | kCreateFileMode), &f);
    params->result[2] = created ? 2 : 1;
    // Nothing is written through this handle: the stream below opens the file again.
    if (f) File::CloseUnwritten(f);
    HKFile stream = nullptr;
    bool ok = created && Stream::OpenDisk(path, Stream::kOptionWritable, &stream);
    if (ok) ok = KFileCreateArchive(stream, path, params->priority, params->userDataSize, out, &params->options);
    if (stream) Stream::CloseUnwritten(stream);  // the archive holds its own reference
    if (!ok) {
        Tarnwell::File::SetLastError(kThreadErrorParams);
        char text[1400];
        std::snprintf(text, sizeof text, "KFileCreateArchive - %s", path);
        Tarnwell::ErrorList::Add(int32_t(kThreadErrorParams), text, kCategoryFileSystem);
    }
    return ok;
}
