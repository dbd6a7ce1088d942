// Process-wide numbers that identify a file whatever spelling of its path is
// used (relative or absolute, letter case, '\' or '/', trailing separator).
#pragma once

#include <cstdint>

#include "Tarnwell/Sys/String/CoreString.h"

namespace Tarnwell {
namespace Inode {

// A number >= 1, the same for every spelling of one path for the life of the
// process; 0 when the path cannot be made absolute.
std::uint32_t GetInode(const String::CoreString& path);

// Frees the tables (the registry's shutdown of "Tarnwell::Inode").
void Shutdown();

}  // namespace Inode
}  // namespace Tarnwell
