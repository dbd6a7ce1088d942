// The file interface: every file and directory operation of the system goes
// through these functions, which fill one request and dispatch it down the
// file-system stack (see Filesystem.h). Nothing here throws; failures return
// false (or 0, or null) and leave the reason in the calling thread's file
// error (GetLastError) and error chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell {
namespace File {

// GetLastError / SetLastError (ErrorList.h): the calling thread's file error.

// Opaque to callers; the layer that opened it owns its layout.
struct FileHandleRecord;
using FileHandle = FileHandleRecord*;

// Open-mode bits.
using Mode = std::uint32_t;
constexpr Mode kModeRead = 0x1;
constexpr Mode kModeWrite = 0x2;
constexpr Mode kModeShareRead = 0x4;
constexpr Mode kModeShareWrite = 0x8;
constexpr Mode kModeNoCache = 0x40;
constexpr Mode kModeDeleteOnOpen = 0x80;
constexpr Mode kModeTruncate = 0x100;
constexpr Mode kModeAppend = 0x200;
constexpr Mode kModeCreateOrTruncate = 0x400;
constexpr Mode kModeCreateNew = 0x800;
constexpr Mode kModeMustExist = 0x1000;
constexpr Mode kModePreallocateFast = 0x2000;
constexpr Mode kModePreallocateSlow = 0x4000;

// Values of the per-thread file error.
enum ErrorCode : std::int32_t {
    kErrorNotAFile = 2,        // opened path is a directory / unreadable; copy source missing
    kErrorLockFile = 3,        // creating or locking a lock file failed
    kErrorOpen = 4,            // open failed; lock held elsewhere; copy target cannot be opened
    kErrorNothingWritten = 6,  // a write wrote nothing
    kErrorEndOfFile = 7,       // a read reached the end (the read itself succeeds)
    kErrorFailed = 8,          // bad argument or failed operation
    kErrorNotSupported = 9,    // reserved slot; slow preallocation failed or cancelled
    kErrorDiskFull = 11,       // no space left on the volume
    kErrorSystemBase = 100     // 100 + errno: system error of read, write, walk, fast preallocation
};

// Attribute bits of FileInfo.
constexpr std::uint32_t kAttributeReadOnly = 0x2;
constexpr std::uint32_t kAttributeFile = 32;
constexpr std::uint32_t kAttributeDirectory = 64;

// Path types.
constexpr int kPathMissing = 0;
constexpr int kPathFile = 1;
constexpr int kPathDirectory = 2;

struct FileInfo {
    const char* name = nullptr;  // a handle's path; null in an answer by path
    std::uint64_t size = 0;
    std::uint64_t localSize = 0;   // bytes present locally (0 for manifest-only data)
    std::uint32_t attributes = 0;  // 32 file, 64 directory; input bit 1 = read-only
    Time::Value creationTime = 0;
    Time::Value modificationTime = 0;
    std::int64_t spareTime = 0;
    std::int32_t type = 0;  // 0 missing, 1 file, 2 directory
    std::uint8_t isRegular = 0;
};

// Handed to a directory-walk callback.
struct DirEntry {
    const char* directory;  // the walked path, '\' turned into '/', no separator added
    const char* name;
    void* userData;
    std::uint8_t isDirectory;
};
using DirCallback = bool (*)(DirEntry* entry);

// Progress of the slow preallocation: bytes done so far; false cancels.
using PreallocateProgress = bool (*)(std::uint64_t done, void* userData);

enum PreallocateResult : std::int32_t {
    kPreallocateFailed = 1,
    kPreallocateCreated = 2,
    kPreallocateWritten = 3,
    kPreallocateFast = 4,
    kPreallocateCancelled = 5
};

struct PreallocateParams {
    PreallocateParams();
    std::uint64_t size;
    std::int32_t result;
    PreallocateProgress progress;
    void* userData;
    std::uint32_t step;
    std::uint32_t spare;  // a non-zero value asks partial files not to preallocate
};

// Write flag: once the bytes are in the cache, start writing them, and the
// file's bytes before them still waiting in the cache, to the device without
// waiting, so that a later Flush of a large sequential write does not wait
// for all of it at once; a file filled front to back can start its device
// once every few writes. Only a file on disk takes the hint.
constexpr std::uint32_t kWriteStartWriteBack = 0x1;

// Handles. Every result is must-check: a write, flush or close that failed
// means the file does not hold what the caller meant it to.
[[nodiscard]] bool OpenFile(const char* path, Mode mode, FileHandle* handle);
// A handle over `descriptor`, a regular file the caller opened (beneath a
// folder it holds, say, which a path would reach again through any link on
// its way), named `path`. The handle owns the descriptor from now on, and it
// is closed when this fails. The position stays where it is.
[[nodiscard]] bool AdoptFile(int descriptor, const char* path, Mode mode, FileHandle* handle);
[[nodiscard]] bool CloseFile(FileHandle handle);
// Closes a handle that was only read, or whose file is being given up: no
// data depends on it, so a failed close loses nothing.
inline void CloseUnwritten(FileHandle handle) { (void)CloseFile(handle); }
[[nodiscard]] bool ReadFile(FileHandle handle, void* buffer, std::uint32_t* count);
[[nodiscard]] bool ReadFile(FileHandle handle, void* buffer, std::uint32_t count);
[[nodiscard]] bool ReadFileAt(FileHandle handle, void* buffer, std::int64_t offset, std::uint32_t* count,
                              std::uint32_t flags = 0);
[[nodiscard]] bool ReadFileAt(FileHandle handle, void* buffer, std::int64_t offset, std::uint32_t count,
                              std::uint32_t flags = 0);
[[nodiscard]] bool WriteFile(FileHandle handle, const void* data, std::uint32_t* count);
[[nodiscard]] bool WriteFile(FileHandle handle, const void* data, std::uint32_t count);
[[nodiscard]] bool WriteFileAt(FileHandle handle, const void* data, std::int64_t offset, std::uint32_t* count,
                               std::uint32_t flags = 0);
[[nodiscard]] bool WriteFileAt(FileHandle handle, const void* data, std::int64_t offset, std::uint32_t count,
                               std::uint32_t flags = 0);
[[nodiscard]] bool SetPosition(FileHandle handle, std::int64_t offset, std::int32_t origin);
[[nodiscard]] bool GetPosition(FileHandle handle, std::uint64_t* position);
[[nodiscard]] bool SetFileSize(FileHandle handle, std::int64_t size, std::int32_t origin = 0);
[[nodiscard]] bool Flush(FileHandle handle);
[[nodiscard]] bool GetFileInfo(FileHandle handle, FileInfo* info);
const FileInfo* GetFileInfo(FileHandle handle);
[[nodiscard]] bool GetFileInfo(const char* path, FileInfo* info);
const FileInfo* GetStreamedFileInfo(FileHandle handle);
[[nodiscard]] bool SetModificationTime(FileHandle handle, Time::Value when);
[[nodiscard]] bool GetFileName(FileHandle* handle, char* buffer, std::uint32_t size);
[[nodiscard]] bool PreallocateHandle(FileHandle handle, PreallocateParams* params);

// Paths.
[[nodiscard]] int GetPathType(const char* path);
[[nodiscard]] bool IsRegularFile(const char* path);
[[nodiscard]] bool IsDirectory(const char* path);
[[nodiscard]] bool IsLocalFile(const char* path);
[[nodiscard]] bool IsLocalDirectory(const char* path);
[[nodiscard]] bool IsLocalPath(const char* path);
[[nodiscard]] bool DeleteFile(const char* path);
// Never replaces an existing destination (error 8).
[[nodiscard]] bool MoveFile(const char* source, const char* destination);
// Named option for callers that want a move onto an existing file to replace
// it: the rename replaces the target in one step; across volumes the file is
// copied with overwrite and the source then deleted.
[[nodiscard]] bool MoveFileReplacing(const char* source, const char* destination);
[[nodiscard]] bool CopyFile(const char* source, const char* destination, bool overwrite);
[[nodiscard]] bool CreateDirectory(const char* path, bool recursive, bool keepFullPermissions = false);
[[nodiscard]] bool RemoveDirectory(const char* path);
[[nodiscard]] bool ProcessDir(const char* path, void* userData, DirCallback callback, bool doNotFollowLinks);
[[nodiscard]] bool SetAttributes(const char* path, std::uint32_t attributes);
[[nodiscard]] std::uint64_t GetFreeSpace(const char* path);
[[nodiscard]] std::int64_t GetRootLength(const char* path);
[[nodiscard]] bool IsAbsolutePath(const char* path);
[[nodiscard]] bool MakeAbsolutePath(const char* path, char* out, std::uint32_t outSize, bool resolveLinks);
[[nodiscard]] bool GetWorkingDirectory(char* out, std::uint32_t size);
[[nodiscard]] bool SetWorkingDirectory(const char* path);
[[nodiscard]] bool IsInUse(const char* path);

// Writes that bypass the stack, for files a program makes in a game's or the
// user's folders.
// Opens `path` for writing, creating it with `permissions` (less the
// creation mask), and never through a link at its name: a planted link makes
// the open fail (ELOOP) instead of writing over whatever it points at.
// `flags` adds O_TRUNC, O_APPEND or O_EXCL, and O_RDWR in place of write-only.
// The descriptor, or -1 with errno set.
[[nodiscard]] int OpenForWriting(const char* path, int flags, std::uint32_t permissions = 0644);
// Replaces the content of `path` by `size` bytes through OpenForWriting.
// True only when every byte was written and the file closed cleanly.
[[nodiscard]] bool WriteWholeFile(const char* path, const void* data, std::size_t size,
                                  std::uint32_t permissions = 0644);

// Composites.
[[nodiscard]] bool DeleteDirectoryContents(const char* path, bool force);
[[nodiscard]] bool IsDirectoryEmpty(const char* path);
[[nodiscard]] bool DeleteDirectoryTree(const char* path, bool force);
[[nodiscard]] bool CreateFile(const char* path, Mode mode, PreallocateParams* params);
[[nodiscard]] bool Preallocate(const char* path, Mode mode, PreallocateParams* params);

}  // namespace File
}  // namespace Tarnwell
