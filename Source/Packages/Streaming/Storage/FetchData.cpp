/*
 * Cuts a read into pieces along chunk bounds and the entry's missing spans, and fills the buffer
 * in order. NextSpan finds the next missing span, Classify names the piece at the current position
 * as local, aligned remote or unaligned remote, and the loop in FetchData moves on by its length.
 * Remote pieces are fetched under a claim on their chunks, which FetchRemote gives back unless the
 * write was queued. Losing the claim, or finding that chunks arrived meanwhile, makes the loop
 * look again at the same position.
 */
#include "Source/Packages/Streaming/Storage/FetchData.h"

#include <cstdio>
#include <cstring>

#include "Source/Packages/Streaming/Storage/StorageEntry.h"
#include "Source/Packages/Streaming/Storage/StorageSettings.h"
#include "Source/Packages/Streaming/Storage/StorageSources.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/Storage/BlockPool.h"

namespace Tarnwell::Storage {
namespace {

constexpr std::int32_t kFetchError = 104;
constexpr std::int32_t kCategoryArchive = 4;

enum PieceState { kPieceLocal = 1, kPieceAligned = 2, kPieceUnaligned = 3 };

struct ChunkClaim {
    std::int64_t first;
    std::int64_t last;
};

struct Piece {
    std::int64_t offset;
    std::int64_t length;
    PieceState state;
};

BlockPool* Pool() { return BlockPool::Shared(GetBlockSize()); }

void Report(const char* format, std::int64_t offset, std::int64_t length) {
    char text[256];
    std::snprintf(text, sizeof text, format, "FetchData", static_cast<long long>(offset),
                  static_cast<long long>(length));
    ErrorList::Add(kFetchError, text, kCategoryArchive);
}

ChunkSpan NextSpan(StorageEntry* entry, std::int64_t offset, std::int64_t remaining) {
    MissingSpan missing;
    StorageEntry::FindMissingRange(entry, offset, remaining, &missing);
    // With nothing missing, the empty span is moved to the end of the range, so Classify takes the
    // remainder as one local piece.
    if (missing.span.length == 0) missing.span.offset = offset + remaining;
    return missing.span;
}

// Takes the longest piece of one kind at offset. With chunks of 100, a read of 250 to 650 and 200
// to 600 missing, it gives 250 to 300 unaligned, then 300 to 600 aligned in one go; at 600 the
// loop looks up a new span.
Piece Classify(const ChunkSpan& span, std::int64_t offset, std::int64_t remaining, std::int64_t chunk) {
    if (span.length == 0 || offset < span.offset) {
        const std::int64_t upTo = span.length == 0 ? remaining : span.offset - offset;
        return {offset, upTo < remaining ? upTo : remaining, kPieceLocal};
    }
    std::int64_t length = span.offset + span.length - offset;
    if (length > remaining) length = remaining;
    if (offset % chunk == 0 && length >= chunk) return {offset, length / chunk * chunk, kPieceAligned};
    const std::int64_t boundary = (offset / chunk + 1) * chunk - offset;
    return {offset, length < boundary ? length : boundary, kPieceUnaligned};
}

// *queued: the write was left to the storage thread, which then lets the
// piece's claim go.
bool FetchAligned(StorageEntry* entry, const Piece& piece, std::uint8_t* out, const ChunkClaim& claim, bool* queued) {
    if (!entry->remote || !entry->remote->Read(out, piece.offset, std::uint32_t(piece.length))) return false;
    // The bytes were delivered; a failed write only leaves them missing.
    *queued = WriteFetched({entry, nullptr, out, piece.offset, std::uint32_t(piece.length), claim.first, claim.last}) ==
              kWriteQueued;
    return true;
}

// Fetches the whole chunk around the piece, so that it can be stored as present, and copies out
// the wanted part: for a piece at 250 in a chunk from 200, the copy starts 50 bytes into the
// block. One block is asked for because Classify ends such a piece at the next chunk bound.
bool FetchUnaligned(StorageEntry* entry, const Piece& piece, std::uint8_t* out, const ChunkClaim& claim, bool* queued) {
    if (!entry->remote) return false;
    ChunkSpan chunk{piece.offset, piece.length, 0};
    entry->backing->AlignToChunks(&chunk);
    BlockPool* pool = Pool();
    const std::uint32_t run = BlockPool::AllocateExact(pool, 1);
    if (!run) return false;
    std::uint8_t* block = BlockPool::BlockAddress(pool, run);
    const bool ok = entry->remote->Read(block, chunk.offset, std::uint32_t(chunk.length));
    if (ok) {
        std::memcpy(out, block + (piece.offset - chunk.offset), std::size_t(piece.length));
        *queued = WriteFetched({entry, nullptr, block, chunk.offset, std::uint32_t(chunk.length), claim.first,
                                claim.last}) == kWriteQueued;
    }
    BlockPool::Release(pool, run);
    return ok;
}

// True only if the whole piece is still missing: the span must start no later than the piece's
// first chunk and run to its end. If a part has arrived, the piece has to be classified anew.
bool StillMissing(StorageEntry* entry, const Piece& piece) {
    MissingSpan missing;
    StorageEntry::FindMissingRange(entry, piece.offset, piece.length, &missing);
    const std::int64_t c = entry->chunkSize;
    return missing.span.length > 0 && missing.span.offset <= piece.offset / c * c && missing.reachesEnd;
}

// A remote piece is fetched by one thread at a time; another reader of the
// same chunks waits for it and then finds them present (false: look again).
bool FetchRemote(StorageEntry* entry, const Piece& piece, std::uint8_t* out, bool* retry) {
    const std::int64_t c = entry->chunkSize;
    const std::int64_t first = piece.offset / c, last = (piece.offset + piece.length - 1) / c;
    *retry = !entry->ClaimChunks(first, last);
    // ClaimChunks has already waited for the other reader, so the loop can look again at once.
    // True with *retry set means no bytes were delivered.
    if (*retry) return true;
    // Another reader may have stored the chunks between our look and the claim.
    if (!StillMissing(entry, piece)) {
        entry->ReleaseChunks(first, last);
        *retry = true;
        return true;
    }
    bool queued = false;
    const ChunkClaim claim{first, last};
    const bool ok = piece.state == kPieceAligned ? FetchAligned(entry, piece, out, claim, &queued)
                                                 : FetchUnaligned(entry, piece, out, claim, &queued);
    if (!queued) entry->ReleaseChunks(first, last);
    return ok;
}

const char* FailureFormat(PieceState state) {
    switch (state) {
        case kPieceLocal: return "%s - fail to fetch local data: offset %lld amount %lld";
        case kPieceAligned: return "%s - fail to fetch remote aligned data: offset %lld amount %lld";
        default: return "%s - fail to fetch remote unaligned data: offset %lld amount %lld";
    }
}

}  // namespace

bool FetchData(StorageEntry* entry, std::int64_t offset, std::uint32_t* length, void* buffer) {
    // An offset at the end fails instead of giving 0 bytes. Of 300 bytes asked at 900 in a file of
    // 1000, 100 are left in *length.
    if (!entry || !buffer || !length || offset < 0 || offset >= entry->dataSize) return false;
    if (std::int64_t(*length) > entry->dataSize - offset) *length = std::uint32_t(entry->dataSize - offset);
    if (!entry->backing) return entry->remote && entry->remote->Read(buffer, offset, *length);

    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t at = offset, remaining = *length;
    ChunkSpan span{-1, 0, 0};
    bool fresh = false;
    while (remaining > 0) {
        // One span serves the local piece before it and then its remote pieces, until the position
        // reaches its end. After a retry it may be stale, so fresh is cleared to force a new look.
        if (!fresh || at >= span.offset + span.length) {
            span = NextSpan(entry, at, remaining);
            fresh = true;
        }
        const Piece piece = Classify(span, at, remaining, entry->chunkSize);
        bool ok = false, retry = false;
        if (piece.state == kPieceLocal) ok = entry->ReadLocal(out, piece.offset, std::uint32_t(piece.length));
        else ok = FetchRemote(entry, piece, out, &retry);
        if (!ok) {
            Report(FailureFormat(piece.state), piece.offset, piece.length);
            return false;
        }
        if (retry) {
            fresh = false;
            continue;
        }
        out += piece.length;
        at += piece.length;
        remaining -= piece.length;
    }
    return true;
}

}  // namespace Tarnwell::Storage
