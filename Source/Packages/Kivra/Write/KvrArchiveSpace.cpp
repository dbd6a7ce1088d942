// Where new data goes in an archive: the end of data, reservations of files
// being created, and the free-space map of deleted entries' areas. All of it
// under the archive's space mutex.
#include <algorithm>
#include <utility>
#include <vector>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"

using namespace System_Kivra;

namespace {

// Marks endOfData as not yet worked out. ReserveSpace refuses to reserve while it stands, and the
// free-space map then sets no upper bound.
constexpr uint64_t kNotComputed = ~0ull;
constexpr uint64_t kVersion0Limit = 0xFFFFFFFFull;
constexpr uint64_t kLimit = 0xFFFFFFFFFFFFull;
// Together with the two costs below and kHeadroom, this is the room ReserveSpace keeps for the
// tables besides the data. With 10 blocks, 16 hashes and 10 names that is 580 + 256 + 2620 + 65536
// = 68992 bytes.
constexpr uint64_t kBlockEntryCost = 58;
constexpr uint64_t kHashEntryCost = 16;
constexpr uint64_t kNameRecordCost = 262;
constexpr uint64_t kHeadroom = 65536;
constexpr uint64_t kSplitTail = 32;
constexpr uint64_t kLargestRoom = 0xFFFFFFFFull;

}  // namespace

// Splits an area on disk into data and its digests, 16 bytes for each begun group of chunk + 16
// bytes. With chunk 100, an area of 232 gives 32 digest bytes and 200 of data. An area of 120 also
// gives 32, but its 88 data bytes need only one digest, so no data size fills it exactly and the
// result is false. digestBytes is set even then, and BuildFreeSpaceMapLocked uses it.
bool System_Kivra::SplitChecksumOverhead(uint64_t region, uint32_t chunk, uint64_t* digestBytes) {
    if (chunk == 0 || region == 0) {
        *digestBytes = 0;
        return true;
    }
    *digestBytes = 16 * ((region + chunk + 15) / (uint64_t(chunk) + 16));
    if (*digestBytes >= region) return false;
    const uint64_t data = region - *digestBytes;
    return RegionSize(data, chunk) == region;
}

void KvrArchive::ComputeEndOfData(uint64_t afterHeader) {
    std::lock_guard<std::recursive_mutex> lock(spaceMutex);
    // A second call must not clear reservedBytes while files are being created, so only the first
    // one computes.
    if (endOfData != kNotComputed) return;
    reservedBytes = 0;
    uint64_t end = afterHeader;
    const uint32_t chunk = RawChunkSize();
    for (uint32_t i = 0; i < BlockCount(); ++i) {
        KvrBlockEntry e;
        if (GetBlockEntry(i, &e) && (e.flags & kFileExists) && e.dataOffset >= end)
            end = e.dataOffset + RegionSize(e.storedSize, chunk);
    }
    // Has to be set before the map is built, because the map treats everything from here on as
    // taken.
    endOfData = end;
    BuildFreeSpaceMapLocked();
}

void KvrArchive::BuildFreeSpaceMap() {
    std::lock_guard<std::recursive_mutex> lock(spaceMutex);
    BuildFreeSpaceMapLocked();
}

