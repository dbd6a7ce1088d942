// The block and hash tables of an open archive in memory: entries, names,
// growth of the hash table and the per-entry values beside a BET object.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include <strings.h>

#include "Source/Packages/Kivra/Archive/ArchiveLog.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/ArchiveTableLoad.h"
#include "Source/Packages/Kivra/Format/KvrExtTables.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"

using namespace System_Kivra;

namespace {

// Smallest size AddHashEntry grows a full table to: 4 slots become 65536 at once, and doubling
// only shows from there, 65536 to 131072.
constexpr uint32_t kGrownHashCount = 65536;
constexpr uint32_t kHashWarningCount = 1048575;
// Larger than any real offset, so the minimum taken in GetSpecialFilesStart ignores a name that is
// absent.
constexpr uint64_t kAbsentOffset = 0x7FFFFFFFFFFFFFFFull;
const char* const kSpecialNames[] = {"(attributes)", "(listfile)", "(signature)"};

// Takes the deleted marker and every value above it as free. RebuildHashTable also leans on this,
// because it treats the default-built entries of its new table as free slots.
bool IsFree(const KvrHashEntry& e) { return e.blockIndex >= kHashEntryDeleted; }

size_t UsedSlots(const std::vector<KvrHashEntry>& hashes) {
    return size_t(std::count_if(hashes.begin(), hashes.end(), [](const KvrHashEntry& e) { return !IsFree(e); }));
}

// Sorts by b, then a. The name stays out of the order, so a search key with a null name still
// lands on the first record of its hash pair.
struct NameKey {
    uint32_t a, b;
    const char* name;
    bool operator<(const NameKey& o) const { return std::tie(b, a) < std::tie(o.b, o.a); }
};

}  // namespace

// Copies the text into the first block with room and returns the copy, or null when the text
// cannot fit even an empty block. BuildNameList drops a name that gets null.
const char* KvrNamePool::Add(const char* text) {
    const size_t length = std::strlen(text);
    if (length + 1 >= kBlockSize) return nullptr;
    // Strict like the length test above it, so a text that passed that test is sure to fit a fresh
    // block.
    auto fits = [&](const Block& b) { return kBlockSize - b.used > length + 1; };
    auto it = std::find_if(m_blocks.begin(), m_blocks.end(), fits);
    if (it == m_blocks.end()) it = m_blocks.insert(m_blocks.end(), Block());
    char* copy = it->bytes.get() + it->used;
    std::memcpy(copy, text, length + 1);
    it->used += length + 1;
    return copy;
}

// With a BET attached the block array is empty, so the count has to come from the BET.
uint32_t KvrArchive::BlockCount() const { return bet ? bet->EntryCount() : uint32_t(blocks.size()); }

uint32_t KvrArchive::RawChunkSize() const { return header.headerSize >= kHeaderSizeV3 ? header.rawChunkSize : 0; }

bool KvrArchive::ReadPackedBlockEntry(const KvrBetTable& table, uint32_t index, KvrBlockEntry* out) const {
    if (!table.GetEntry(index, out)) return false;
    out->digestFlag = table.GetMark(index);
    return true;
}

// Gives one wide entry whichever form the archive holds. A BET entry has no time, checksum or MD5,
// so these come from the side arrays, and a field whose array was not kept stays at its default.
bool KvrArchive::GetBlockEntry(uint32_t index, KvrBlockEntry* out) const {
    if (!bet) {
        if (index >= blocks.size()) return false;
        *out = blocks[index];
        return true;
    }
    if (!ReadPackedBlockEntry(*bet, index, out)) return false;
    if (index < packedFileTimes.size()) out->fileTime = packedFileTimes[index];
    if (index < packedCrcs.size()) out->crc32 = packedCrcs[index];
    if (index < packedMd5s.size()) std::memcpy(out->md5, packedMd5s[index].data(), 16);
    // The first file has the highest bit of each byte: index 10 is byte 1 shifted right by 5, the
    // bit SetEntryPatchBit sets with 0x80 >> 2.
    if (index / 8 < packedPatchBits.size()) out->extraFlag = (packedPatchBits[index / 8] >> (7 - index % 8)) & 1;
    return true;
}

