// Writing a patch file into an archive through the patch layer (mask bit
// 0x400): the first buffer's "PTCH" and "MD5_" chunks are read and the file
// gets room for the 28-byte patch information with the patch data behind
// it; at close the information is written in front of the data and the
// entry is made to describe the rebuilt file. A patch file whose writes
// went wrong is removed from the archive at close, so no half-written patch
// is ever listed.
#pragma once

#include "Source/Packages/Kivra/IO/IOLayer.h"

namespace System_Kivra {

struct PatchRecord;

// The record of a patch file opened for writing.
void StartWrittenPatch(PatchRecord* record);
// IoWrite and IoSetSize of the patch layer.
bool PatchLayerWrite(IOLayer* layer, IORequest* request);
bool PatchLayerSetSize(IOLayer* layer, IORequest* request);
// Called by the patch layer's close before the layers below close; false
// when the patch file was removed or its information could not be written.
bool FinishWrittenPatch(StreamRecord* stream, PatchRecord* record);

}  // namespace System_Kivra