// Free entries whose areas touch on disk merge into the first of them; when
// the merged area cannot be split into data and digests, its last 32 bytes
// become a separate free area of the run's second entry. An entry that
// holds no bytes, or whose area reaches into a live block (its room was
// handed back and used again), frees nothing and is emptied.
void KvrArchive::BuildFreeSpaceMapLocked() {
    freeSpace.clear();
    const uint32_t chunk = RawChunkSize();
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < blocks.size(); ++i) {
        const KvrTableEntry& e = blocks[i];
        // Entries emptied by an earlier pass have no region and drop out here. The offset limit
        // keeps the sums of offset and size below from wrapping.
        if (!(e.flags & kFileExists) && RegionSize(e.storedSize, chunk) && e.dataOffset <= kLimit) order.push_back(i);
    }
    // No free entry (an archive only ever added to): nothing to map, and no
    // list of every live block to make.
    if (order.empty()) return;
    std::vector<std::pair<uint64_t, uint64_t>> live;
    for (const KvrTableEntry& e : blocks) {
        const uint64_t region = RegionSize(e.storedSize, chunk);
        // Empty files and delete markers occupy no bytes, so they must not block a free area
        // around their offset.
        if ((e.flags & kFileExists) && region && !(e.flags & kFileDeleteMarker))
            live.emplace_back(e.dataOffset, e.dataOffset + region);
    }
    // Nothing lies free beyond the end of data: that room is the end's.
    if (endOfData != kNotComputed) live.emplace_back(endOfData, ~0ull);
    std::sort(live.begin(), live.end());
    // reach[k]: the farthest end of the live blocks 0..k in start order.
    std::vector<uint64_t> reach(live.size());
    // The nearest live block before an area is not always the one reaching into it. With live
    // blocks 0 to 100 and 10 to 20, an area 50 to 60 is caught only because reach carries the 100
    // forward.
    for (size_t k = 0; k < live.size(); ++k) reach[k] = std::max(k ? reach[k - 1] : 0, live[k].second);
    // Counts the live blocks starting before `to`; an area that merely touches a live block does
    // not overlap it.
    auto overlapsLive = [&](uint64_t from, uint64_t to) {
        const size_t before =
            size_t(std::lower_bound(live.begin(), live.end(), std::make_pair(to, uint64_t(0))) - live.begin());
        return before > 0 && reach[before - 1] > from;
    };
    std::vector<uint32_t> sound;
    for (uint32_t index : order) {
        KvrTableEntry& e = blocks[index];
        if (overlapsLive(e.dataOffset, e.dataOffset + RegionSize(e.storedSize, chunk))) {
            e.storedSize = e.fileSize = 0;
        } else {
            sound.push_back(index);
        }
    }
    // Merging below only looks ahead, so areas must come in disk order. The stable sort keeps
    // equal offsets in table order.
    std::stable_sort(sound.begin(), sound.end(),
                     [&](uint32_t x, uint32_t y) { return blocks[x].dataOffset < blocks[y].dataOffset; });
    for (size_t i = 0; i < sound.size();) {
        KvrTableEntry& first = blocks[sound[i]];
        const uint64_t base = first.dataOffset;
        uint64_t region = RegionSize(first.storedSize, chunk);
        size_t j = i + 1;
        // Takes in areas that touch or overlap the run so far. The maximum keeps an area lying
        // wholly inside the run from shortening it.
        for (; j < sound.size() && blocks[sound[j]].dataOffset <= base + region; ++j)
            region =
                std::max(region, blocks[sound[j]].dataOffset - base + RegionSize(blocks[sound[j]].storedSize, chunk));
        // An entry's size is 32 bits wide: room past that is not reused.
        region = std::min(region, kLargestRoom);
        size_t rest = i + 1;
        uint64_t digests = 0;
        // The tail needs an entry of its own to describe it, hence a run of at least two. With
        // chunk 100, a run of 120 cannot be split, but the 88 left after the cut gives 72 data and
        // 16 digest bytes.
        if (!SplitChecksumOverhead(region, chunk, &digests) && j - i > 1 && region > kSplitTail) {
            KvrTableEntry& tail = blocks[sound[rest++]];
            tail.dataOffset = base + region - kSplitTail;
            // 16 bytes of data and their 16-byte digest fill the 32-byte tail.
            tail.storedSize = 16;
            freeSpace.emplace(16, sound[i + 1]);
            region -= kSplitTail;
            SplitChecksumOverhead(region, chunk, &digests);
        }
        // A lone area that cannot be split is listed with less data than it could hold. The
        // minimum stops an area smaller than its digests from wrapping, leaving it at 0.
        first.storedSize = region - std::min(region, digests);
        freeSpace.emplace(first.storedSize, sound[i]);
        // The merged entries stay in the block table, since other entries are addressed by index,
        // but hold nothing any more.
        for (size_t k = rest; k < j; ++k) {
            blocks[sound[k]].dataOffset = base + region;
            blocks[sound[k]].storedSize = 0;
        }
        i = j;
    }
}

// Tries free areas from the smallest listed size upward and cuts from the front of the first that
// suits; otherwise the data goes at the end. Sizes are compared with digests included, so a plain
// size is converted first.
uint64_t KvrArchive::AllocateSpace(uint64_t size, bool useFreeSpace, bool includesDigests) {
    std::lock_guard<std::recursive_mutex> lock(spaceMutex);
    const uint32_t chunk = RawChunkSize();
    if (!includesDigests) size = RegionSize(size, chunk);
    for (auto it = useFreeSpace ? freeSpace.lower_bound(size) : freeSpace.end(); it != freeSpace.end(); ++it) {
        const uint32_t index = it->second;
        KvrTableEntry& e = blocks[index];
        const uint64_t have = RegionSize(e.storedSize, chunk);
        if (have < size) continue;
        const uint64_t offset = e.dataOffset;
        if (have == size) {
            e.storedSize = 0;
            freeSpace.erase(it);
            return offset;
        }
        const uint64_t remainder = have - size;
        uint64_t digests = 0;
        // What is left must itself be a valid area. If 10 bytes would remain in an archive with
        // digests, the next larger area is tried instead.
        if (!SplitChecksumOverhead(remainder, chunk, &digests)) continue;
        e.dataOffset += size;
        e.storedSize = remainder - digests;
        freeSpace.erase(it);
        freeSpace.emplace(remainder, index);
        return offset;
    }
    const uint64_t offset = endOfData;
    endOfData += size;
    // Space taken at the end uses up its reservation. The minimum keeps an allocation larger than
    // what is reserved from wrapping the counter.
    reservedBytes -= std::min(reservedBytes, size);
    return offset;
}