// Works on the block array only. It fails past the array's end, and leaves the old entry as it was
// when a value is too wide for the 48-byte form.
bool KvrArchive::PutBlockEntry(uint32_t index, const KvrBlockEntry& entry) {
    return index < blocks.size() && KvrTableEntry::Narrow(entry, &blocks[index]);
}

// Makes the BET the source of entries and drops the block array. A side array gets its full size
// only when its open flag is set; otherwise it is empty, and the size checks in the getter and
// setters then skip that field.
void KvrArchive::AttachBet(std::unique_ptr<KvrBetTable> table) {
    bet = std::move(table);
    blocks.clear();
    const size_t n = bet ? bet->EntryCount() : 0;
    packedFileTimes.assign(openFlags & kOpenKeepFileTime ? n : 0, 0);
    packedCrcs.assign(openFlags & kOpenKeepCrc ? n : 0, 0);
    packedMd5s.assign(openFlags & kOpenKeepMd5 ? n : 0, {});
    packedPatchBits.assign(openFlags & kOpenKeepPatchBit ? (n + 7) / 8 : 0, 0);
}

// Linear probing from the start hash, wrapping at the end. The mask stands in for a modulo and is
// right only while the slot count is a power of two, which RebuildHashTable insists on. Returns -1
// for a full or empty table.
int64_t KvrArchive::FreeHashSlot(uint32_t startHash) const {
    const size_t n = hashes.size();
    if (n == 0) return -1;
    const size_t start = startHash & (n - 1);
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (start + k) & (n - 1);
        if (IsFree(hashes[i])) return int64_t(i);
    }
    return -1;
}

bool KvrArchive::AddHashEntry(const KvrNameKey& key, const KvrBlockEntry& entry) {
    KvrTableEntry held;
    // Narrowed before a slot is touched, so an entry that is too wide leaves both tables
    // unchanged.
    if (!KvrTableEntry::Narrow(entry, &held)) return false;
    // The second round comes only after a rebuild. key.start is kept unmasked, so FreeHashSlot can
    // fit it to the new size.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int64_t slot = FreeHashSlot(key.start);
        if (slot >= 0) {
            KvrHashEntry& h = hashes[size_t(slot)];
            h.checkA = key.checkA;
            h.checkB = key.checkB;
            h.locale = locale;
            h.platform = platform;
            h.reserved = 0;
            // The index the entry will have once pushed below; the slot and the block array have
            // to change together.
            h.blockIndex = uint32_t(blocks.size());
            // Grown by a quarter, not doubled: the entries are the largest
            // thing an archive being filled holds.
            if (blocks.size() == blocks.capacity()) blocks.reserve(blocks.size() + blocks.size() / 4 + 64);
            blocks.push_back(held);
            return true;
        }
        if (attempt == 1) break;
        const uint64_t doubled = uint64_t(hashes.size()) * 2;
        const uint32_t grown = doubled <= kGrownHashCount ? kGrownHashCount : uint32_t(doubled);
        if (grown > kHashWarningCount)
            LogArchiveProblem("KFileCreateFile: warning - hash table about to exceed 2^24 items!\n");
        // Fails when any used slot has no known name, because its place in the larger table cannot
        // be worked out. The new entry is then refused.
        if (!RebuildHashTable(grown)) break;
    }
    LogArchiveProblem("KFileCreateFile: unable to insert an entry into the hash table!\n");
    return false;
}

