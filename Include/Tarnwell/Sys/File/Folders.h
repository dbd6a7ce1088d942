// Special folders, private temporary folders and temporary files.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace File {

// Folder look-ups fail with false and no file error; the buffer is then left
// as it was. GetTempFolder and GetSharedDataFolder need at least 1024 bytes.
bool GetTempFolder(char* buffer, std::uint32_t size);
bool GetUserLibraryFolder(char* buffer, std::uint32_t size);
bool GetSharedDataFolder(char* buffer, std::uint32_t size);

// A new folder "<name or Temp>_XXXXXXXX" (eight upper-case hex digits) in the
// "Tarnwell" folder of the temporary folder; up to three tries.
bool CreateTempDirectory(const char* name, char* out, std::uint32_t outSize);
// A new empty file "<directory>/<prefix>XXXXXXXX"; out holds at least 1023 bytes.
bool CreateTempFile(const char* directory, const char* prefix, char* out);
// 32 random bits.
std::uint32_t TempRandom();

}  // namespace File
}  // namespace Tarnwell
