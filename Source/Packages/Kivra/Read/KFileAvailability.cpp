#include "Source/Packages/Kivra/Read/KFileAvailability.h"

#include <algorithm>

#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Read/FileStreamInfo.h"
#include "Source/Packages/Streaming/Storage/RangeAvailability.h"
#include "Source/Packages/Streaming/Storage/StreamingRequests.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/File/FilePosix.h"

namespace {

using System_Kivra::StreamRecord;
using Tarnwell::Streaming::CompletionCallback;
using Tarnwell::Streaming::StreamInfo;

// A chain is never longer than the archives that can be open at once.
constexpr int kMaxChainDepth = 256;

// A run of bytes in the archive's file on disk.
struct DiskRange {
    Tarnwell::File::FileHandle file = nullptr;
    int64_t offset = 0;
    int64_t length = 0;
};

uint64_t Stored(const KvrBlockEntry& entry) { return entry.storedSize ? entry.storedSize : entry.fileSize; }

uint64_t EndOf(int64_t offset, int64_t length) {
    return length > INT64_MAX - offset ? ~0ull : uint64_t(offset + length);
}

void Finish(CompletionCallback* done, bool result) {
    if (!done) return;
    if (!result) done->result.store(false);
    done->Release();
}

// The stored bytes [from, to) of an entry and the digests of their chunks,
// which lie behind the entry's stored bytes. With digests the bytes are
// widened to whole chunks: a read checks a chunk only with all its bytes.
bool EntryRanges(const KvrArchive* a, const KvrBlockEntry& entry, uint64_t from, uint64_t to, DiskRange* data,
                 DiskRange* digests) {
    const StreamRecord* base = a && a->baseStream ? a->baseStream->record : nullptr;
    if (!base || !base->file) return false;
    const uint64_t stored = Stored(entry);
    if (to > stored) to = stored;
    if (from > to) from = to;
    const int64_t start = base->baseOffset + int64_t(entry.dataOffset);
    *digests = {base->file, 0, 0};
    const uint32_t c = uint32_t(a->header.rawChunkSize);
    if (c && to > from) {
        const uint64_t first = from / c, last = (to - 1) / c;
        *digests = {base->file, start + int64_t(stored + first * 16), int64_t((last - first + 1) * 16)};
        from = first * c;
        to = std::min(stored, (last + 1) * c);
    }
    *data = {base->file, start + int64_t(from), int64_t(to - from)};
    return true;
}

// The same for the file an info names; a plain disk stream is its own file.
bool InfoRanges(const StreamInfo& info, uint64_t from, uint64_t to, DiskRange* data, DiskRange* digests) {
    if (!info.position.archive) {
        const uint64_t size = uint64_t(std::max<int64_t>(info.size, 0));
        to = std::min(to, size);
        from = std::min(from, to);
        *data = {info.storage, int64_t(from), int64_t(to - from)};
        *digests = {info.storage, 0, 0};
        return info.storage != nullptr;
    }
    ArchivePtrGuard archive(info.position.archive);
    // A view's bytes are those of the archive it shows.
    if (archive && archive->baseArchive) {
        const HKArchive owner = archive->baseArchive;
        archive.Reset(owner);
    }
    return archive && EntryRanges(archive.Get(), info.position.entry, from, to, data, digests);
}

bool Located(HKArchive archive, const char* name, StreamInfo* info) {
    if (!name || !GetFileBlockInfo(archive, name, nullptr, 0, &info->position)) return false;
    info->size = int64_t(info->position.entry.fileSize);
    return true;
}

bool Compressed(const KvrBlockEntry& entry) { return (entry.flags & System_Kivra::kFileAnyCompression) != 0; }

// A range of a compressed file's bytes turned into the stored bytes of the
// sectors that hold it.
bool SectorSpan(HKFile file, uint64_t* from, uint64_t* to) {
    int64_t offset = int64_t(std::min<uint64_t>(*from, INT64_MAX));
    uint32_t length = uint32_t(std::min<uint64_t>(*to - *from, UINT32_MAX));
    if (!System_Kivra::Stream::AdjustRange(file, &offset, &length)) return false;
    *from = uint64_t(offset);
    *to = uint64_t(offset) + length;
    return true;
}

// The same when only the name is known: the file is opened for its table.
bool NamedSectorSpan(const StreamInfo& info, const char* name, uint64_t* from, uint64_t* to) {
    HKFile file = nullptr;
    if (!KFileOpenFileEx(info.position.archive, name, nullptr, 0, &file, nullptr, -1)) return false;
    const bool mapped = SectorSpan(file, from, to);
    KFileCloseUnwritten(file);
    return mapped;
}

bool Available(const DiskRange& r) { return Tarnwell::Streaming::IsRangeAvailable(r.file, r.offset, r.length); }

bool BothAvailable(const DiskRange& data, const DiskRange& digests) { return Available(data) && Available(digests); }

int64_t LocalBytes(const DiskRange& r) {
    if (!Tarnwell::Streaming::IsStreamingInitialized() || !r.file) return r.length;
    return Tarnwell::Streaming::GetArchiveLocalSpan(r.file->name, r.offset, r.length);
}

// 1 the file's region is present, 0 it is not, -1 its archive is gone.
int RegionPresent(const KvrFileInfo& position) {
    StreamInfo info;
    info.position = position;
    DiskRange data, digests;
    if (!InfoRanges(info, 0, Stored(position.entry), &data, &digests)) return -1;
    return BothAvailable(data, digests) ? 1 : 0;
}

// A patch counts as present only with every copy it is built from.
int CheckChainFrom(KvrFileInfo position, const char* name) {
    for (int depth = 0; depth < kMaxChainDepth; ++depth) {
        const int present = RegionPresent(position);
        if (present <= 0) return present;
        const int below = CheckFileDigest(&position, name);
        if (below == 0) return 1;
        if (below != 1) return -1;
    }
    return -1;
}

int CheckChain(HKArchive archive, const char* name) {
    StreamInfo info;
    return Located(archive, name, &info) ? CheckChainFrom(info.position, name) : -1;
}

bool MakeLocal(const DiskRange& r, bool synchronous, int* outcome, CompletionCallback* done, int32_t priority) {
    if (!synchronous) return Tarnwell::Streaming::MakeRangeLocalAsync(r.file, r.offset, r.length, done, priority);
    const bool made = Tarnwell::Streaming::MakeRangeLocal(r.file, r.offset, r.length, outcome, priority);
    Finish(done, made);
    return made;
}

// Both runs; the digests go first so that the data's check finds them.
bool MakeBothLocal(const DiskRange& data, const DiskRange& digests, bool synchronous, int* outcome,
                   CompletionCallback* done, int32_t priority) {
    if (digests.length > 0 &&
        !Tarnwell::Streaming::MakeRangeLocal(digests.file, digests.offset, digests.length, outcome, priority)) {
        Finish(done, false);
        return false;
    }
    return MakeLocal(data, synchronous, outcome, done, priority);
}

// A patch is made local whole, with its chain; other files by the stored
// bytes of the range, through the sector layout when compressed. open, when
// given, is the file already open.
bool MakeInfoRangeLocal(StreamInfo* info, const char* name, HKFile open, int64_t offset, int64_t length,
                        bool synchronous, int* outcome, CompletionCallback* done, int32_t priority) {
    if (IsPatchEntry(info->position.entry))
        return Tarnwell::Streaming::MakeFileRangeLocal(synchronous, info, name, outcome, done, priority);
    uint64_t from = uint64_t(offset), to = EndOf(offset, length);
    DiskRange data, digests;
    bool mapped = true;
    if (Compressed(info->position.entry))
        mapped = open ? SectorSpan(open, &from, &to) : NamedSectorSpan(*info, name, &from, &to);
    if (!mapped || !InfoRanges(*info, from, to, &data, &digests)) {
        Finish(done, false);
        return false;
    }
    return MakeBothLocal(data, digests, synchronous, outcome, done, priority);
}

bool AddLocalBytes(const StreamInfo& info, int64_t offset, int64_t length, int64_t* local, int64_t* total) {
    DiskRange data, digests;
    if (!local || !total || offset < 0 || length < 0 ||
        !InfoRanges(info, uint64_t(offset), EndOf(offset, length), &data, &digests))
        return false;
    *total += data.length + digests.length;
    *local += LocalBytes(data) + LocalBytes(digests);
    return true;
}

const char* NameOf(HKFile file) { return file->record->name ? file->record->name : ""; }

}  // namespace

