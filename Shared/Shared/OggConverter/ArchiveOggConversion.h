// Ogg Vorbis sounds held in an archive file converted, block by block, into
// a WAV file of a writable archive.
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Tarnwell::Kivra {

// Asked after every block whether to go on.
using ConversionCallback = bool (*)();

// Decodes the open source file and stores the WAV as name in target. A
// decode error (a hole in the data aside), a refused write or a stop by the
// callback (none: never stopped) fails the conversion, and then the partial
// target is removed: a WAV shorter than its header says is never left behind
// as a success.
bool ConvertOggFileToWavWithProgress(HKFile source, HKArchive target, const char* name, ConversionCallback callback,
                                     uint32_t blockSize);

}  // namespace Tarnwell::Kivra
