// Bounded reads of an executable opened with the C library, shared by the
// Mach-O and ELF section readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Version {

// Reads exactly count bytes at an absolute 64-bit position.
bool ReadFileBytesAt(std::FILE* file, int64_t position, void* buffer, size_t count);
// The file's size in bytes, -1 when it cannot be found.
int64_t FileByteCount(std::FILE* file);
// Whether [offset, offset + length) lies inside a file of fileSize bytes.
bool RangeInFile(uint64_t offset, uint64_t length, int64_t fileSize);

}  // namespace Version
