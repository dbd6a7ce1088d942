// The function symbols of an ELF image file, from its symbol table (or its
// dynamic symbol table when it has none).
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace Platform {

// Called once per defined function symbol with its address plus bias.
// The name stays valid for the life of the process: the file stays mapped.
using ElfSymbolSink = void (*)(void* user, std::uint64_t address, std::uint64_t size, const char* name);

// Reads the file's symbols; false when it is not a readable x86-64 ELF file
// larger than 4095 bytes (then nothing is reported).
bool ForEachElfSymbol(const char* path, std::uint64_t bias, ElfSymbolSink sink, void* user);

}  // namespace Platform
}  // namespace Tarnwell
