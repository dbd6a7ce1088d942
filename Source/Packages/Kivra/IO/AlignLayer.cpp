// The align layer: a write-back cache of four 1 MiB units in most-recently-
// used order that turns any read or write of an archive's own file into
// unit-aligned requests below; whole units bypass the cache.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"

namespace System_Kivra {
namespace {

// A unit is 1 MiB and cached offsets are multiples of it, so o / kUnit * kUnit finds the unit of a
// byte: 0x180000 lies in the unit at 0x100000.
constexpr uint64_t kUnit = 0x100000;
constexpr size_t kUnits = 4;
constexpr size_t kBufferAlign = 0x10000;
constexpr int32_t kRangeError = 10;
constexpr int32_t kCategoryFile = 1;

// An offset of -1 marks an entry that holds nothing. The slot pointer travels with its entry when
// the table is reordered, so the cached bytes themselves are not moved.
struct UnitEntry {
    int64_t offset = -1;
    bool dirty = false;
    uint8_t* slot = nullptr;
};

// logicalSize is the file size as callers see it, including bytes that are still only in the
// cache; deviceSize is how far the layers below are taken to hold bytes. Flush narrows the gap
// between them, and Load reads nothing past deviceSize.
struct IOAlignUnit {
    uint64_t logicalSize = 0;
    uint64_t deviceSize = 0;
    UnitEntry table[kUnits];
    uint8_t* buffer = nullptr;  // 4 units + alignment, made on first use

    ~IOAlignUnit() { std::free(buffer); }
    bool EnsureBuffer() {
        if (buffer) return true;
        buffer = static_cast<uint8_t*>(std::malloc(kUnits * kUnit + kBufferAlign - 1));
        if (!buffer) return false;
        // Rounds up to the next 64 KiB boundary, which the extra kBufferAlign - 1 bytes leave room
        // for: a block at 0x12345670 gives a first slot at 0x12350000. The unrounded pointer stays
        // in buffer because free needs it.
        uint8_t* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(buffer) + kBufferAlign - 1) &
                                                    ~uintptr_t(kBufferAlign - 1));
        for (size_t i = 0; i < kUnits; ++i) table[i] = {-1, false, first + i * kUnit};
        return true;
    }
    void FreeBuffer() {
        std::free(buffer);
        buffer = nullptr;
        // The slots pointed into the freed block, so the entries are reset too. The next Load
        // allocates again through EnsureBuffer.
        for (UnitEntry& e : table) e = UnitEntry();
    }
};

IOAlignUnit* StateOf(IORequest* r) { return static_cast<IOAlignUnit*>(r->stream->alignUnit); }

// Sends a fresh request, so the caller's own position, count and buffer stay as they were. A read
// that comes back short counts as a failure.
bool Below(IOLayer* layer, IORequest* r, uint32_t code, void* buffer, uint64_t position, uint64_t count) {
    IORequest io;
    io.code = code;
    io.stream = r->stream;
    io.buffer = buffer;
    io.position = int64_t(position);
    io.count = uint32_t(count);
    return Forward(layer, &io) && (code != IoRead || io.count == count);
}

bool Flush(IOLayer* layer, IORequest* r, IOAlignUnit* st, UnitEntry& e) {
    if (!e.dirty || e.offset < 0) return true;
    const uint64_t u = uint64_t(e.offset);
    // The write stops at the logical end, so the zero padding of the last unit does not lengthen
    // the file: with logicalSize 0x180000, the unit at 0x100000 writes 0x80000 bytes.
    const uint64_t n = st->logicalSize > u ? std::min(kUnit, st->logicalSize - u) : 0;
    // On failure the entry stays dirty, so a later flush can try it again.
    if (n && !Below(layer, r, IoWrite, e.slot, u, n)) return false;
    st->deviceSize = std::max(st->deviceSize, u + n);
    e.dirty = false;
    return true;
}

// Writes in ascending file order rather than in order of use. Sorting pointers leaves the table's
// own order alone.
bool FlushAll(IOLayer* layer, IORequest* r, IOAlignUnit* st) {
    UnitEntry* order[kUnits];
    for (size_t i = 0; i < kUnits; ++i) order[i] = &st->table[i];
    std::sort(order, order + kUnits, [](const UnitEntry* a, const UnitEntry* b) { return a->offset < b->offset; });
    bool ok = true;
    // Flush stands left of the &&, so the remaining units are still tried after one has failed.
    for (UnitEntry* e : order) ok = Flush(layer, r, st, *e) && ok;
    return ok;
}