// The start hash of every used slot's name, in slot order; false when a
// used slot has no name in the list. An entry's name is the last one the
// name list gives its block, when its hashes match; else any name of its
// hashes, from a sorted list made only then (the larger list). The block's
// name is found with the names sorted by block in place, and their order is
// put back after, so the starts are the only list this makes.
bool KvrArchive::UsedSlotStarts(std::vector<uint32_t>* starts) {
    // Remembers the present order, both to restore it at the end and to make the last of several
    // names for one block sort last.
    for (size_t n = 0; n < names.size(); ++n) names[n].order = uint32_t(n);
    auto byBlock = [](const KvrNameRecord& x, const KvrNameRecord& y) {
        return x.blockIndex != y.blockIndex ? x.blockIndex < y.blockIndex : x.order < y.order;
    };
    std::sort(names.begin(), names.end(), byBlock);
    const uint32_t blockCount = BlockCount();
    auto named = [&](uint32_t block) -> const char* {
        if (block >= blockCount) return nullptr;
        KvrNameRecord key;
        key.blockIndex = int32_t(block);
        // Above any real order, so upper_bound stops just past the block's last record, and the
        // walk back meets the latest name first.
        key.order = ~0u;
        for (auto it = std::upper_bound(names.begin(), names.end(), key, byBlock);
             it != names.begin() && (it - 1)->blockIndex == int32_t(block);)
            if ((--it)->name) return it->name;
        return nullptr;
    };
    std::vector<NameKey> keys;
    bool sorted = false;
    // The block's own name counts only when both check hashes agree. BuildNameList gives the
    // special names block -1, so unless the listfile names them too, their slots are resolved
    // through the hash-sorted list.
    auto nameOf = [&](const KvrHashEntry& e) -> const char* {
        if (const char* n = named(e.blockIndex);
            n && KvrNameHash(n, kHashCheckA) == e.checkA && KvrNameHash(n, kHashCheckB) == e.checkB)
            return n;
        if (!sorted) {
            sorted = true;
            keys.reserve(names.size());
            for (const KvrNameRecord& r : names)
                if (r.name)
                    keys.push_back({KvrNameHash(r.name, kHashCheckA), KvrNameHash(r.name, kHashCheckB), r.name});
            std::sort(keys.begin(), keys.end());
        }
        auto it = std::lower_bound(keys.begin(), keys.end(), NameKey{e.checkA, e.checkB, nullptr});
        return it == keys.end() || it->a != e.checkA || it->b != e.checkB ? nullptr : it->name;
    };
    starts->reserve(UsedSlots(hashes));
    bool ok = true;
    for (const KvrHashEntry& old : hashes) {
        if (IsFree(old)) continue;
        const char* name = nameOf(old);
        // Leaves the loop rather than the method, so that the names are still put back in order
        // below.
        if (!name) {
            ok = false;
            break;
        }
        starts->push_back(KvrNameHash(name, kHashStartSlot));
    }
    std::sort(names.begin(), names.end(),
              [](const KvrNameRecord& x, const KvrNameRecord& y) { return x.order < y.order; });
    return ok;
}

// ReleaseNames runs even when AcquireNames fails, because the use count has gone up by then. A
// caller that already holds the names keeps them.
bool KvrArchive::TakeSlotStarts(std::vector<uint32_t>* starts) {
    starts->clear();
    const bool ok = AcquireNames() && UsedSlotStarts(starts);
    ReleaseNames();
    return ok;
}

void KvrArchive::DropNames() {
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<KvrNameRecord>().swap(names);
    namePool.Clear();
}

// A slot stores the two check hashes but not the start hash, so the starts have to be worked out
// from the names first. The size is tested before that, to spare loading names for a count that
// would be refused.
bool KvrArchive::RebuildHashTable(uint32_t count) {
    std::vector<uint32_t> starts;
    return count != 0 && (count & (count - 1)) == 0 && TakeSlotStarts(&starts) && RebuildHashTable(count, starts);
}

// Places each used entry again from its start hash and drops the free and deleted slots. The
// starts must be in slot order, one for each used slot. With 65536 slots, a start of 0x12345
// probes from 0x2345.
bool KvrArchive::RebuildHashTable(uint32_t count, const std::vector<uint32_t>& starts) {
    if (count == 0 || (count & (count - 1)) != 0) return false;
    // A table no reader would take is never made: the write-back fails instead.
    if (uint64_t(count) * kHashEntrySize > kMaxTableBytes) return false;
    // Starts are matched to entries by position alone, so a differing count would put entries
    // where lookups do not probe.
    if (UsedSlots(hashes) != starts.size()) return false;
    std::vector<KvrHashEntry> table(count);
    size_t used = 0;
    for (const KvrHashEntry& old : hashes) {
        if (IsFree(old)) continue;
        const size_t start = starts[used++] & (count - 1);
        size_t i = start;
        while (!IsFree(table[i])) {
            i = (i + 1) & (count - 1);
            // Back at the first slot means the new table is too small. The old table is still
            // whole, since it is replaced only by the swap at the end.
            if (i == start) return false;
        }
        table[i] = old;
    }
    hashes.swap(table);
    header.hashCount = count;
    return true;
}

