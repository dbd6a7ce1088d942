// The verify layer (mask bit 0x100, below the align layer): every write of
// whole 1 MiB blocks is read back and its Adler-32 compared. Also the
// template of the patch-chain layer, whose handlers come with the patch
// reader.
#include <zlib.h>

#include <cstdlib>
#include <new>

#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Tarnwell/Sys/File/File.h"

namespace System_Kivra {
namespace {

constexpr uint32_t kUnitSize = 0x100000;

bool UnitOpen(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    StreamRecord* s = r->stream;
    auto* unit = new (std::nothrow) BlockUnit;
    const Tarnwell::File::FileInfo* info = s->file ? Tarnwell::File::GetFileInfo(s->file) : nullptr;
    const int64_t size = info ? int64_t(info->size) : -1;
    if (!unit || size == -1) {
        delete unit;
        UndoOpenBelow(layer, r);
        return false;
    }
    unit->unitSize = kUnitSize;
    unit->fileSize = size;
    s->blockUnit = unit;
    return true;
}

bool UnitClose(IOLayer* layer, IORequest* r) {
    delete r->stream->blockUnit;
    r->stream->blockUnit = nullptr;
    return Forward(layer, r);
}

constexpr size_t kReadBackAlign = 4096;

bool ReadBack(IOLayer* layer, IORequest* r, int64_t position, uint32_t count, uint32_t expected) {
    void* buffer = nullptr;
    if (posix_memalign(&buffer, kReadBackAlign, count ? count : 1) != 0) return false;
    IORequest read;
    read.code = IoRead;
    read.stream = r->stream;
    read.buffer = buffer;
    read.position = position;
    read.count = count;
    const bool ok = Forward(layer, &read) && read.count == count &&
                    uint32_t(adler32(0, static_cast<const Bytef*>(buffer), count)) == expected;
    std::free(buffer);
    return ok;
}

// Block-aligned writes only; a write that ends inside the file must cover
// whole blocks.
bool UnitWrite(IOLayer* layer, IORequest* r) {
    BlockUnit* u = r->stream->blockUnit;
    if (!u) return Forward(layer, r);
    const int64_t block = u->unitSize;
    const int64_t end = r->position + r->count;
    if (r->position < 0 || r->position % block != 0) return false;
    if (end > u->fileSize) u->fileSize = end;
    else if (r->count % block != 0) return false;
    IORequest write = *r;
    if (!Forward(layer, &write)) return false;
    const auto* bytes = static_cast<const Bytef*>(r->buffer);
    for (int64_t at = r->position; at < end; at += block) {
        const uint32_t n = uint32_t(std::min<int64_t>(block, end - at));
        const uint32_t sum = uint32_t(adler32(0, bytes + (at - r->position), n));
        if (!ReadBack(layer, r, at, uint32_t(std::min<int64_t>(block, u->fileSize - at)), sum)) return false;
    }
    return true;
}

// Reads pass straight through; having a read of its own lets the write's
// read-back reach the layer right below this one.
bool UnitRead(IOLayer* layer, IORequest* r) { return Forward(layer, r); }

bool UnitGetSize(IOLayer* layer, IORequest* r) {
    if (!r->stream->blockUnit) return Forward(layer, r);
    r->position = r->stream->blockUnit->fileSize;
    return true;
}

bool UnitSetSize(IOLayer* layer, IORequest* r) {
    if (r->stream->blockUnit) r->stream->blockUnit->fileSize = r->position;
    return Forward(layer, r);
}

}  // namespace

const IOLayer kUnitLayer = {
    kMaskUnit,
    nullptr,
    {UnitOpen, UnitClose, UnitRead, UnitWrite, nullptr, UnitGetSize, UnitSetSize, nullptr, nullptr, nullptr, nullptr}};

}  // namespace System_Kivra