// Entry i goes to the front and those before it move back by one: with i = 2, A B C D becomes C A
// B D.
void MoveToFront(IOAlignUnit* st, size_t i) { std::rotate(st->table, st->table + i, st->table + i + 1); }

// The unit at u, loaded when needed, first in the table.
UnitEntry* Load(IOLayer* layer, IORequest* r, IOAlignUnit* st, uint64_t u, bool dirty) {
    if (!st->EnsureBuffer()) return nullptr;
    for (size_t i = 0; i < kUnits; ++i) {
        if (st->table[i].offset == int64_t(u)) {
            MoveToFront(st, i);
            // The dirty mark is only added to here; a read that hits a changed unit must not lose
            // the pending write.
            st->table[0].dirty = st->table[0].dirty || dirty;
            return &st->table[0];
        }
    }
    UnitEntry& last = st->table[kUnits - 1];
    // The last entry is the least recently used and gives up its slot. Its bytes must be below
    // before the slot is refilled, and if that fails the unit stays cached.
    if (!Flush(layer, r, st, last)) return nullptr;
    // The entry counts as empty until the read has succeeded, otherwise a failed read would leave
    // a half-overwritten slot under the old offset.
    last.offset = -1;
    // Only bytes the layers below hold are read and the rest of the slot is zeroed: with
    // deviceSize 0x180000, the unit at 0x100000 reads 0x80000 bytes and the one at 0x200000 reads
    // none.
    const uint64_t have = st->deviceSize > u ? std::min(kUnit, st->deviceSize - u) : 0;
    if (have && !Below(layer, r, IoRead, last.slot, u, have)) return nullptr;
    std::memset(last.slot + have, 0, size_t(kUnit - have));
    last.offset = int64_t(u);
    last.dirty = dirty;
    MoveToFront(st, kUnits - 1);
    return &st->table[0];
}

bool RangeError() {
    Tarnwell::File::SetLastError(kRangeError);
    Tarnwell::ErrorList::Add(kRangeError, "IOAlignUnit::Read - Range Error", kCategoryFile);
    return false;
}

// The layers below open first because the size is asked of them. If the size query fails, gives a
// negative size or memory runs out, that open is undone.
bool AlignOpen(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    IORequest size;
    size.code = IoGetSize;
    size.stream = r->stream;
    auto* st = Forward(layer, &size) && size.position >= 0 ? new (std::nothrow) IOAlignUnit : nullptr;
    if (!st) {
        UndoOpenBelow(layer, r);
        return false;
    }
    st->logicalSize = st->deviceSize = uint64_t(size.position);
    r->stream->alignUnit = st;
    return true;
}

// The units are written back first; the layers below close in every case,
// so a failed flush cannot leave the file open.
bool AlignClose(IOLayer* layer, IORequest* r) {
    IOAlignUnit* st = StateOf(r);
    const bool flushed = !st || FlushAll(layer, r, st);
    delete st;
    r->stream->alignUnit = nullptr;
    return Forward(layer, r) && flushed;
}

// Splits the request into a head up to the next unit boundary, a direct middle and a tail. In a
// larger file, 0x200000 bytes at 0x80000 become 0x80000 from the cached first unit, 0x100000
// straight from below and 0x80000 from the unit at 0x200000.
bool AlignRead(IOLayer* layer, IORequest* r) {
    IOAlignUnit* st = StateOf(r);
    if (!st) return Forward(layer, r);
    if (r->position < 0) return RangeError();
    uint64_t o = uint64_t(r->position);
    if (r->count == 0) return true;
    // A start exactly at the end is allowed and yields a count of 0; a request running past the
    // end is shortened, and the caller sees the new count.
    if (o > st->logicalSize) return RangeError();
    uint64_t n = std::min<uint64_t>(r->count, st->logicalSize - o);
    r->count = uint32_t(n);
    auto* out = static_cast<uint8_t*>(r->buffer);
    if (o % kUnit) {
        UnitEntry* e = Load(layer, r, st, o / kUnit * kUnit, false);
        if (!e) return false;
        const uint64_t k = std::min(n, kUnit - o % kUnit);
        std::memcpy(out, e->slot + o % kUnit, size_t(k));
        out += k, o += k, n -= k;
    }
    if (n == 0) return true;
    // Whole units, or everything up to the logical end, go below in one
    // request once the cached copies of that range are written back.
    const uint64_t direct = o + n == st->logicalSize ? n : n / kUnit * kUnit;
    if (direct) {
        for (UnitEntry& e : st->table)
            if (e.offset >= int64_t(o) && e.offset < int64_t(o + direct) && !Flush(layer, r, st, e)) return false;
        if (!Below(layer, r, IoRead, out, o, direct)) return false;
        out += direct, o += direct, n -= direct;
    }
    if (n) {
        // Here o is a multiple of the unit size and n is less than a unit, so the copy starts at
        // the slot's first byte.
        UnitEntry* e = Load(layer, r, st, o, false);
        if (!e) return false;
        std::memcpy(out, e->slot, size_t(n));
    }
    return true;
}

