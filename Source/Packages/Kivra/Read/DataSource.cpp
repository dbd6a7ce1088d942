/*
 * Reads an exact byte range from a plain file handle or an archive stream, the handle taking
 * precedence when both are set, and copies a stream's name into a caller's buffer.
 */
#include "Source/Packages/Kivra/Read/DataSource.h"

#include <cstring>

#include "Source/Packages/Kivra/IO/Stream.h"

namespace System_Kivra {

bool DataSource::ReadExactAt(const DataSource& source, void* buffer, std::int64_t offset, std::uint32_t count) {
    std::uint32_t read = count;
    if (source.fileHandle) return Tarnwell::File::ReadFileAt(source.fileHandle, buffer, offset, &read) && read == count;
    if (!source.archiveFile) return false;
    read = 0;
    return Stream::ReadAt(source.archiveFile, buffer, offset, count, &read) && read == count;
}

namespace Stream {

bool CopyName(HKFile file, char* buffer, std::uint32_t size) {
    if (!buffer || size == 0) return true;
    const char* name = file && file->record && file->record->name ? file->record->name : "";
    std::size_t n = std::strlen(name);
    // One byte stays for the terminator: with size 4, a name of 6 characters is cut to 3.
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, name, n);
    buffer[n] = '\0';
    return true;
}

}  // namespace Stream
}  // namespace System_Kivra
