// The chunk digest layer (mask bit 0x4000): a view over an archived file's
// stored bytes that checks every chunk read against its MD5 (one per raw
// chunk, stored right behind the file's bytes) and, for files being
// written, keeps the digests up to date and appends them when the file
// is complete and again at close.
// Requests come with archive positions; the view reaches the stored bytes
// through the archive's own stream.
#include <cstdio>
#include <cstring>
#include <vector>

#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Write/ReadWriteHandler.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace System_Kivra {
namespace {

constexpr uint32_t kModeWrite = 0x4;
// A read with this bit is forwarded as it is, with no digest check.
constexpr uint32_t kModeUnchecked = 0x1;
constexpr int kRepairAttempts = 3;

// Offsets inside the view count from base, the archive position of the file's first stored byte.
// The digests take 16 bytes per chunk and are read from right behind the covered bytes. The file
// pointer is held without a reference, so that stream has to outlive this state.
struct KvrChunkDigestState {
    std::vector<uint8_t> digests;
    bool loaded = false;
    uint32_t chunk = 0;
    uint64_t covered = 0;
    uint64_t base = 0;
    StreamRecord* below = nullptr;  // the archive's stream
    StreamRecord* file = nullptr;   // the file whose error handler is asked
    bool writeMode = false;
    uint64_t written = 0;

