#include "Source/Packages/Kivra/Patch/PatchWrite.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Patch/PatchChain.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace System_Kivra {
namespace {

constexpr uint32_t kSectorTableWordsOver = 2;

PatchRecord* WritingRecord(StreamRecord* s) {
    auto* rec = s ? static_cast<PatchRecord*>(s->patchData) : nullptr;
    return rec && rec->writing ? rec : nullptr;
}

// The most the patch data can take once stored: as many bytes when plain;
// when sectored, sectors never grow (one that does not shrink is stored as
// is), plus the sector table and its checksum words.
bool StoredRoom(const StreamRecord* s, uint64_t firstWrite, uint64_t* room) {
    const uint64_t size = std::max<uint64_t>(s->entry.fileSize, firstWrite);
    *room = size;
    if (!(s->entry.flags & kFileAnyCompression)) return true;
    const uint32_t sector = s->archive->createOptions.sectorSize;
    if (sector == 0) return false;
    const uint64_t n = SectorCount(size, sector);
    if (n > 1) *room += (n + kSectorTableWordsOver) * 4 + n * 4;
    return true;
}

// Leaves the removed file's room to the archive: given back when it ends
// the data, else a free area the next write-back finds again.
void DropWrittenPatch(StreamRecord* s, PatchRecord* rec) {
    KvrArchive* a = s->archive;
    std::lock_guard<std::recursive_mutex> space(a->spaceMutex);  // before the archive, as writers take them
    std::lock_guard<std::recursive_mutex> lock(a->mutex);
    if (s->blockIndex >= 0) {
        KvrBlockEntry holder = s->entry;
        holder.flags &= ~kFileExists;
        holder.fileSize = 0;
        holder.storedSize = rec->HasDataPosition() ? rec->reserved : 0;
        if (rec->HasDataPosition()) holder.dataOffset = rec->dataPosition;
        a->PutBlockEntry(uint32_t(s->blockIndex), holder);
        if (s->name) (void)DeleteArchiveEntry(a, s->name);  // the patch is given up: a name left finds no file
    }
    s->blockIndex = kNoBlockIndex;
}

}  // namespace

bool PatchRecord::ReserveData(uint64_t firstWrite) {
    StreamRecord* s = stream;
    KvrArchive* a = s ? s->archive : nullptr;
    uint64_t room = 0;
    if (!writing || !a || !s->ioHandler || !StoredRoom(s, firstWrite, &room)) return false;
    room += kPatchInfoSize;
    a->LockSpace();
    // A compressed file still growing at the end of data would overlap.
    const bool free = a->appendingFile == nullptr;
    const uint64_t at = free ? a->AllocateSpace(room, false, false) : 0;
    a->UnlockSpace(0);
    if (!free) return false;
    dataPosition = at;
    reserved = room;
    s->entry.dataOffset = at + kPatchInfoSize;
    s->ioHandler->Rebase();
    // The chunk digests cover the patch information too.
    s->ioHandler->RebaseView(at);
    return true;
}

void StartWrittenPatch(PatchRecord* rec) {
    rec->writing = true;
    Tarnwell::MD5::Init(&rec->written);
}

bool PatchLayerWrite(IOLayer* layer, IORequest* r) {
    PatchRecord* rec = WritingRecord(r->stream);
    if (!rec || rec->failed) return false;
    const auto* bytes = static_cast<const uint8_t*>(r->buffer);
    const uint32_t count = r->count;
    if (!rec->parsed && !Tarnwell::Patch::ReadPatchHeader(rec, bytes, count)) return false;
    if (!Forward(layer, r)) {
        rec->failed = true;
        return false;
    }
    Tarnwell::MD5::Update(&rec->written, bytes, count);
    rec->parsed = true;
    return true;
}

// Once placed, a patch file cannot outgrow the room reserved for it.
bool PatchLayerSetSize(IOLayer* layer, IORequest* r) {
    const PatchRecord* rec = WritingRecord(r->stream);
    if (rec && rec->HasDataPosition() && (r->position < 0 || uint64_t(r->position) > r->stream->entry.fileSize))
        return false;
    return Forward(layer, r);
}

bool FinishWrittenPatch(StreamRecord* s, PatchRecord* rec) {
    KvrArchive* a = s->archive;
    if (!a || !rec->writing) return true;
    // The base ends the data now (a file closed early ends where its writes
    // stopped), while the chunk digest view is still open.
    bool ok = rec->parsed && !rec->failed && s->ioHandler && s->ioHandler->Finish() && s->entry.fileSize > 0;
    KvrPatchInfo info;
    info.dataSize = uint32_t(s->entry.fileSize);
    Tarnwell::MD5::Final(&rec->written, info.md5);
    uint8_t bytes[kPatchInfoSize];
    info.Write(bytes);
    ok = ok && s->ioHandler->WriteStoredBytes(bytes, -int64_t(kPatchInfoSize), uint32_t(kPatchInfoSize));
    if (!ok) {
        DropWrittenPatch(s, rec);
        return false;
    }
    const uint32_t chunk = a->RawChunkSize();
    KvrBlockEntry e = s->entry;
    e.dataOffset = rec->dataPosition;
    e.storedSize += kPatchInfoSize;
    a->CommitSpace(rec->dataPosition, RegionSize(rec->reserved, chunk), RegionSize(e.storedSize, chunk));
    e.fileSize = rec->headerResultSize;
    std::memcpy(e.md5, rec->digests.result, sizeof e.md5);
    // The CRC-32 taken on the way was the patch data's, not the rebuilt file's.
    e.crc32 = 0;
    e.extraFlag = 1;
    e.flags |= kFileExists;
    {
        std::lock_guard<std::recursive_mutex> lock(a->mutex);
        if (s->blockIndex >= 0) a->PutBlockEntry(uint32_t(s->blockIndex), e);
    }
    // The stream's own entry still describes the patch data; the base's
    // close must not store it over the one above.
    s->blockIndex = kNoBlockIndex;
    return true;
}

}  // namespace System_Kivra
