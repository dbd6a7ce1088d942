// Lock files: an exclusive, non-blocking flock held on an open file keeps a
// second process away from a storage file for as long as the handle is open.
#pragma once

#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/CoreString.h"

namespace Tarnwell {
namespace File {

class LockFile {
public:
    // Keeps the path and tries the lock at once.
    explicit LockFile(const char* path);
    // Closes the handle when the lock is still held (the file stays).
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // True when the lock is held (already, or taken now).
    bool Acquire();
    // Sets the lock file's modification time to now, so other processes can
    // see that the holder is alive.
    void Touch();

    FileHandle handle = nullptr;  // null while the lock is not held
    String::CoreString path;
};

// Opens the path (read, write, create or truncate) with an exclusive lock;
// null with file error 3 when another process holds it.
FileHandle CreateLockFile(const char* path);

}  // namespace File
}  // namespace Tarnwell
