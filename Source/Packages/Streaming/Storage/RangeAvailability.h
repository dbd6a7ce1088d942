// Whether byte ranges of streamed files are present locally. With streaming
// off, or for a file that is not streamed, everything counts as present.
#pragma once

#include <cstdint>

#include "Tarnwell/Sys/File/File.h"

namespace Tarnwell::Streaming {

bool IsRangeAvailable(File::FileHandle handle, std::int64_t offset, std::int64_t length);
// Streaming is on and the path has a storage entry.
bool IsStreamedPath(const char* path);

}  // namespace Tarnwell::Streaming