bool KFileIsStreamedArchive(const char* archivePath) { return Tarnwell::Streaming::IsStreamedPath(archivePath); }

int KFileIsArchiveRangeAvailable(const char* archivePath, int64_t offset, int64_t length) {
    return Tarnwell::Streaming::IsArchiveRangeAvailable(archivePath, offset, length);
}

bool KFileMarkArchiveRangeMissing(const char* archivePath, int64_t offset, int64_t length) {
    return Tarnwell::Streaming::MarkArchiveRangeMissing(archivePath, offset, length);
}

bool KFileIsBlockAvailable(HKArchive archive, uint32_t block) {
    ArchivePtrGuard guard(archive);
    if (!guard || block >= guard->blocks.size()) return true;
    DiskRange data, digests;
    const KvrBlockEntry entry = guard->blocks[block];
    if (!EntryRanges(guard.Get(), entry, 0, Stored(entry), &data, &digests)) return true;
    return BothAvailable(data, digests);
}

bool KFileIsOpenFileAvailable(HKFile file, bool skipChain) {
    StreamInfo info;
    if (!Tarnwell::Streaming::GetFileStreamInfo(file, &info)) return true;
    if (!skipChain && info.position.archive && IsPatchEntry(info.position.entry))
        return CheckChainFrom(info.position, NameOf(file)) == 1;
    DiskRange data, digests;
    if (!InfoRanges(info, 0, ~0ull, &data, &digests)) return true;
    return BothAvailable(data, digests);
}

