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

bool Available(const DiskRange& r) { return Tarnwell::Streaming::IsRangeAvailable(r.file, r.offset, r.length); }

bool BothAvailable(const DiskRange& data, const DiskRange& digests) { return Available(data) && Available(digests); }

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

const char* NameOf(HKFile file) { return file->record->name ? file->record->name : ""; }

}  // namespace

bool KFileIsStreamedArchive(const char* archivePath) { return Tarnwell::Streaming::IsStreamedPath(archivePath); }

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

int KFileCheckAvailable(HKArchive archive, const char* name) {
    if (!Tarnwell::Streaming::IsStreamingInitialized()) return 1;
    return CheckChain(archive, name);
}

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