bool KvrArchive::FindName(const char* name, uint32_t* slot) const {
    // The slot may be null when only presence matters, and it is written only on success.
    const int64_t found = FindHashEntry(hashes, name, locale, platform, true);
    if (found < 0) return false;
    if (slot) *slot = uint32_t(found);
    return true;
}

bool KvrArchive::FindName(const KvrNameKey& key, uint32_t* slot) const {
    const int64_t found = FindHashEntry(hashes, key, locale, platform, true);
    if (found < 0) return false;
    if (slot) *slot = uint32_t(found);
    return true;
}

// Prefers the hash table and turns to the HET and BET only when there is none. An unknown name or
// an index with no entry gives kAbsentOffset.
uint64_t KvrArchive::GetDataOffsetOfName(const char* name) const {
    int64_t index = -1;
    uint32_t slot;
    if (!hashes.empty()) {
        if (FindName(name, &slot)) index = hashes[slot].blockIndex;
    } else if (het && bet) {
        index = het->Find(KvrJenkinsNameHash(name), *bet);
    }
    KvrBlockEntry e;
    if (index < 0 || !GetBlockEntry(uint32_t(index), &e)) return kAbsentOffset;
    return e.dataOffset;
}

// The lowest offset among the special files present, or kAbsentOffset when there are none.
uint64_t KvrArchive::GetSpecialFilesStart() const {
    uint64_t start = kAbsentOffset;
    for (const char* n : kSpecialNames) start = std::min(start, GetDataOffsetOfName(n));
    return start;
}

// This and the next two setters write to the block array, or with a BET to the side array. An
// index out of range, or a field not kept at opening, is passed over in silence.
void KvrArchive::SetEntryFileTime(uint32_t index, uint64_t value) {
    if (!bet) {
        if (index < blocks.size()) blocks[index].fileTime = value;
    } else if (index < packedFileTimes.size()) {
        packedFileTimes[index] = value;
    }
}

void KvrArchive::SetEntryCrc(uint32_t index, uint32_t value) {
    if (!bet) {
        if (index < blocks.size()) blocks[index].crc32 = value;
    } else if (index < packedCrcs.size()) {
        packedCrcs[index] = value;
    }
}

void KvrArchive::SetEntryMd5(uint32_t index, const uint8_t value[16]) {
    if (!bet) {
        if (index < blocks.size()) std::memcpy(blocks[index].md5, value, 16);
    } else if (index < packedMd5s.size()) {
        std::memcpy(packedMd5s[index].data(), value, 16);
    }
}

void KvrArchive::SetEntryPatchBit(uint32_t index, bool value) {
    if (!bet) {
        if (index < blocks.size()) blocks[index].extraFlag = value;
    } else if (value && index / 8 < packedPatchBits.size()) {
        packedPatchBits[index / 8] |= uint8_t(0x80 >> (index % 8));
    }
}

// Reads into a copy of all entries and writes back only after the whole read succeeds, so a failed
// read changes nothing. Only the fields named by the flags it reports are taken over.
bool KvrArchive::ApplyAttributes(const uint8_t* bytes, size_t length) {
    const uint32_t n = BlockCount();
    std::vector<KvrBlockEntry> entries(n);
    for (uint32_t i = 0; i < n; ++i) GetBlockEntry(i, &entries[i]);
    uint32_t flags = 0;
    if (!ReadAttributes(bytes, length, &entries, &flags)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (flags & kAttributeCrc32) SetEntryCrc(i, entries[i].crc32);
        if (flags & kAttributeFileTime) SetEntryFileTime(i, entries[i].fileTime);
        if (flags & kAttributeMd5) SetEntryMd5(i, entries[i].md5);
        if (flags & kAttributePatchBit) SetEntryPatchBit(i, entries[i].extraFlag);
    }
    attributeFlags |= flags;
    return true;
}