bool KFileIsOpenFileRangeAvailable(HKFile file, int64_t offset, int64_t length) {
    StreamInfo info;
    if (!Tarnwell::Streaming::GetFileStreamInfo(file, &info)) return true;
    if (IsPatchEntry(info.position.entry) || (offset <= 0 && EndOf(offset, length) >= uint64_t(info.size)))
        return KFileIsOpenFileAvailable(file, false);
    if (offset < 0 || length < 0) return false;
    uint64_t from = uint64_t(offset), to = EndOf(offset, length);
    DiskRange data, digests;
    if (info.position.archive && Compressed(info.position.entry) && !SectorSpan(file, &from, &to)) return false;
    if (!InfoRanges(info, from, to, &data, &digests)) return true;
    return BothAvailable(data, digests);
}

bool KFileCheckRangeAvailable(HKArchive archive, const char* name, int64_t offset, int64_t length) {
    HKFile file = nullptr;
    if (!name || !KFileOpenFileEx(archive, name, nullptr, 0, &file, nullptr, -1)) return true;
    const bool present = KFileIsOpenFileRangeAvailable(file, offset, length);
    KFileCloseUnwritten(file);
    return present;
}

int KFileCheckAvailable(HKArchive archive, const char* name) {
    if (!Tarnwell::Streaming::IsStreamingInitialized()) return 1;
    return CheckChain(archive, name);
}

int KFileCheckAvailableInArchiveFile(const char* archiveName, const char* name) {
    if (!Tarnwell::Streaming::IsStreamingInitialized()) return 1;
    const HKArchive archive = archiveName ? KFileFindOpenArchive(archiveName) : 0;
    return archive ? CheckChain(archive, name) : -1;
}

int KFileCheckAvailableAnywhere(const char* name) { return KFileCheckAvailable(0, name); }

bool KFileMarkFileMissing(HKArchive archive, const char* name) {
    StreamInfo info;
    Tarnwell::File::FileHandle file = nullptr;
    int64_t offset = 0, length = 0;
    if (!Located(archive, name, &info) || !Tarnwell::Streaming::GetStreamRegion(info, &file, &offset, &length))
        return false;
    return Tarnwell::Streaming::MarkArchiveRangeMissing(file->name, offset, length);
}

bool KFileMarkFileMissingAnywhere(const char* name) { return KFileMarkFileMissing(0, name); }

bool KFileMakeOpenFileLocal(HKFile file, bool synchronous, int* outcome, CompletionCallback* completion,
                            int32_t priority) {
    StreamInfo info;
    if (!Tarnwell::Streaming::GetFileStreamInfo(file, &info)) {
        Finish(completion, false);
        return false;
    }
    if ((!info.position.archive && !info.storage) || info.size == 0) {
        if (outcome) *outcome = Tarnwell::Streaming::kOutcomeLocal;
        Finish(completion, true);
        return true;
    }
    return Tarnwell::Streaming::MakeFileRangeLocal(synchronous, &info, NameOf(file), outcome, completion, priority);
}

bool KFileMakeFileRangeLocal(HKArchive archive, const char* name, int64_t offset, int64_t length, bool synchronous,
                             int* outcome, CompletionCallback* completion, int32_t priority) {
    StreamInfo info;
    if (offset < 0 || length < 0 || !Located(archive, name, &info)) {
        Finish(completion, false);
        return false;
    }
    return MakeInfoRangeLocal(&info, name, nullptr, offset, length, synchronous, outcome, completion, priority);
}

