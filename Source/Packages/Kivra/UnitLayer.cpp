// Templates of the layers whose handlers come with the block cache and the
// patch reader; here only what the stack itself needs of them: their flags
// for composition and the unit layer's set-up of its state.
#include <new>

#include "Source/Packages/Kivra/IOLayer.h"
#include "Source/Packages/Kivra/StreamRecord.h"
#include "Tarnwell/Sys/File/File.h"

namespace System_Kivra {
namespace {

constexpr uint32_t kUnitSize = 0x100000;

bool UnitOpen(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    StreamRecord* s = r->stream;
    auto* unit = new (std::nothrow) BlockUnit;
    const int64_t size = int64_t(Tarnwell::File::GetFileInfo(s->file)->size);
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

}  // namespace

const IOLayer kUnitLayer = {kMaskUnit,
                            nullptr,
                            {UnitOpen, UnitClose, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr}};

const IOLayer kAlignLayer = {kMaskAlign, nullptr, {}};
const IOLayer kPatchChainLayer = {kMaskPatchChain, nullptr, {}};

}  // namespace System_Kivra
