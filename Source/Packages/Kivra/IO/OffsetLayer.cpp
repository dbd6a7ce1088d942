// The base-offset layer (present unless mask bit 0x8000 is set): shifts
// every position by the stream's base offset and hides it from the size.
#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"

namespace System_Kivra {
namespace {

// The caller's position is restored afterwards: the shift is this layer's
// business only.
bool ForwardShifted(IOLayer* layer, IORequest* r) {
    const int64_t position = r->position;
    r->position = position + r->stream->baseOffset;
    const bool ok = Forward(layer, r);
    r->position = position;
    return ok;
}

bool OffsetGetSize(IOLayer* layer, IORequest* r) {
    if (!Forward(layer, r)) return false;
    r->position -= r->stream->baseOffset;
    return true;
}

}  // namespace

const IOLayer kBaseOffsetLayer = {kMaskNoBaseOffset,
                                  nullptr,
                                  {nullptr, nullptr, ForwardShifted, ForwardShifted, nullptr, OffsetGetSize,
                                   ForwardShifted, nullptr, nullptr, nullptr, nullptr}};

// Mask bit 0x40: a layer without operations whose flag word is 0.
const IOLayer kEmptyLayer = {0, nullptr, {}};

}  // namespace System_Kivra
