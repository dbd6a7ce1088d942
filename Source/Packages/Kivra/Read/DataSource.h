// A place partial-file data can be read from: an archive stream or a plain
// file handle. Also the name of an archive stream.
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Tarnwell/Sys/File/File.h"

namespace System_Kivra {

struct DataSource {
    HKFile archiveFile = nullptr;
    Tarnwell::File::FileHandle fileHandle = nullptr;

    // True only when exactly count bytes were read.
    static bool ReadExactAt(const DataSource& source, void* buffer, std::int64_t offset, std::uint32_t count);
};

namespace Stream {

// The stream's name ("" without a record), cut to size - 1 characters; a
// null buffer or size 0 copies nothing. Always true.
bool CopyName(HKFile file, char* buffer, std::uint32_t size);

}  // namespace Stream
}  // namespace System_Kivra
