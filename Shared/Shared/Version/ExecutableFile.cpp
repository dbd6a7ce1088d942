/*
 * Reads and measures through absolute seeks, so no call depends on where the last one left the
 * stream.
 */
#include "Shared/Shared/Version/ExecutableFile.h"

#include <sys/types.h>

namespace Version {

bool ReadFileBytesAt(std::FILE* file, int64_t position, void* buffer, size_t count) {
    if (position < 0 || fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, count, file) == count;
}

int64_t FileByteCount(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return static_cast<int64_t>(ftello(file));
}

bool RangeInFile(uint64_t offset, uint64_t length, int64_t fileSize) {
    if (fileSize < 0) return false;
    const uint64_t limit = static_cast<uint64_t>(fileSize);
    // Subtracting after the first test avoids overflow in offset + length: with limit 100, offset
    // 90 takes 10 bytes, not 11.
    return offset <= limit && length <= limit - offset;
}

}  // namespace Version
