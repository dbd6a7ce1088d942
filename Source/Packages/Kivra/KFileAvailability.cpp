/*
 * Maps archived files to runs of bytes in the archive's file on disk, then asks streaming whether
 * those runs are present, how many of their bytes are, or to fetch them. EntryRanges does the
 * mapping from an entry; FileRanges applies it to an open stream of an archive and takes a loose
 * file's own bytes otherwise. Functions given an archive handle read entries under an
 * ArchivePtrGuard, and the fetching ones drop it before they request data. Where a request fails
 * before it is made, the completion callback is released on the spot.
 */
#include "Source/Packages/Kivra/KFileAvailability.h"

#include "Source/Packages/Kivra/KFileQueries.h"
#include "Source/Packages/Kivra/KvrArchive.h"
#include "Source/Packages/Kivra/KvrFileData.h"
#include "Source/Packages/Kivra/StreamRecord.h"
#include "Source/Packages/Streaming/RangeAvailability.h"
#include "Source/Packages/Streaming/StreamingRequests.h"
#include "Source/Packages/Streaming/StreamingStartup.h"
#include "Tarnwell/Sys/File/FilePosix.h"

namespace {

using System_Kivra::StreamRecord;

// A run of bytes in the archive's file on disk.
struct DiskRange {
    Tarnwell::File::FileHandle file = nullptr;
    int64_t offset = 0;
    int64_t length = 0;
};

// An entry with a stored size of zero is taken to occupy fileSize bytes.
uint64_t Stored(const KvrBlockEntry& entry) { return entry.storedSize ? entry.storedSize : entry.fileSize; }

// The stored bytes [from, to) of an entry and the digests of their chunks.
bool EntryRanges(const KvrArchive* a, const KvrBlockEntry& entry, uint64_t from, uint64_t to, DiskRange* data,
                 DiskRange* digests) {
    // Without an open base file there is nothing to locate. The false returned here is read
    // differently by the callers: availability queries answer true or -1, fetches fail.
    const StreamRecord* base = a && a->baseStream ? a->baseStream->record : nullptr;
    if (!base || !base->file) return false;
    const uint64_t stored = Stored(entry);
    // Cutting here lets callers pass ~0ull for the end of the entry, and a start beyond the end
    // gives an empty run instead of a negative length.
    if (to > stored) to = stored;
    if (from > to) from = to;
    const int64_t start = base->baseOffset + int64_t(entry.dataOffset);
    *data = {base->file, start + int64_t(from), int64_t(to - from)};
    *digests = {base->file, 0, 0};
    // The digests lie directly behind all the stored bytes, 16 bytes per chunk, and every chunk
    // the range touches is counted. With chunks of 16384, 40000 stored bytes and the range 20000
    // to 40000, chunks 1 and 2 are touched, which gives 32 bytes at start + 40016. An empty range
    // keeps the zero length, since to - 1 would wrap at 0.
    const uint32_t c = a->header.rawChunkSize;
    if (c && to > from)
        *digests = {base->file, start + int64_t(stored + from / c * 16), int64_t(((to - 1) / c - from / c + 1) * 16)};
    return true;
}

bool FileRanges(HKFile file, uint64_t from, uint64_t to, DiskRange* data, DiskRange* digests) {
    const StreamRecord* s = file ? file->record : nullptr;
    if (!s) return false;
    // A stream outside an archive has no base offset and no digests; its bytes are addressed from
    // the start of its own file.
    if (!s->archive) {
        *data = {s->file, int64_t(from), int64_t(std::min<uint64_t>(to, s->entry.fileSize) - from)};
        *digests = {s->file, 0, 0};
        return s->file != nullptr;
    }
    return EntryRanges(s->archive, s->entry, from, to, data, digests);
}

bool Available(const DiskRange& r) { return Tarnwell::Streaming::IsRangeAvailable(r.file, r.offset, r.length); }

int64_t LocalBytes(const DiskRange& r) {
    // With streaming off, or no file to ask about, the whole run counts as local.
    if (!Tarnwell::Streaming::IsStreamingInitialized() || !r.file) return r.length;
    return Tarnwell::Streaming::GetArchiveLocalSpan(r.file->name, r.offset, r.length);
}

bool MakeLocal(const DiskRange& r, bool synchronous, int* outcome, Tarnwell::Streaming::CompletionCallback* done,
               int32_t priority) {
    if (synchronous) return Tarnwell::Streaming::MakeRangeLocal(r.file, r.offset, r.length, outcome, priority);
    return Tarnwell::Streaming::MakeRangeLocalAsync(r.file, r.offset, r.length, done, priority);
}

// Both runs; the digests go first so that the data's check finds them.
bool MakeBothLocal(const DiskRange& data, const DiskRange& digests, bool synchronous, int* outcome,
                   Tarnwell::Streaming::CompletionCallback* done, int32_t priority) {
    // The digests are fetched synchronously even when the data is not, so an asynchronous call can
    // still wait here. If that fetch fails, done is released because no data request will take it
    // over.
    if (digests.length > 0 && !Tarnwell::Streaming::MakeRangeLocal(digests.file, digests.offset, digests.length,
                                                                   outcome, priority)) {
        if (done) done->Release();
        return false;
    }
    return MakeLocal(data, synchronous, outcome, done, priority);
}

// Gives -1 when the name is not found, its archive cannot be held or the base has no file. Data
// that is present still gives 0 while its digests are missing.
int CheckChain(HKArchive archive, const char* name) {
    KvrFileInfo info;
    if (!GetFileBlockInfo(archive, name, nullptr, 0, &info)) return -1;
    ArchivePtrGuard guard(info.archive);
    DiskRange data, digests;
    if (!guard || !EntryRanges(guard.Get(), info.entry, 0, Stored(info.entry), &data, &digests)) return -1;
    return Available(data) && Available(digests) ? 1 : 0;
}

}  // namespace