namespace {

// CR and LF each end a line and empty lines are dropped, so CRLF text gives no blank names. A last
// line without an ending still counts.
std::vector<std::string> ListfileNames(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Slots with equal hashes lie side by side in slot order. The named mark is no part of the order,
// so it can be set without sorting again.
struct UsedSlot {
    uint32_t b, a, slot;
    bool named;
    bool operator<(const UsedSlot& o) const { return std::tie(b, a, slot) < std::tie(o.b, o.a, o.slot); }
};

const char* const kListedSpecials[] = {"(listfile)", "(attributes)", "(signature)", "(patch_metadata)"};

}  // namespace

// Names every used hash slot from the listfile; a slot no name reaches makes
// the list incomplete.
void KvrArchive::BuildNameList() {
    const std::vector<std::string> lines = ListfileNames(listfile);
    auto add = [&](const std::string& text, int32_t block) {
        if (const char* stored = namePool.Add(text.c_str())) names.push_back({stored, block});
    };
    // Without a hash table there are no slots to check the names against, so each line is taken
    // and the list counts as complete. Lines the HET does not know get block -1.
    if (hashes.empty()) {
        for (const std::string& line : lines)
            add(line, het && bet ? int32_t(het->Find(KvrJenkinsNameHash(line.c_str()), *bet)) : -1);
        namesComplete = true;
        return;
    }
    std::vector<UsedSlot> used;
    for (uint32_t i = 0; i < hashes.size(); ++i)
        if (!IsFree(hashes[i])) used.push_back({hashes[i].checkB, hashes[i].checkA, i, false});
    std::sort(used.begin(), used.end());
    auto slotsOf = [&](const std::string& name) {
        // The bounds run from slot 0 to the highest value, so the range covers every slot with
        // this name's hashes, whatever its locale or platform.
        const UsedSlot lo{KvrNameHash(name.c_str(), kHashCheckB), KvrNameHash(name.c_str(), kHashCheckA), 0, false};
        UsedSlot hi = lo;
        hi.slot = UINT32_MAX;
        return std::make_pair(std::lower_bound(used.begin(), used.end(), lo),
                              std::upper_bound(used.begin(), used.end(), hi));
    };
    for (const char* special : kListedSpecials) {
        auto range = slotsOf(special);
        if (range.first == range.second) continue;
        add(special, -1);
        for (auto it = range.first; it != range.second; ++it) it->named = true;
    }
    for (const std::string& line : lines) {
        auto range = slotsOf(line);
        if (range.first == range.second) {
            LogArchiveProblem("Listfile references unknown file \"%s\"!\n", line.c_str());
            continue;
        }
        // When several slots share the name, the record takes the block of the lowest slot, yet
        // all of them are marked as named.
        add(line, int32_t(hashes[range.first->slot].blockIndex));
        for (auto it = range.first; it != range.second; ++it) it->named = true;
    }
    // Case is ignored, and equal names are ordered by block index. Records without a name would
    // come first.
    std::sort(names.begin(), names.end(), [](const KvrNameRecord& x, const KvrNameRecord& y) {
        if (!x.name || !y.name) return !x.name && y.name;
        const int c = strcasecmp(x.name, y.name);
        return c != 0 ? c < 0 : x.blockIndex < y.blockIndex;
    });
    namesComplete = std::all_of(used.begin(), used.end(), [](const UsedSlot& u) { return u.named; });
    if (!namesComplete) LogArchiveProblem("Archive \"%s\" has an incomplete listfile!\n", name);
}

bool KvrArchive::AcquireNames() {
    // Only the first user builds the list; nested users share it until the last ReleaseNames. The
    // count rises even if the list is not loaded, so each call needs its release.
    if (namesUseCount++ == 0) {
        // An archive with a file of its own reads its tables and listfile first.
        if (baseStream && !baseArchive) {
            LoadArchiveTables(this);
            LoadListfile(this);
        }
        namePool.Clear();
        names.clear();
        BuildNameList();
        namesLoaded = true;
    }
    return namesLoaded;
}

void KvrArchive::ReleaseNames() {
    if (--namesUseCount > 0) return;
    namesUseCount = 0;
    // Keeps the vector's memory for the next build, unlike DropNames.
    names.clear();
    namePool.Clear();
    namesLoaded = false;
}

// The smallest power of two, at least 4, that leaves about a quarter of the slots free: 100 blocks
// need 133, so 256. From 32768 to 65535 blocks the size is held at 65536; by the general rule
// 50000 blocks would need 66666 and so get 131072.
uint32_t System_Kivra::HashTableSizeFor(uint32_t blockCount) {
    if (blockCount >= 32768 && blockCount <= 65535) return 65536;
    const uint64_t least = uint64_t(blockCount) * 4 / 3;
    uint64_t size = 4;
    while (size < least) size <<= 1;
    return uint32_t(size);
}
