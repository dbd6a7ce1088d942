// The metadata layer (mask bit 0x200) and the patch layer (0x400) of the io
// stack: a patch file read by name is rebuilt from its chain of patches.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/ArchiveTableLoad.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Patch/PatchChain.h"
#include "Source/Packages/Kivra/Patch/PatchWrite.h"
#include "Source/Packages/Kivra/Read/RepairOnDemand.h"
#include "Source/Packages/Util/Patch/Patch.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace System_Kivra {
namespace {

// Mode of the open request ReadAndInitializeMetadata sends when the layers below are already open;
// PatchOpen forwards it down after moving the entry.
constexpr uint32_t kModeReopen = 0x10000;
constexpr uint32_t kMetadataReadSize = 256;
constexpr uint32_t kOpenSearchAfter = 0x1000;
// The patch formats count in 32 bits; nothing larger is rebuilt.
constexpr uint64_t kMaxRebuiltSize = 0xFFFFFFFFull;

using Bytes = std::vector<uint8_t>;

// A damaged base is fetched again through repair on demand, which refuses a
// stream whose chain is incomplete; tests plug in their own repair.
bool DefaultRepair(StreamRecord* s) { return Tarnwell::Kivra::RepairOnReadFailure(s); }

// Kept non-null, as SetStreamRepair turns a null argument into the default, so Repair calls it
// unchecked.
StreamRepairFn g_repair = &DefaultRepair;

// A stream whose valid flag was cleared, as by a failed OpenSource, is refused before the repair
// function is called.
bool Repair(StreamRecord* s) { return s && s->valid && g_repair(s); }

void Note(uint32_t code, const char* text) {
    KFileSetLastError(code);
    ReportText(code, text);
}

// The format must hold exactly one %s, which takes the function's name; longer text is cut to 255
// characters.
void Report(uint32_t code, const char* format, const char* function) {
    char text[256];
    std::snprintf(text, sizeof text, format, function);
    Note(code, text);
}

// Null means the stream has no patch record, which is how the chain walks below recognise the base
// file.
PatchRecord* RecordOf(StreamRecord* s) { return s ? static_cast<PatchRecord*>(s->patchData) : nullptr; }

// The length is narrowed to 32 bits, so callers must bound it first: PatchIntoBuffer does so for
// the base, AdjustHandleBlockEntry for the rebuilt size.
bool Md5Matches(const uint8_t* bytes, uint64_t length, const uint8_t expected[16]) {
    uint8_t digest[16];
    Tarnwell::MD5::Compute(bytes, uint32_t(length), digest);
    return std::memcmp(digest, expected, 16) == 0;
}

bool RawPatches(const StreamRecord* s) { return s->archive && (s->archive->openFlags & kOpenRawPatches); }

// Declared early because its address serves as the mark of the patch layer: a stack is searched
// for the layer whose read slot holds it.
bool PatchLayerRead(IOLayer* layer, IORequest* r);

// count bytes at offset of the patch data, through the layers under the
// patch layer of the stream's own stack.
bool ReadPatchData(StreamRecord* s, void* buffer, uint64_t offset, uint32_t count) {
    IOLayer* t = s->stack;
    // The search ends on the patch layer itself, and Forward then starts one below it. Dispatching
    // from the top would come back into PatchLayerRead and recurse.
    const int slot = IoSlotIndex(IoRead);
    while (t && t->slots[slot] != &PatchLayerRead) t = t->below;
    if (!t) return false;
    IORequest read;
    read.code = IoRead;
    read.stream = s;
    read.buffer = buffer;
    read.position = int64_t(offset);
    read.count = count;
    // A layer may lower the count at the end of its data, so a shortened read counts as a failure.
    return Forward(t, &read) && read.count == count;
}

bool ProbeDigests(PatchRecord* rec) {
    StreamRecord* s = rec->stream;
    const uint64_t size = rec->patchSize;
    auto source = [s, size](uint64_t offset, void* destination, uint32_t count) {
        // Testing the offset first keeps size - offset from wrapping. With size 100 and offset 90,
        // a count of 10 passes and 11 is refused.
        return offset <= size && count <= size - offset && ReadPatchData(s, destination, offset, count);
    };
    return Tarnwell::Patch::ProbePatchDigests(source, &rec->digests);
}

// Needs ProbeDigests to have run, since the source is looked up by the stream's own name together
// with the base digest. An open source is kept until the record is freed or the chain fails.
bool OpenSource(PatchRecord* rec) {
    if (rec->source) return true;
    StreamRecord* s = rec->stream;
    const HKArchive where = s->sourceArchive ? s->sourceArchive : (s->archive ? s->archive->handle : 0);
    if (where && KFileOpenFileEx(where, s->name, rec->digests.base, kOpenSearchAfter, &rec->source, nullptr, -1))
        return true;
    rec->source = nullptr;
    Report(KFILE_ERROR_FILE_INVALID, "%s - fail to open ", "OpenSrcFile");
    // PrepareChain ends by returning this flag, so clearing it makes later reads fail too, even if
    // the source could then be opened.
    s->valid = 0;
    return false;
}

// Opens the sources of the chain down to the base; with recursion every
// patch source gets its own patch layer and source.
bool PrepareChain(PatchRecord* rec, bool recursive) {
    StreamRecord* s = rec->stream;
    if (!ProbeDigests(rec) || !OpenSource(rec)) return false;
    // The open path stops here with just the next file opened; the rest of the chain is walked at
    // the first read.
    if (!recursive) return s->valid != 0;
    // Bounded by the archives that can be open at once.
    HKFile source = rec->source;
    for (int depth = 0; depth < 256 && source; ++depth) {
        StreamRecord* link = source->record;
        PatchRecord* next = nullptr;
        // Setting up a link that is itself a patch runs PatchOpen, which opens that link's source,
        // so each pass finds the next one ready. A link without a record is the base and completes
        // the chain. For patch B over patch A over a base, the first pass finds A's record and the
        // second returns at the base.
        if (!ReadAndInitializeMetadata(link) || ((next = RecordOf(link)) && !next->source)) break;
        if (!next) return s->valid != 0;
        source = next->source;
    }
    Stream::CloseUnwritten(rec->source);
    rec->source = nullptr;
    s->valid = 0;
    return false;
}

bool ReadSourceOnce(PatchRecord* rec, uint8_t* buffer, uint32_t size) {
    uint32_t got = 0;
    return Stream::ReadAt(rec->source, buffer, 0, size, &got) && got == size &&
           Md5Matches(buffer, size, rec->digests.base);
}

// The whole base of the deepest patch, checked against its base digest;
// after a mismatch the base is repaired once and read again.
bool ReadSource(PatchRecord* rec, uint8_t* buffer, uint32_t size) {
    // The mismatch is reported before the repair, so the last error can be set even when the
    // second read succeeds.
    if (ReadSourceOnce(rec, buffer, size)) return true;
    char text[128];
    std::snprintf(text, sizeof text, "%s - Read source error %u", "ReadSource", size);
    Note(KFILE_ERROR_FILE_IO_ERROR, text);
    return Repair(rec->source->record) && ReadSourceOnce(rec, buffer, size);
}

// The MD5 from the patch information covers the whole patch data, so it is read in one piece from
// offset 0.
bool ReadDelta(PatchRecord* rec, uint8_t* buffer) {
    return ReadPatchData(rec->stream, buffer, 0, rec->patchSize) && Md5Matches(buffer, rec->patchSize, rec->patchMd5);
}

// The output must have room for the level's result size, and the base must be the finished result
// of the level below. After a false return the output may hold partial or wrong bytes.
bool PatchLevel(PatchRecord* rec, uint8_t* output, const uint8_t* base, uint64_t baseSize) {
    std::unique_ptr<uint8_t[]> delta(new (std::nothrow) uint8_t[rec->patchSize]);
    if (!delta) return false;
    if (!ReadDelta(rec, delta.get())) {
        char text[128];
        std::snprintf(text, sizeof text, "%s - Read delta error %lld %u", "PatchLevel", 0ll, rec->patchSize);
        Note(KFILE_ERROR_FILE_IO_ERROR, text);
        // Here the patch's own stream is repaired, not its source, and the delta is read once more
        // into the same buffer.
        if (!Repair(rec->stream) || !ReadDelta(rec, delta.get())) return false;
    }
    return Tarnwell::Patch::ApplyPatchFromMemory(delta.get(), rec->patchSize, output, size_t(rec->resultSize), base,
                                                 size_t(baseSize)) &&
           Md5Matches(output, rec->resultSize, rec->digests.result);
}

// Applies the chain from the deepest patch up, the top level straight into
// output (of the top's result size).
bool PatchIntoBuffer(PatchRecord* top, uint8_t* output) {
    // Ordered from the top patch down; PrepareChain must have opened the sources with recursion,
    // or the walk would stop short of the base.
    std::vector<PatchRecord*> levels{top};
    while (PatchRecord* next = RecordOf(levels.back()->source ? levels.back()->source->record : nullptr))
        levels.push_back(next);
    PatchRecord* deepest = levels.back();
    if (!deepest->source) return false;
    const int64_t baseSize = Stream::GetSize(deepest->source);
    // A negative size is a failed query. The upper bound makes the 32-bit casts below exact.
    if (baseSize < 0 || uint64_t(baseSize) > kMaxRebuiltSize) return false;
    Bytes base;
    Bytes result;
    try {
        base.resize(size_t(baseSize));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ReadSource(deepest, base.data(), uint32_t(baseSize))) return false;
    // Testing before the decrement lets the unsigned index reach 0 without wrapping. With levels
    // {B, A}, i = 1 applies A to the base into result, and i = 0 applies B to that into output.
    for (size_t i = levels.size(); i-- > 0;) {
        PatchRecord* level = levels[i];
        uint8_t* out = output;
        if (i > 0) {
            try {
                result.assign(size_t(level->resultSize), 0);
            } catch (const std::bad_alloc&) {
                return false;
            }
            out = result.data();
        }
        if (!PatchLevel(level, out, base.data(), base.size())) {
            Report(kPatchErrorCode, "%s - PatchLevel error", "PatchIntoBuffer");
            return false;
        }
        // The rebuilt file becomes the base of the next level without a copy, and the old base's
        // memory is reused by the next assign. After the top level the swap has no effect on
        // output.
        base.swap(result);
    }
    return true;
}

// Clips the request to the rebuilt file, then serves it from a cached copy or rebuilds it.
// PrepareChain must have succeeded before.
bool PatchRead(PatchRecord* rec, IORequest* r) {
    StreamRecord* s = r->stream;
    if (r->position < 0 || uint64_t(r->position) > rec->resultSize) return false;
    const uint64_t offset = uint64_t(r->position);
    // With a result of 1000 bytes, position 900 and count 200 become a read of 100. Position 1000
    // is allowed and gives 0 bytes.
    if (r->count > rec->resultSize - offset) r->count = uint32_t(rec->resultSize - offset);
    if (r->count == 0) return true;
    if (!rec->hasApplied) {
        // A read of the whole file is rebuilt straight in the caller's buffer and not cached, so
        // reading it whole again repeats the work. A partial read builds the full copy once and
        // later reads are copied from it.
        if (offset == 0 && r->count == rec->resultSize) {
            if (!PatchIntoBuffer(rec, static_cast<uint8_t*>(r->buffer))) return false;
            s->cursor = int64_t(r->count);
            return true;
        }
        bool built = false;
        try {
            rec->applied.assign(size_t(rec->resultSize), 0);
            built = PatchIntoBuffer(rec, rec->applied.data());
        } catch (const std::bad_alloc&) {}
        if (!built) {
            // hasApplied stays false, so the next read tries the rebuild again instead of serving
            // a half-built copy.
            rec->applied.clear();
            char text[192];
            std::snprintf(text, sizeof text, "%s - PatchIntoAppliedBuffer error %lld %d %llu", "Read",
                          (long long)offset, int(r->count), (unsigned long long)rec->resultSize);
            Note(kPatchErrorCode, text);
            return false;
        }
        rec->hasApplied = true;
    }
    std::memcpy(r->buffer, rec->applied.data() + offset, r->count);
    s->cursor = int64_t(offset + r->count);
    return true;
}

void FreeRecord(StreamRecord* s) {
    PatchRecord* rec = RecordOf(s);
    if (!rec) return;
    Stream::CloseUnwritten(rec->source);  // a patch chain only reads its sources
    delete rec;
    s->patchData = nullptr;
}

// The decoded patch data must be able to come from the stored bytes: as
// many bytes when stored plain, and a sector table with a word per sector
// when sectored.
bool PatchSizeFits(const StreamRecord* s, uint64_t patchSize, uint64_t stored) {
    // Plain data must match to the byte. A compressed single unit has no sector table to measure,
    // so it passes. For 3 sectors the table alone needs (3 + 1) * 4 = 16 stored bytes.
    if (!(s->entry.flags & kFileAnyCompression)) return patchSize == stored;
    if (s->entry.flags & kFileSingleUnit) return true;
    const uint32_t sector = s->archive ? s->archive->createOptions.sectorSize : 0;
    return sector && (SectorCount(patchSize, sector) + 1) * 4 <= stored;
}

// Moves the entry onto the patch data behind the patch information.
bool AdjustHandleBlockEntry(StreamRecord* s, const PatchRecord& rec) {
    // Must run once per stream, as each run moves the entry further. With 1028 stored bytes and 28
    // of patch information, 1000 are left for the patch data.
    if (rec.patchSize == 0) {
        Report(KFILE_ERROR_INVALID_PARAMETER, "%s - m_deltaSize is 0", "AdjustHandleBlockEntry");
        return false;
    }
    // The stored size is tested before the subtraction, which would otherwise wrap for a file
    // shorter than the patch information.
    if (s->entry.storedSize < kPatchInfoSize || rec.resultSize > kMaxRebuiltSize ||
        !PatchSizeFits(s, rec.patchSize, s->entry.storedSize - kPatchInfoSize))
        return false;
    s->entry.dataOffset += kPatchInfoSize;
    s->entry.storedSize -= kPatchInfoSize;
    s->entry.fileSize = rec.patchSize;
    if (s->ioHandler) s->ioHandler->Rebase();
    return true;
}

// Little-endian whatever the host, with no alignment needed; bytes 00 01 00 00 give 256. Four
// bytes must be readable.
uint32_t ReadWord(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The stream is left on a stack without the patch layer, so later requests do not reach that layer
// after its record is gone.
void CloseOnFailure(IOLayer* layer, IORequest* r) {
    Report(kPatchErrorCode, "%s - error and close", "delta_open");
    FreeRecord(r->stream);
    UndoOpenBelow(layer, r);
    r->stream->stack = IOStackManager::GetStack(kMaskNoBaseOffset);
}

bool PatchOpen(IOLayer* layer, IORequest* r) {
    StreamRecord* s = r->stream;
    const auto* info = static_cast<const uint8_t*>(r->buffer);
    // No patch information in the buffer means a patch file being written: the lower layers open
    // first and the record starts in writing mode.
    if (!info) {
        if (Forward(layer, r) && (s->patchData = new (std::nothrow) PatchRecord)) {
            RecordOf(s)->stream = s;
            StartWrittenPatch(RecordOf(s));
            return true;
        }
        Report(kPatchErrorCode, "%s - stack open error", "delta_open");
        CloseOnFailure(layer, r);
        return false;
    }
    auto* rec = new (std::nothrow) PatchRecord;
    if (!rec) return false;
    rec->stream = s;
    // ReadAndInitializeMetadata has already checked the first 8 bytes; the patch size lies at 8
    // and its MD5 at 12 to 27.
    rec->patchSize = ReadWord(info + 8);
    std::memcpy(rec->patchMd5, info + 12, 16);
    // Taken before AdjustHandleBlockEntry, which overwrites the entry's file size with the patch
    // size.
    rec->resultSize = s->entry.fileSize;
    s->patchData = rec;
    if (!AdjustHandleBlockEntry(s, *rec)) {
        Report(kPatchErrorCode, "%s - InitializeDeltaData error", "delta_open");
        CloseOnFailure(layer, r);
        return false;
    }
    // The lower layers must open on the moved entry, and PrepareChain reads the digests through
    // them, so this order is fixed. Raw access needs no source.
    if (!Forward(layer, r) || (!RawPatches(s) && !PrepareChain(rec, false))) {
        CloseOnFailure(layer, r);
        return false;
    }
    s->cursor = 0;
    return true;
}

bool PatchClose(IOLayer* layer, IORequest* r) {
    PatchRecord* rec = RecordOf(r->stream);
    // Finishing uses the record and the still open layers below, so it comes before both are
    // closed. Forward is evaluated first in the return so that a failed finish still closes those
    // layers.
    const bool written = !rec || FinishWrittenPatch(r->stream, rec);
    FreeRecord(r->stream);
    return Forward(layer, r) && written;
}

bool PatchLayerRead(IOLayer* layer, IORequest* r) {
    StreamRecord* s = r->stream;
    if (RawPatches(s)) return Forward(layer, r);
    PatchRecord* rec = RecordOf(s);
    return rec && PrepareChain(rec, true) && PatchRead(rec, r);
}

bool PatchGetSize(IOLayer* layer, IORequest* r) {
    PatchRecord* rec = RecordOf(r->stream);
    // A file being written and a raw patch report the size of the patch data instead of the
    // rebuilt size.
    if (!rec || rec->writing || RawPatches(r->stream)) return Forward(layer, r);
    r->position = int64_t(rec->resultSize);
    return true;
}

bool MetadataOpen(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    // Other opens leave the patch information unread until the first read, so asking for the size
    // alone costs no access to it.
    const bool raw = (r->mode & kOpenRawPatches) || RawPatches(r->stream);
    if (!raw || ReadAndInitializeMetadata(r->stream)) return true;
    // This layer has no Close of its own, so its table's Close slot is the
    // one of the layer below; forwarding would skip that one and keep the
    // archive referenced.
    IORequest close;
    close.code = IoClose;
    close.stream = r->stream;
    CallLayer(layer, &close);
    return false;
}

// The setup replaces the stream's stack, so Dispatch sends the same request through the new one,
// and later reads do not pass here.
bool MetadataRead(IOLayer*, IORequest* r) { return ReadAndInitializeMetadata(r->stream) && Dispatch(r->stream, r); }

// Agrees with PatchGetSize later on, because PatchOpen takes its result size from this same field.
bool EntrySize(IOLayer*, IORequest* r) {
    r->position = int64_t(r->stream->entry.fileSize);
    return true;
}

// The patch information at the front of the stored bytes, through the
// chunk digest view where the archive has one.
bool ReadPatchInfo(StreamRecord* s, uint8_t* info, uint32_t* got) {
    *got = uint32_t(std::min<uint64_t>(kMetadataReadSize, s->entry.storedSize));
    const bool read = s->ioHandler
                          ? s->ioHandler->ReadStored(info, 0, *got)
                          : s->archive && s->archive->baseStream &&
                                Stream::ReadAt(s->archive->baseStream, info, int64_t(s->entry.dataOffset), *got, got);
    if (!read) {
        Report(KFILE_ERROR_FILE_IO_ERROR, s->ioHandler ? "%s - fail in readFunc " : "%s - fail in Read",
               "ReadAndInitializeMetadata");
        return false;
    }
    // The flags word ends at byte 8. A longer read that still lacks part of the patch information
    // is refused by the caller.
    if (*got < 8) {
        char text[128];
        std::snprintf(text, sizeof text, "%s - read incomplete %d", "ReadAndInitializeMetadata", int(*got));
        Note(KFILE_ERROR_FILE_IO_ERROR, text);
        return false;
    }
    return true;
}

}  // namespace

bool ReadAndInitializeMetadata(StreamRecord* s) {
    // Streams not on the size-only stack, including those already set up, succeed at once, so
    // PrepareChain can call this for its links on every read.
    if (!s || !s->stack || !(s->stack->flags & kMaskSizeOnly)) return true;
    uint8_t info[kMetadataReadSize] = {};
    uint32_t got = 0;
    // The digests cover the patch information too: the view goes over the
    // stored bytes before the entry moves onto the patch data.
    if (s->archive && !AttachChunkDigestView(s, s->archive)) return false;
    if (!ReadPatchInfo(s, info, &got)) return false;
    const uint32_t flags = ReadWord(info + 4);
    if (info[2] != 0 || flags != kPatchInfoFlags || got < kPatchInfoSize) {
        char text[160];
        std::snprintf(text, sizeof text, "%s - meta corrupted %u %d", "ReadAndInitializeMetadata", unsigned(info[2]),
                      int(flags));
        Note(kPatchErrorCode, text);
        return false;
    }
    // The new stack drops the size-only layer and keeps the lock bit of the old one.
    const uint32_t mask = kMaskArchiveFile | kMaskNoBaseOffset | kMaskPatchChain | (s->stack->flags & kMaskLock);
    IOLayer* stack = IOStackManager::GetStack(mask);
    IOLayer* patch = stack;
    const int slot = IoSlotIndex(IoRead);
    while (patch && patch->slots[slot] != &PatchLayerRead) patch = patch->below;
    if (!patch) return false;
    // Set before the open, because PatchOpen reads the digests through the stream's own stack.
    s->stack = stack;
    // The layers below are open already; only the patch layer starts here.
    IORequest open;
    open.code = IoOpen;
    open.stream = s;
    open.mode = kModeReopen;
    open.buffer = info;
    return CallLayer(patch, &open);
}

void SetStreamRepair(StreamRepairFn repair) { g_repair = repair ? repair : &DefaultRepair; }

const IOLayer kSizeOnlyLayer = {
    kMaskSizeOnly,
    nullptr,
    {MetadataOpen, nullptr, MetadataRead, nullptr, nullptr, EntrySize, nullptr, nullptr, nullptr, nullptr, nullptr}};

const IOLayer kPatchChainLayer = {kMaskPatchChain,
                                  nullptr,
                                  {PatchOpen, PatchClose, PatchLayerRead, PatchLayerWrite, nullptr, PatchGetSize,
                                   PatchLayerSetSize, nullptr, nullptr, nullptr, nullptr}};

}  // namespace System_Kivra

// False for a patch opened without raw access until its first read, since the record does not
// exist before then.
bool KFileGetPatchDigests(HKFile file, uint8_t base[16], uint8_t result[16]) {
    const auto* rec = file && file->record ? static_cast<System_Kivra::PatchRecord*>(file->record->patchData) : nullptr;
    if (!rec || !base || !result) return false;
    std::memcpy(base, rec->digests.base, 16);
    std::memcpy(result, rec->digests.result, 16);
    return true;
}

// The output is cleared first, so a failure leaves zeros; an all-zero digest in the entry counts
// as having none.
bool KFileGetFileMD5(HKFile file, uint8_t out[16]) {
    if (!out) return false;
    std::memset(out, 0, 16);
    if (!file || !file->record) return false;
    std::memcpy(out, file->record->entry.md5, 16);
    static const uint8_t kZero[16] = {};
    return std::memcmp(out, kZero, 16) != 0;
}
