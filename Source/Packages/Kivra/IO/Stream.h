// Opening, using and releasing io-stack streams.
//
// The archive library builds its KFile interface on these; the sequential
// KFile calls below cover plain and memory streams. The archive reader adds
// what archived files need on top: the last-error codes and messages, and
// the read retries with repair on demand.
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/IO/StreamRecord.h"

namespace Tarnwell::Util {
struct Buffer;
}

namespace System_Kivra::Stream {

// Option bits of the opening functions.
constexpr uint32_t kOptionWritable = 0x1;  // OpenDisk: read and write, create or truncate
constexpr uint32_t kOptionArchiveWritable = 0x4;
constexpr uint32_t kOptionLocked = 0x20;
constexpr uint32_t kOptionNoCache = 0x40;
constexpr uint32_t kOptionVerified = 0x80;
constexpr uint32_t kOptionShareWrite = 0x8000;

// Makes a record on the mask's stack and sends Open with the request's
// arguments; the new record (refCount 0) or null. A failed Open leaves
// nothing open.
StreamRecord* Create(uint32_t mask, IORequest* open);
// A holder owning one new reference of the record.
HKFile MakeHolder(StreamRecord* record);

[[nodiscard]] bool OpenDisk(const char* path, uint32_t options, HKFile* out);
[[nodiscard]] bool OpenArchiveFile(const char* path, uint32_t options, const char* alternativePath, HKFile* out);
// As OpenArchiveFile writable, over a regular file the caller opened for
// reading and writing, named `path`; the stream owns the descriptor from now
// on, and it is closed when this fails.
[[nodiscard]] bool OpenDescriptor(int descriptor, const char* path, HKFile* out);
[[nodiscard]] bool OpenCipher(const char* path, uint32_t mode, const uint8_t* key, uint32_t keyLength, HKFile* out);
// On the caller's buffer (kept by the caller), or on 32 KiB of zeros of its own.
[[nodiscard]] bool OpenMemory(HKFile* out, Tarnwell::Util::Buffer* buffer);
// A view on mask 0x4000 over a source record: no holder, refCount 0.
[[nodiscard]] bool OpenChunkDigestView(StreamRecord* source, uint32_t chunkSize, uint32_t options, StreamRecord** out);

// Gathers the disk stream's small writes into large ones from now on (an
// archive's own file while it is filled); a stream without disk base, one
// opened without caching, or one already gathering is left as it is.
void BufferWrites(HKFile file);
// Writes the gathered bytes and stops gathering, giving the window back;
// false when they, or any gathered before, could not be written.
[[nodiscard]] bool EndBufferedWrites(HKFile file);

[[nodiscard]] bool ReadAt(HKFile file, void* buffer, int64_t offset, uint32_t count, uint32_t* bytesRead);
[[nodiscard]] bool WriteAt(HKFile file, const void* buffer, int64_t offset, uint32_t count);
int64_t GetSize(HKFile file);
[[nodiscard]] bool SetSize(HKFile file, int64_t size);
[[nodiscard]] bool Flush(HKFile file);

int32_t AddRef(StreamRecord* record);
// The last release sends Close through the stack and frees the record.
int32_t Release(StreamRecord* record);
// Releases the record and deletes the holder; false when this was the last
// reference and the layers could not store what the handle wrote.
[[nodiscard]] bool Close(HKFile file);
// Closes a handle that was only read, or whose file is being given up: no
// data depends on it, so a failed close loses nothing.
inline void CloseUnwritten(HKFile file) { (void)Close(file); }

}  // namespace System_Kivra::Stream

// Sequential access at the stream's current position, which advances.
[[nodiscard]] bool KFileReadFile(HKFile file, void* buffer, uint32_t count, uint32_t* bytesRead);
[[nodiscard]] bool KFileWriteFile(HKFile file, const void* buffer, uint32_t count);
int64_t KFileGetFileSize(HKFile file);
