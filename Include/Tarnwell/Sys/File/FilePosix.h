// The POSIX layer of the file stack and the few direct helpers that bypass
// the stack (for the assertion and crash paths, which must not depend on it).
#pragma once

#include <cstdint>

#include "Tarnwell/Sys/File/Filesystem.h"

namespace Tarnwell {
namespace File {

// The POSIX handle record. Layers that make their own handle records share
// the leading fields.
struct FileHandleRecord {
    int descriptor;
    Mode mode;
    std::uint8_t infoValid;  // info reflects the file; cleared by write and set-size
    FileInfo info;           // info.name points at name
    void* layerLink;         // a layer above may attach its record here
    char* name;              // points at nameText
    char nameText[1];        // the path as opened, NUL-terminated (allocated longer)
};

// The leading fields of the record a layer above (streaming) attaches to a
// handle's layerLink. A non-zero second word keeps the layer's sizes when the
// handle's cache is refreshed from the file.
struct StreamedRecordHead {
    void* entry;
    std::int32_t inode;
    std::uint32_t openCount;
    FileInfo info;
};

// While set on the calling thread, an open for writing without share-read
// takes an exclusive flock on the new descriptor. Thread-local, so that other
// threads' opens are not affected by a lock file being made.
bool GetLockOnOpen();
void SetLockOnOpen(bool on);

// The path type by stat, bypassing the stack.
int PosixPathType(const char* path);  // 0 missing, 1 other, 2 directory

// Preallocation of an open handle (the fast path needs root; the slow path
// writes zeros through the stack).
bool PreallocateFast(FileHandle handle, PreallocateParams* params);
bool PreallocateFastByPath(const char* path, Mode mode, PreallocateParams* params);
bool PreallocateSlow(FileHandle handle, PreallocateParams* params);

}  // namespace File
}  // namespace Tarnwell
