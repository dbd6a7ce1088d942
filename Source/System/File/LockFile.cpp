// Lock files for the streaming storage.
#include "Tarnwell/Sys/File/LockFile.h"

#include "Source/System/File/FileErrors.h"
#include "Tarnwell/Sys/File/FilePosix.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell {
namespace File {

FileHandle CreateLockFile(const char* path) {
    bool previous = GetLockOnOpen();
    SetLockOnOpen(true);
    FileHandle handle = nullptr;
    if (!OpenFile(path, kModeRead | kModeWrite | kModeCreateOrTruncate, &handle)) {
        handle = nullptr;
        Detail::Record(kErrorLockFile, Detail::kOriginLockFile, "%s - Fail to create lock: %s", "CreateLockFile",
                       path ? path : "");
        SetLastError(kErrorLockFile);
    }
    SetLockOnOpen(previous);
    return handle;
}

LockFile::LockFile(const char* lockPath) : path(lockPath ? lockPath : "") { handle = CreateLockFile(path.c_str()); }

LockFile::~LockFile() {
    if (handle) CloseUnwritten(handle);  // a lock file holds no data
}

bool LockFile::Acquire() {
    if (handle) return true;
    handle = CreateLockFile(path.c_str());
    return handle != nullptr;
}

void LockFile::Touch() {
    // Only a sign of life for other processes: one missed touch is made up by the next.
    if (handle) (void)SetModificationTime(handle, Time::Now());
}

}  // namespace File
}  // namespace Tarnwell