bool KFileIsStreamedArchive(const char* archivePath) { return Tarnwell::Streaming::IsStreamedPath(archivePath); }

bool KFileIsBlockAvailable(HKArchive archive, uint32_t block) {
    ArchivePtrGuard guard(archive);
    // A block number out of range or a base without a file also counts as available, so false
    // means only that bytes are missing.
    if (!guard || block >= guard->blocks.size()) return true;
    DiskRange data, digests;
    const KvrBlockEntry& entry = guard->blocks[block];
    if (!EntryRanges(guard.Get(), entry, 0, Stored(entry), &data, &digests)) return true;
    return Available(data) && Available(digests);
}

bool KFileIsOpenFileAvailable(HKFile file, bool /*skipChain*/) {
    DiskRange data, digests;
    if (!file || !FileRanges(file, 0, ~0ull, &data, &digests)) return true;
    return Available(data) && Available(digests);
}

int KFileCheckAvailable(HKArchive archive, const char* name) {
    // No lookup happens in this case, so even an unknown name gives 1.
    if (!Tarnwell::Streaming::IsStreamingInitialized()) return 1;
    return CheckChain(archive, name);
}

int KFileCheckAvailableAnywhere(const char* name) { return KFileCheckAvailable(0, name); }

bool KFileMakeOpenFileLocal(HKFile file, bool synchronous, int* outcome,
                            Tarnwell::Streaming::CompletionCallback* completion, int32_t priority) {
    DiskRange data, digests;
    if (!file || !FileRanges(file, 0, ~0ull, &data, &digests)) {
        if (completion) completion->Release();
        return false;
    }
    // An empty file needs no request, so the outcome and the completion are settled here.
    if (data.length == 0) {
        if (outcome) *outcome = Tarnwell::Streaming::kOutcomeLocal;
        if (completion) completion->Release();
        return true;
    }
    return MakeBothLocal(data, digests, synchronous, outcome, completion, priority);
}

bool KFileMakeFileRangeLocal(HKArchive archive, const char* name, int64_t offset, int64_t length, bool synchronous,
                             int* outcome, Tarnwell::Streaming::CompletionCallback* completion, int32_t priority) {
    KvrFileInfo info;
    ArchivePtrGuard guard(0);
    DiskRange data, digests;
    bool found = offset >= 0 && length >= 0 && GetFileBlockInfo(archive, name, nullptr, 0, &info);
    // The guard takes the archive the lookup found, which need not be the handle passed in,
    // because the entry's offsets count from that archive's base.
    if (found) guard.Reset(info.archive);
    found = found && guard &&
            EntryRanges(guard.Get(), info.entry, uint64_t(offset), uint64_t(offset + length), &data, &digests);
    guard.Reset(0);  // no archive lock while the fetch is waited for
    if (!found) {
        if (completion) completion->Release();
        return false;
    }
    return MakeBothLocal(data, digests, synchronous, outcome, completion, priority);
}

bool KFileGetFileLocalBytes(HKFile file, int64_t* local, int64_t* total) {
    return KFileGetFileRangeLocalBytes(file, 0, INT64_MAX, local, total);
}

bool KFileGetFileRangeLocalBytes(HKFile file, int64_t offset, int64_t length, int64_t* local, int64_t* total) {
    DiskRange data, digests;
    // INT64_MAX from offset 1 would overflow the sum, so such a range ends at ~0ull, which the
    // mapping cuts to the end of the file.
    const uint64_t to = length > INT64_MAX - offset ? ~0ull : uint64_t(offset + length);
    if (!file || !local || !total || offset < 0 || !FileRanges(file, uint64_t(offset), to, &data, &digests))
        return false;
    *total += data.length + digests.length;
    *local += LocalBytes(data) + LocalBytes(digests);
    return true;
}

namespace Tarnwell::Streaming {

bool MakeHandleRangeLocal(HKFile file, int64_t offset, int64_t length, bool synchronous, int* outcome,
                          CompletionCallback* completion, int32_t priority) {
    const int64_t size = file && file->record ? KFileGetFileSize(file) : 0;
    DiskRange data, digests;
    // The whole file is mapped first and the data run is then moved by offset; the digests it
    // yields are not requested.
    if (size <= 0 || offset < 0 || offset >= size || !FileRanges(file, 0, uint64_t(size), &data, &digests)) {
        if (completion) completion->Release();
        return false;
    }
    // In a file of 1000 bytes, 300 bytes from offset 900 become 100.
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
    const int64_t region = int64_t(System_Kivra::RegionSize(Stored(entry), guard->header.rawChunkSize));
    // An offset beyond the region makes length negative here; the range below turns that into 0.
    if (length > region - offset) length = region - offset;
    const DiskRange range{base->file, base->baseOffset + int64_t(entry.dataOffset) + offset, length > 0 ? length : 0};
    guard.Reset(0);  // no archive lock while the fetch is waited for
    return MakeLocal(range, synchronous, nullptr, nullptr, 0);
}

}  // namespace Tarnwell::Streaming