    // Rounds up, so a short last chunk counts: 10000 covered bytes in chunks of 4096 make 3
    // chunks, the last 1808 bytes long.
    uint64_t Chunks() const { return (covered + chunk - 1) / chunk; }
    // The index must be below Chunks(), otherwise the unsigned subtraction wraps around.
    uint32_t Length(uint64_t i) const { return uint32_t(std::min<uint64_t>(chunk, covered - i * chunk)); }
};

KvrChunkDigestState* StateOf(IORequest* r) { return static_cast<KvrChunkDigestState*>(r->stream->chunkChecksums); }

// Reads through a temporary holder around the archive's stream. A short read counts as a failure.
bool ReadBelow(KvrChunkDigestState* st, void* buffer, uint64_t offset, uint32_t count) {
    KFileHolder holder{st->below};
    uint32_t got = 0;
    return Stream::ReadAt(&holder, buffer, int64_t(st->base + offset), count, &got) && got == count;
}

bool WriteBelow(KvrChunkDigestState* st, const void* buffer, uint64_t offset, uint32_t count) {
    KFileHolder holder{st->below};
    return Stream::WriteAt(&holder, buffer, int64_t(st->base + offset), count);
}

bool IsZero(const uint8_t* d) {
    for (int i = 0; i < 16; ++i)
        if (d[i]) return false;
    return true;
}

bool Matches(const uint8_t* bytes, uint32_t length, const uint8_t* digest) {
    uint8_t md5[16];
    Tarnwell::MD5::Compute(bytes, length, md5);
    return std::memcmp(md5, digest, 16) == 0;
}

// Compares the chunk with its digest and, on a mismatch, lets the file's error handler fetch the
// bytes again, up to three times. A handler's success is not enough: the bytes are hashed again
// after each attempt. Without a handler the first mismatch is final.
bool ValidateBlock(KvrChunkDigestState* st, uint64_t i, uint8_t* bytes, uint32_t length) {
    uint8_t* digest = st->digests.data() + i * 16;
    // While writing, an all-zero digest marks a chunk that has none yet, so there is nothing to
    // compare.
    if (st->writeMode && IsZero(digest)) return true;
    if (Matches(bytes, length, digest)) return true;
    Tarnwell::Kivra::KvrErrorHandler* handler = st->file ? st->file->errorHandler : nullptr;
    for (int attempt = 1; handler && attempt <= kRepairAttempts; ++attempt) {
        const bool fetched =
            handler->HandleMD5BlockError(st->file, bytes, st->covered, uint32_t(i), st->chunk, length, digest);
        const bool ok = fetched && Matches(bytes, length, digest);
        char text[160];
        std::snprintf(text, sizeof text, "%s - ValidateBlock fail %d %d %d %d", "ValidateBlock", int(i), int(length),
                      attempt, int(ok));
        ReportText(KFILE_ERROR_FILE_INVALID, text);
        if (ok) return true;
    }
    return false;
}

bool LoadDigests(KvrChunkDigestState* st) {
    if (st->loaded) return true;
    st->digests.assign(size_t(st->Chunks() * 16), 0);
    // An empty file has no digests and needs no read. After a failed read loaded stays false, so
    // the next call tries again.
    st->loaded = st->digests.empty() || ReadBelow(st, st->digests.data(), st->covered, uint32_t(st->digests.size()));
    return st->loaded;
}

// Reads [o, o + n) and checks every chunk it touches.
bool VerifiedRead(KvrChunkDigestState* st, uint8_t* out, uint64_t o, uint32_t n, int* kind) {
    const uint64_t end = o + n;
    const bool headPartial = o % st->chunk != 0;
    // A read that ends at the last covered byte is not partial, even when the last chunk is short.
    // These flags only set the kind number for ChunkRead's failure report.
    const bool tailPartial = end % st->chunk != 0 && end != st->covered;
    *kind = o == 0 && end == st->covered ? 0 : headPartial || tailPartial ? 2 : 1;
    if (!LoadDigests(st)) return false;
    std::vector<uint8_t> chunk(st->chunk);
    for (uint64_t i = o / st->chunk; i * st->chunk < end; ++i) {
        const uint64_t start = i * st->chunk;
        const uint32_t length = st->Length(i);
        // A chunk wholly inside the request is read and hashed in the caller's buffer; the others
        // go through the scratch chunk. With 4096-byte chunks, 8000 bytes at 1000 take 3096 from
        // chunk 0, all of chunk 1 in place and 808 from chunk 2. After a failure the caller's
        // buffer may already hold bytes, including those of the failed chunk.
        const bool inside = start >= o && start + length <= end;
        uint8_t* bytes = inside ? out + (start - o) : chunk.data();
        if (!ReadBelow(st, bytes, start, length) || !ValidateBlock(st, i, bytes, length)) return false;
        if (!inside) {
            const uint64_t from = std::max(start, o), to = std::min(start + length, end);
            std::memcpy(out + (from - o), chunk.data() + (from - start), size_t(to - from));
        }
    }
    return true;
}

bool ChunkOpen(IOLayer*, IORequest* r) {
    // Here entry carries the source stream, not a block entry, and count carries the chunk size;
    // zero is refused because the chunk size is a divisor.
    const auto* source = static_cast<const StreamRecord*>(r->entry);
    const KvrArchive* a = source ? source->archive : nullptr;
    if (!a || !a->baseStream || r->count == 0) return false;
    auto* st = new (std::nothrow) KvrChunkDigestState;
    if (!st) return false;
    st->chunk = r->count;
    st->covered = source->entry.storedSize ? source->entry.storedSize : source->entry.fileSize;
    st->base = source->entry.dataOffset;
    st->below = a->baseStream->record;
    st->file = const_cast<StreamRecord*>(source);
    st->writeMode = r->mode & kModeWrite;
    // A file being written starts with blank digests and reads none from the archive. For reading,
    // LoadDigests fetches them on the first checked read.
    if (st->writeMode) {
        st->digests.assign(size_t(st->Chunks() * 16), 0);
        st->loaded = true;
    }
    // ChunkClose gives this reference back.
    Stream::AddRef(st->below);
    r->stream->chunkChecksums = st;
    return true;
}

// The digests go right behind the bytes written so far: 10000 bytes in chunks of 4096 put 48 bytes
// at offset 10000. The place is worked out anew on each call, so the write can be repeated.
bool WriteChunkChecksums(KvrChunkDigestState* st) {
    if (!st->writeMode || !st->loaded || st->written == 0) return true;
    const uint64_t count = (st->written + st->chunk - 1) / st->chunk;
    return WriteBelow(st, st->digests.data(), st->written, uint32_t(count * 16));
}

bool ChunkClose(IOLayer*, IORequest* r) {
    KvrChunkDigestState* st = StateOf(r);
    if (!st) return true;
    const bool ok = WriteChunkChecksums(st);
    Stream::Release(st->below);
    delete st;
    r->stream->chunkChecksums = nullptr;
    return ok;
}

bool ChunkRead(IOLayer* layer, IORequest* r) {
    KvrChunkDigestState* st = StateOf(r);
    if (!st || (r->mode & kModeUnchecked)) return Forward(layer, r);
    // Requests carry archive positions, so base is taken off first. A position at the covered end
    // is valid and reads 0 bytes.
    const int64_t o = r->position - int64_t(st->base);
    if (o < 0 || uint64_t(o) > st->covered) return false;
    r->count = uint32_t(std::min<uint64_t>(r->count, st->covered - uint64_t(o)));
    int kind = 0;
    if (r->count == 0 || VerifiedRead(st, static_cast<uint8_t*>(r->buffer), uint64_t(o), r->count, &kind)) return true;
    char text[160];
    std::snprintf(text, sizeof text, "%s - InitializeMD5Buffer fail %d %lld", "ValidateRead", kind, (long long)o);
    ReportText(KFILE_ERROR_FILE_INVALID, text);
    // A reader drops its digests so that the next read loads them afresh. A writer must keep them,
    // because the table in memory holds changes that may not be stored yet.
    if (!st->writeMode) st->loaded = false;
    return false;
}

// The chunk's bytes as written so far (checked), zero beyond.
bool LoadPartial(KvrChunkDigestState* st, uint64_t i, std::vector<uint8_t>* bytes) {
    bytes->assign(st->chunk, 0);
    const uint64_t start = i * st->chunk;
    // Nothing of this chunk has been written, so the zeros stand and there is nothing to check.
    if (st->written <= start) return true;
    const uint32_t have = uint32_t(std::min<uint64_t>(st->chunk, st->written - start));
    return ReadBelow(st, bytes->data(), start, have) && ValidateBlock(st, i, bytes->data(), have);
}

bool DigestWrite(KvrChunkDigestState* st, const uint8_t* in, uint64_t o, uint32_t n) {
    const uint64_t end = o + n;
    if (end > st->covered) {
        st->covered = end;
        st->digests.resize(size_t(st->Chunks() * 16), 0);
    }
    const std::vector<uint8_t> zeros(st->chunk, 0);
    while (st->written < o) {
        const uint32_t step = uint32_t(std::min<uint64_t>(st->chunk - st->written % st->chunk, o - st->written));
        if (!WriteBelow(st, zeros.data(), st->written, step)) return false;
        st->written += step;
    }
    for (uint64_t i = o / st->chunk; i * st->chunk < end; ++i) {
        const uint64_t start = i * st->chunk;
        uint8_t* digest = st->digests.data() + i * 16;
        // A chunk that the input covers completely is hashed straight from it; its earlier bytes
        // do not matter.
        if (start >= o && start + st->chunk <= end) {
            Tarnwell::MD5::Compute(in + (start - o), st->chunk, digest);
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!LoadPartial(st, i, &bytes)) return false;
        const uint64_t from = std::max(start, o), to = std::min(start + st->chunk, end);
        std::memcpy(bytes.data() + (from - start), in + (from - o), size_t(to - from));
        // The digest spans only bytes that exist, not the zero padding. After 1000 bytes at 0,
        // another 500 at 1000 make LoadPartial check the first 1000, and the new digest covers
        // 1500. If the chunk was already written further than this write reaches, the longer
        // extent counts.
        const uint64_t upTo = std::min<uint64_t>(std::max(st->written, end), start + st->chunk) - start;
        Tarnwell::MD5::Compute(bytes.data(), uint32_t(upTo), digest);
    }
    // Must come after the loop, since LoadPartial still needs the old bytes below to check them
    // against the old digest.
    if (!WriteBelow(st, in, o, n)) return false;
    st->written = std::max(st->written, end);
    return true;
}

bool ChunkWrite(IOLayer* layer, IORequest* r) {
    KvrChunkDigestState* st = StateOf(r);
    if (!st) return Forward(layer, r);
    const int64_t o = r->position - int64_t(st->base);
    return o >= 0 && DigestWrite(st, static_cast<const uint8_t*>(r->buffer), uint64_t(o), r->count);
}

}  // namespace

// For stored bytes that now start elsewhere in the archive. Offsets and digests are relative to
// base, so nothing else changes; a stream without a view is left alone.
void RebaseChunkDigestView(StreamRecord* source, uint64_t base) {
    auto* st = source ? static_cast<KvrChunkDigestState*>(source->chunkChecksums) : nullptr;
    if (st) st->base = base;
}

// Appends the digests while the view stays open; ChunkClose writes them again. Without a view
// there is nothing to do, and the result is true.
bool WriteChunkDigestView(StreamRecord* source) {
    auto* st = source ? static_cast<KvrChunkDigestState*>(source->chunkChecksums) : nullptr;
    return !st || WriteChunkChecksums(st);
}

const IOLayer kChunkChecksumLayer = {
    kMaskChunkChecksum,
    nullptr,
    {ChunkOpen, ChunkClose, ChunkRead, ChunkWrite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace System_Kivra
