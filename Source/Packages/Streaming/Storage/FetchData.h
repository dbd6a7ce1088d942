// Reading a streamed file: the present chunks come from its partial file,
// the missing ones from its remote source, which are then written into the
// partial file so that the next read finds them locally.
#pragma once

#include <cstdint>

namespace Tarnwell::Storage {

class StorageEntry;

// Fills buffer with the bytes at offset; *length is cut to the file's end.
// A failure leaves one error-list record (code 104) and fails the whole read.
bool FetchData(StorageEntry* entry, std::int64_t offset, std::uint32_t* length, void* buffer);

}  // namespace Tarnwell::Storage