bool KvrArchive::TakeFreeRoom(uint64_t size, uint64_t* position, uint32_t* holder) {
    std::lock_guard<std::recursive_mutex> lock(spaceMutex);
    // With digests, the room's size and the entry's stored size would differ, and the plain
    // arithmetic here and in ReturnFreeRoom would not hold.
    if (RawChunkSize() > 0) return false;
    const auto it = freeSpace.lower_bound(size);
    if (it == freeSpace.end()) return false;
    const uint32_t index = it->second;
    KvrTableEntry& e = blocks[index];
    freeSpace.erase(it);
    *position = e.dataOffset;
    *holder = index;
    // The entry now begins right behind the room, even when nothing is left of it; ReturnFreeRoom
    // relies on that to recognise it.
    e.dataOffset += size;
    e.storedSize -= size;
    if (e.storedSize) freeSpace.emplace(e.storedSize, index);
    return true;
}

// Gives the unused end of a room from TakeFreeRoom back to its entry. If 200 bytes were taken at
// 1000 from an area of 500 and 150 used, the entry goes from 300 bytes at 1200 to 350 at 1150.
void KvrArchive::ReturnFreeRoom(uint32_t holder, uint64_t position, uint64_t room, uint64_t used) {
    std::lock_guard<std::recursive_mutex> lock(spaceMutex);
    if (holder >= blocks.size() || used >= room) return;
    KvrTableEntry& e = blocks[holder];
    // Only while the area still begins right behind the room.
    if ((e.flags & kFileExists) || e.dataOffset != position + room) return;
    // Several areas can share a size, so the holder's own record is looked for. It must go before
    // storedSize changes, or the map would keep it under the old size.
    for (auto it = freeSpace.lower_bound(e.storedSize); it != freeSpace.end() && it->first == e.storedSize; ++it)
        if (it->second == holder) {
            freeSpace.erase(it);
            break;
        }
    e.dataOffset = position + used;
    e.storedSize += room - used;
    freeSpace.emplace(e.storedSize, holder);
}

// Unlike ComputeEndOfData, this replaces an end already known, which may move it back, and leaves
// reservations alone.
void KvrArchive::RecomputeEndOfData(uint64_t afterHeader) {
    std::lock_guard<std::recursive_mutex> lock(spaceMutex);
    const uint32_t chunk = RawChunkSize();
    uint64_t end = afterHeader;
    for (uint32_t i = 0; i < BlockCount(); ++i) {
        KvrBlockEntry e;
        if (GetBlockEntry(i, &e) && (e.flags & kFileExists) && !(e.flags & kFileDeleteMarker) && e.storedSize)
            end = std::max(end, e.dataOffset + RegionSize(e.storedSize, chunk));
    }
    endOfData = end;
    BuildFreeSpaceMapLocked();
}

bool KvrArchive::ReserveSpace(uint64_t size) {
    std::lock_guard<std::recursive_mutex> lock(spaceMutex);
    if (bet || endOfData == kNotComputed) return false;
    size = RegionSize(size, RawChunkSize());
    const uint64_t costs = kBlockEntryCost * blocks.size() + kHashEntryCost * hashes.size() +
                           kNameRecordCost * names.size() + endOfData + reservedBytes + kHeadroom;
    const uint64_t ceiling = header.formatVersion == 0 ? kVersion0Limit : kLimit;
    // Testing costs first keeps the subtraction from wrapping below zero.
    if (costs > ceiling || size > ceiling - costs) return false;
    reservedBytes += size;
    return true;
}

void KvrArchive::CommitSpace(uint64_t position, uint64_t allocated, uint64_t used) {
    std::lock_guard<std::recursive_mutex> lock(spaceMutex);
    // Only the last allocation can shrink. With the end at 5000, 1000 bytes allocated at 4000 and
    // 600 used, the end becomes 4600; if something was placed behind it, the end stays.
    if (position + allocated == endOfData) endOfData = position + used;
}

// Returns with the mutex still held, so the end cannot move under the caller. The same thread must
// call UnlockSpace, passing the bytes it added there, or 0.
uint64_t KvrArchive::LockSpace() {
    spaceMutex.lock();
    return endOfData;
}

void KvrArchive::UnlockSpace(uint64_t advance) {
    endOfData += advance;
    spaceMutex.unlock();
}

uint64_t GetSizeWithSectorChecksums(uint64_t storedSize, HKArchive archive) {
    ArchivePtrGuard a(archive);
    // The chunk size that counts is that of the base archive, where there is one. Without an
    // archive the size comes back unchanged.
    if (a && a->baseArchive) a.Reset(a->baseArchive);
    return a ? RegionSize(storedSize, a->RawChunkSize()) : storedSize;
}
