// Whether byte ranges of streamed files are present locally, how many bytes
// are, and forgetting ranges so that they are fetched again. With streaming
// off, or for a file that is not streamed, everything counts as present.
#pragma once

#include <cstdint>

#include "Tarnwell/Sys/File/File.h"

namespace Tarnwell::Streaming {

bool IsRangeAvailable(File::FileHandle handle, std::int64_t offset, std::int64_t length);
// By the file's path: 1 present, 0 missing, -1 for a null path.
int IsArchiveRangeAvailable(const char* path, std::int64_t offset, std::int64_t length);
// The present bytes of the range; the whole length for a file that is not streamed.
std::int64_t GetArchiveLocalSpan(const char* path, std::int64_t offset, std::int64_t length);
bool MarkArchiveRangeMissing(const char* path, std::int64_t offset, std::int64_t length);
// Streaming is on and the path has a storage entry.
bool IsStreamedPath(const char* path);

}  // namespace Tarnwell::Streaming
