// Accessors of an open archived file's stream record, and the checksum
// routines of the compression module's dependency. An empty holder answers
// the neutral value given with each.
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Tarnwell/Sys/File/File.h"

namespace System_Kivra {
struct StreamRecord;
}

const char* KFileGetFileName(HKFile file);           // ""
HKArchive KFileGetSourceArchiveHandle(HKFile file);  // 0
// origin 0: from the beginning, 1: from the current position, 2: from the
// file's size; a result below 0 becomes 0. Stored and returned.
int64_t KFileSetFilePosition(HKFile file, int64_t distance, int origin);
uint32_t KFileGetFileFlags(HKFile file);  // 0
uint8_t KFileGetPatchBit(HKFile file);    // 0
Tarnwell::File::FileHandle KFileGetDiskFileHandle(HKFile file);

// zlib's CRC-32, computed by libdeflate (the processor's carry-less multiply).
uint32_t ComputeCrc32(const void* data, uint32_t length, uint32_t seed);