bool AlignWrite(IOLayer* layer, IORequest* r) {
    IOAlignUnit* st = StateOf(r);
    if (!st) return Forward(layer, r);
    if (r->position < 0) return false;
    uint64_t o = uint64_t(r->position), n = r->count;
    const auto* in = static_cast<const uint8_t*>(r->buffer);
    if (o % kUnit && n) {
        UnitEntry* e = Load(layer, r, st, o / kUnit * kUnit, true);
        if (!e) return false;
        const uint64_t k = std::min(n, kUnit - o % kUnit);
        std::memcpy(e->slot + o % kUnit, in, size_t(k));
        in += k, o += k, n -= k;
        // Must follow the copy into the slot, since Flush sends nothing that lies past
        // logicalSize.
        st->logicalSize = std::max(st->logicalSize, o);
    }
    const uint64_t whole = n / kUnit * kUnit;
    if (whole) {
        // Cached copies of units about to be replaced whole are dropped, even dirty ones; flushing
        // one later would put old bytes over the new. The slot pointer is kept for reuse.
        for (UnitEntry& e : st->table)
            if (e.offset >= int64_t(o) && e.offset < int64_t(o + whole)) e = {-1, false, e.slot};
        if (!Below(layer, r, IoWrite, const_cast<uint8_t*>(in), o, whole)) return false;
        in += whole, o += whole, n -= whole;
        st->logicalSize = std::max(st->logicalSize, o);
        st->deviceSize = std::max(st->deviceSize, o);
    }
    if (n) {
        UnitEntry* e = Load(layer, r, st, o, true);
        if (!e) return false;
        std::memcpy(e->slot, in, size_t(n));
        st->logicalSize = std::max(st->logicalSize, o + n);
    }
    return true;
}

bool AlignFlush(IOLayer* layer, IORequest* r) {
    IOAlignUnit* st = StateOf(r);
    const bool flushed = !st || FlushAll(layer, r, st);
    return Forward(layer, r) && flushed;
}

// Answered from logicalSize, because the layers below may not yet have received cached bytes that
// extend the file.
bool AlignGetSize(IOLayer* layer, IORequest* r) {
    IOAlignUnit* st = StateOf(r);
    if (!st) return Forward(layer, r);
    r->position = int64_t(st->logicalSize);
    return true;
}

bool AlignSetSize(IOLayer* layer, IORequest* r) {
    IOAlignUnit* st = StateOf(r);
    if (st && r->position >= 0) {
        const uint64_t size = uint64_t(r->position);
        for (UnitEntry& e : st->table) {
            if (e.offset < 0 || uint64_t(e.offset) + kUnit <= size) continue;
            // With a new size of 0x180000, a unit at 0x200000 is dropped, while the one at
            // 0x100000 keeps its first 0x80000 bytes and is zeroed from there, so cut-off bytes do
            // not reappear if the file grows again.
            if (uint64_t(e.offset) >= size) e = {-1, false, e.slot};
            else std::memset(e.slot + (size - uint64_t(e.offset)), 0, size_t(uint64_t(e.offset) + kUnit - size));
        }
        st->logicalSize = size;
        // Growing leaves deviceSize alone, so Load fills the added range with zeros instead of
        // reading it.
        st->deviceSize = std::min(st->deviceSize, size);
    }
    return Forward(layer, r);
}

// Every cached unit goes, dirty or not.
bool AlignFreeCache(IOLayer* layer, IORequest* r) {
    if (IOAlignUnit* st = StateOf(r)) st->FreeBuffer();
    Forward(layer, r);
    return true;
}

}  // namespace

const IOLayer kAlignLayer = {kMaskAlign,
                             nullptr,
                             {AlignOpen, AlignClose, AlignRead, AlignWrite, AlignFlush, AlignGetSize, AlignSetSize,
                              nullptr, nullptr, AlignFreeCache, nullptr}};

}  // namespace System_Kivra
