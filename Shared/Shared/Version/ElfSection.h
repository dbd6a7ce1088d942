// Finds a section by name in an ELF file (32- or 64-bit, either byte order),
// the Linux home of an executable's component text. Offsets and counts are
// checked against the file; anything out of bounds is "not found".
#pragma once

#include <cstdint>
#include <cstdio>

namespace Version {

// True when the file begins with the ELF magic.
bool IsElfFile(std::FILE* file);
// The section's absolute offset and size; sections without file bytes and
// sections reaching past the end of the file are not found.
bool FindElfSection(std::FILE* file, const char* sectionName, int64_t* offset, uint32_t* size);

}  // namespace Version