bool KFileMakeOpenFileRangeLocal(HKFile file, int64_t offset, int64_t length, bool synchronous, int* outcome,
                                 CompletionCallback* completion, int32_t priority) {
    StreamInfo info;
    if (offset < 0 || length < 0 || !Tarnwell::Streaming::GetFileStreamInfo(file, &info)) {
        Finish(completion, false);
        return false;
    }
    return MakeInfoRangeLocal(&info, NameOf(file), file, offset, length, synchronous, outcome, completion, priority);
}

bool KFileMakeArchiveFileRangeLocal(const char* archiveName, const char* name, int64_t offset, int64_t length,
                                    bool synchronous, int* outcome, CompletionCallback* completion, int32_t priority) {
    const HKArchive archive = archiveName ? KFileFindOpenArchive(archiveName) : 0;
    if (!archive) {
        Finish(completion, false);
        return false;
    }
    return KFileMakeFileRangeLocal(archive, name, offset, length, synchronous, outcome, completion, priority);
}

bool KFileMakeFileLocalAnywhere(const char* name, bool synchronous, int* outcome, CompletionCallback* completion,
                                int32_t priority) {
    StreamInfo info;
    if (!Located(0, name, &info)) {
        Finish(completion, false);
        return false;
    }
    return Tarnwell::Streaming::MakeFileRangeLocal(synchronous, &info, name, outcome, completion, priority);
}

bool KFileGetFileLocalBytes(HKFile file, int64_t* local, int64_t* total) {
    return KFileGetFileRangeLocalBytes(file, 0, INT64_MAX, local, total);
}

bool KFileGetFileRangeLocalBytes(HKFile file, int64_t offset, int64_t length, int64_t* local, int64_t* total) {
    StreamInfo info;
    return Tarnwell::Streaming::GetFileStreamInfo(file, &info) && AddLocalBytes(info, offset, length, local, total);
}

bool KFileGetNamedFileLocalBytes(HKArchive archive, const char* name, int64_t* local, int64_t* total) {
    return KFileGetNamedFileRangeLocalBytes(archive, name, 0, INT64_MAX, local, total);
}

bool KFileGetNamedFileRangeLocalBytes(HKArchive archive, const char* name, int64_t offset, int64_t length,
                                      int64_t* local, int64_t* total) {
    StreamInfo info;
    return Located(archive, name, &info) && AddLocalBytes(info, offset, length, local, total);
}

KFileRangeLocal KFileCheckRangeLocal(HKArchive archive, const char* name, int64_t offset, int64_t length) {
    int64_t local = 0, total = 0;
    // A failed count leaves both at 0: local, as nothing is asked for.
    (void)KFileGetNamedFileRangeLocalBytes(archive, name, offset, length, &local, &total);
    return {local >= total ? 1u : 0u, uint32_t(uint64_t(local) & 0xFFFFFFFFu)};
}

namespace Tarnwell::Streaming {

bool MakeHandleRangeLocal(HKFile file, int64_t offset, int64_t length, bool synchronous, int* outcome,
                          CompletionCallback* completion, int32_t priority) {
    const int64_t size = file && file->record ? KFileGetFileSize(file) : 0;
    StreamInfo info;
    DiskRange data, digests;
    if (size <= 0 || offset < 0 || offset >= size || !GetFileStreamInfo(file, &info) ||
        !InfoRanges(info, 0, uint64_t(size), &data, &digests)) {
        Finish(completion, false);
        return false;
    }
    if (length > size - offset) length = size - offset;
    data.offset += offset;
    data.length = length;
    return MakeLocal(data, synchronous, outcome, completion, priority);
}

bool MakeArchiveFileRangeLocal(HKArchive archive, uint32_t block, int64_t offset, int64_t length, bool synchronous) {
    ArchivePtrGuard guard(archive);
    if (!guard) return true;
    if (block >= guard->blocks.size() || offset < 0) return false;
    const KvrBlockEntry entry = guard->blocks[block];
    const StreamRecord* base = guard->baseStream ? guard->baseStream->record : nullptr;
    if (!base || !base->file) return false;
    const int64_t region = int64_t(System_Kivra::RegionSize(Stored(entry), uint32_t(guard->header.rawChunkSize)));
    if (length > region - offset) length = region - offset;
    const DiskRange range{base->file, base->baseOffset + int64_t(entry.dataOffset) + offset, length > 0 ? length : 0};
    guard.Reset(0);  // no archive lock while the fetch is waited for
    return MakeLocal(range, synchronous, nullptr, nullptr, 0);
}

}  // namespace Tarnwell::Streaming
