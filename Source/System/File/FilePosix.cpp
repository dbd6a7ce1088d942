// The POSIX layer of the file stack: answers all 32 slots with system calls,
// keeps a cached FileInfo in every handle and reports failures through the
// thread's file error and error chain.
#include "Tarnwell/Sys/File/FilePosix.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "Source/System/File/FileErrors.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/FileIO.h"
#include "Tarnwell/Sys/String/Path.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell {
namespace File {

using Detail::kOriginPosix;
using Detail::Record;
using Detail::SetErrorKeepErrno;

namespace {

// Each thread has its own switch. It is read only while PosixOpen runs, so changing it does not
// affect files that are already open.
thread_local bool t_lockOnOpen = false;

// Modes of what the layer creates, the most the creation mask can leave:
// files are neither executable nor writable by others, folders are
// writable by their owner only.
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;

// Upper bound of the copy buffer, 10 MiB; a smaller file gets a buffer of exactly its own size.
constexpr std::uint32_t kCopyChunk = 0xA00000;

// Every path is used with '\' read as '/'; long paths are never cut.
std::string Convert(const char* path) {
    // A null path becomes an empty string, so callers can convert first and still have to test
    // request->path themselves when null must be refused.
    std::string converted(path ? path : "");
    String::ToForwardSlashes(converted);
    return converted;
}

// request->handle points at the caller's handle variable, so both that pointer and the handle in
// it may be null; either way the result is null.
FileHandle HandleOf(FilesystemRequest* request) { return request->handle ? *request->handle : nullptr; }

// A layerLink with a non-zero inode or open count means another layer has put its own sizes in the
// handle's info. The cast requires that whatever layerLink points at begins with a
// StreamedRecordHead.
bool KeepsLayerSizes(FileHandle handle) {
    auto* link = static_cast<StreamedRecordHead*>(handle->layerLink);
    return link && (link->inode != 0 || link->openCount != 0);
}

// Refreshes the cached info from a stat result. Sizes owned by another layer are left alone, since
// the size on disk would overwrite them. Both times come from the modification time, and whatever
// is not a directory counts as a file.
void FillFromStat(FileHandle handle, const struct stat& st) {
    if (!KeepsLayerSizes(handle)) {
        handle->info.size = static_cast<std::uint64_t>(st.st_size);
        handle->info.localSize = static_cast<std::uint64_t>(st.st_size);
    }
    handle->info.creationTime = Time::FromUnixSeconds(st.st_mtime);
    handle->info.modificationTime = Time::FromUnixSeconds(st.st_mtime);
    handle->info.type = S_ISDIR(st.st_mode) ? kPathDirectory : kPathFile;
    handle->infoValid = 1;
}

// An opened or adopted descriptor and what its stat said.
void TakeDescriptor(FileHandle handle, int fd, const struct stat& st) {
    handle->descriptor = fd;
    handle->info.name = handle->name;
    FillFromStat(handle, st);
}

// ---- open ---------------------------------------------------------------

bool AccessFlags(Mode mode, int* flags) {
    // The share bits count as access requests too: read with share-write gives O_RDWR, and
    // share-read alone gives O_RDONLY. A mode with none of the four bits is refused.
    bool write = mode & (kModeWrite | kModeShareWrite);
    if (!(mode & (kModeRead | kModeShareRead))) {
        if (!write) return false;
        *flags = O_WRONLY;
    } else {
        *flags = write ? O_RDWR : O_RDONLY;
    }
    return true;
}

// Creation is the default: a plain kModeRead yields O_CREAT, and only kModeMustExist takes it
// away. kModeCreateOrTruncate is applied last and brings O_CREAT back even when kModeMustExist is
// set.
int CreationFlags(Mode mode) {
    int flags = 0;
    if (mode & kModeTruncate) flags |= O_TRUNC;
    if (!(mode & kModeMustExist)) flags |= O_CREAT;
    if (mode & kModeCreateNew) flags |= O_EXCL;
    if (mode & kModeCreateOrTruncate) flags |= O_CREAT | O_TRUNC;
    return flags;
}

// A write, create or truncate never goes through a link at the name, so a
// planted link cannot point it at a file elsewhere. A read keeps following
// one (game data may be linked in); a read that may create does so only
// where no link stands.
int OpenGuarded(const std::string& path, int flags) {
    // O_TRUNC and O_EXCL count as changes even with read-only access, because the open itself then
    // alters the file or insists on making it.
    const bool changes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_TRUNC | O_EXCL));
    if (changes) return open(path.c_str(), flags | O_NOFOLLOW, kFileMode);
    if (!(flags & O_CREAT)) return open(path.c_str(), flags);
    // Try without creating first, so a link to an existing file is followed. Only ENOENT leads to
    // the second open. A link whose target is missing also gives ENOENT here, and O_NOFOLLOW then
    // makes the second open fail instead of creating the target.
    const int fd = open(path.c_str(), flags & ~O_CREAT);
    if (fd != -1 || errno != ENOENT) return fd;
    return open(path.c_str(), flags | O_NOFOLLOW, kFileMode);
}

// A handle passed in is returned untouched, so its mode and name stay as its maker set them. A new
// one is zeroed, which leaves layerLink null and infoValid 0 until the descriptor is taken.
FileHandle MakeHandle(FileHandle reuse, const std::string& path, Mode mode) {
    if (reuse) return reuse;
    // The name is stored inside the record, so one free releases both. For "a/b.txt" 7 extra bytes
    // are allocated and 8 copied; the terminator uses room the record already has. This holds only
    // while nameText is the last member.
    auto* handle = static_cast<FileHandle>(std::calloc(1, sizeof(FileHandleRecord) + path.size()));
    if (!handle) return nullptr;
    handle->mode = mode;
    std::memcpy(handle->nameText, path.c_str(), path.size() + 1);
    handle->name = handle->nameText;
    return handle;
}

// Opens in a fixed order: descriptor, optional lock, stat, then handle. Every failure after the
// open closes the descriptor, and the caller's handle variable is written only once nothing can
// fail any more.
bool PosixOpen(Filesystem*, FilesystemRequest* request) {
    std::string path = Convert(request->path);
    Mode mode = request->mode;
    int flags = 0;
    if (!AccessFlags(mode, &flags)) {
        SetLastError(kErrorFailed);
        Record(kErrorFailed, kOriginPosix, "Posix Open - Bad file mode - %s", path.c_str());
        return false;
    }
    flags |= CreationFlags(mode) | O_CLOEXEC;
    int fd = OpenGuarded(path, flags);
    if (fd == -1) {
        // errno is saved at once, because the reporting calls below may change it.
        int err = errno;
        SetErrorKeepErrno(kErrorOpen, err);
        Record(kErrorOpen, kOriginPosix, "Posix Open (%d) - %s", err, path.c_str());
        return false;
    }
    // The lock is taken only for a writer that does not share reading. LOCK_NB makes a file locked
    // elsewhere fail the open instead of blocking the thread. The lock belongs to the open
    // descriptor, so closing it releases the lock.
    if (t_lockOnOpen && (mode & kModeWrite) && !(mode & kModeShareRead) && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        SetLastError(kErrorOpen);
        Record(kErrorOpen, kOriginPosix, "Posix Open");
        close(fd);
        return false;
    }
    // Append only places the starting position at the end. O_APPEND is not set, so a later seek
    // can still move writes elsewhere.
    if (mode & kModeAppend) lseek(fd, 0, SEEK_END);
    struct stat st;
    const bool statted = fstat(fd, &st) == 0;
    // A read-only open of a directory succeeds on POSIX, so directories have to be turned away
    // here. No system call failed in that case, hence the EISDIR supplied by hand.
    if (!statted || S_ISDIR(st.st_mode)) {
        int err = statted ? EISDIR : errno;
        SetErrorKeepErrno(kErrorNotAFile, err);
        Record(kErrorNotAFile, kOriginPosix, "Posix Read (%d) - File not found - %s", err, path.c_str());
        close(fd);
        return false;
    }
    if (mode & kModeNoCache) Platform::SetNoCache(fd, true);
    // Once the name is removed the data lives on until the last descriptor closes. This has to
    // come after the directory check and the lock, so that a refused open leaves the name in
    // place.
    if (mode & kModeDeleteOnOpen) unlink(path.c_str());
    // If the caller's variable already holds a handle, that one is filled in and keeps its
    // identity; otherwise a new one is allocated.
    FileHandle handle = MakeHandle(HandleOf(request), path, mode);
    if (!handle) {
        close(fd);
        SetLastError(kErrorOpen);
        return false;
    }
    TakeDescriptor(handle, fd, st);
    *request->handle = handle;
    return true;
}

}  // namespace

// Takes ownership of the descriptor whether it succeeds or not: on failure a valid descriptor is
// closed here, so the caller must not close it again. Only regular files are accepted. The mode is
// just recorded in the handle; nothing is applied to the descriptor.
bool AdoptFile(int descriptor, const char* path, Mode mode, FileHandle* handle) {
    struct stat st;
    const bool statted = descriptor >= 0 && fstat(descriptor, &st) == 0;
    FileHandle made = statted && S_ISREG(st.st_mode) && handle ? MakeHandle(nullptr, Convert(path), mode) : nullptr;
    if (!made) {
        int err = !statted ? errno : S_ISREG(st.st_mode) ? ENOMEM : EISDIR;
        SetErrorKeepErrno(kErrorNotAFile, err);
        Record(kErrorNotAFile, kOriginPosix, "Posix Adopt (%d) - %s", err, path ? path : "");
        if (descriptor >= 0) close(descriptor);
        return false;
    }
    TakeDescriptor(made, descriptor, st);
    *handle = made;
    return true;
}

namespace {

// ---- read and write -------------------------------------------------------

bool PosixRead(Filesystem*, FilesystemRequest* request) {
    FileHandle handle = HandleOf(request);
    if (!handle) return false;
    std::uint32_t wanted = request->count;
    if (wanted == 0) return true;
    // A negative position selects read(), which uses and moves the descriptor's own position. The
    // plain slot forces it, so a position left in the request by an earlier call is ignored;
    // request->operation must therefore hold the slot being called.
    if (request->operation == kSlotRead) request->position = -1;
    std::uint32_t done = 0;
    while (done < wanted) {
        ssize_t got = request->position < 0
                          ? read(handle->descriptor, request->buffer + done, wanted - done)
                          : pread(handle->descriptor, request->buffer + done, wanted - done, request->position);
        // A signal arrived before any data was transferred; try the same range again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int err = errno;
            SetErrorKeepErrno(kErrorSystemBase + err, err);
            Record(kErrorSystemBase + err, kOriginPosix, "Posix Read (%d) - %s", err, handle->name);
            // The caller learns how much arrived before the error, even though the call fails.
            request->count = done;
            return false;
        }
        if (got == 0) {
            // End of file is not a failure of the call: it returns true with a short count. Asking
            // for 100 bytes with 40 left gives count 40 and kErrorEndOfFile as the thread's error,
            // so callers that need all the bytes have to compare the count.
            SetErrorKeepErrno(kErrorEndOfFile, errno);
            Record(kErrorEndOfFile, kOriginPosix, "Posix Read (%d) - End of File - %s", errno, handle->name);
            break;
        }
        done += static_cast<std::uint32_t>(got);
        // pread leaves the descriptor's position alone, so the offset is advanced here; afterwards
        // the request holds the position just past the data.
        if (request->position >= 0) request->position += got;
    }
    request->count = done;
    return true;
}

// Mirrors PosixRead, with one difference in the result: a write that ends short returns false,
// with the bytes that did go out in request->count.
bool PosixWrite(Filesystem*, FilesystemRequest* request) {
    FileHandle handle = HandleOf(request);
    if (!handle) return false;
    std::uint32_t wanted = request->count;
    if (wanted == 0) return true;
    if (request->operation == kSlotWrite) request->position = -1;
    // Cleared before the first byte goes out, so the cached size and times are read again even
    // when the write fails halfway.
    handle->infoValid = 0;
    std::uint32_t done = 0;
    while (done < wanted) {
        ssize_t put = request->position < 0
                          ? write(handle->descriptor, request->buffer + done, wanted - done)
                          : pwrite(handle->descriptor, request->buffer + done, wanted - done, request->position);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A result of 0 is no system error, so it gets a code of its own and a system error of
            // 0. Stopping there also keeps the loop from spinning without progress.
            int err = put < 0 ? errno : 0;
            std::int32_t code = put < 0 ? kErrorSystemBase + err : kErrorNothingWritten;
            SetErrorKeepErrno(code, err);
            Record(code, kOriginPosix, "Posix Write (%d) - %s", err, handle->name);
            break;
        }
        done += static_cast<std::uint32_t>(put);
        if (request->position >= 0) request->position += put;
    }
    request->count = done;
    // By now the position is the end of the written data: 1000 bytes written at 4096 leave 5096,
    // and write-back starts for the file from 0 up to there. Plain writes have position -1 and are
    // left out.
    if (done == wanted && request->position >= 0 && (request->ioFlags & kWriteStartWriteBack))
        Platform::StartWriteBack(handle->descriptor, 0, std::uint64_t(request->position));
    return done == wanted;
}

// ---- info -----------------------------------------------------------------

bool InfoByPath(FilesystemRequest* request) {
    std::string path = Convert(request->path);
    // Without a caller's buffer the result goes into the one inside the request and lives only as
    // long as the request.
    FileInfo* info = request->info ? request->info : &request->infoBuffer;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        info->type = kPathMissing;
        SetLastError(kErrorFailed);
        return false;
    }
    bool dir = S_ISDIR(st.st_mode);
    info->name = nullptr;
    info->size = info->localSize = static_cast<std::uint64_t>(st.st_size);
    info->attributes = dir ? kAttributeDirectory : kAttributeFile;
    info->creationTime = info->modificationTime = Time::FromUnixSeconds(st.st_mtime);
    info->type = dir ? kPathDirectory : kPathFile;
    info->isRegular = S_ISREG(st.st_mode) ? 1 : 0;
    request->info = info;
    return true;
}

// The caller must have checked that there is a handle. The cached info answers unless a write or
// resize has invalidated it. A handle opened with share-write is statted each time, since others
// may change the file behind the cache.
bool InfoByHandle(FilesystemRequest* request) {
    FileHandle handle = HandleOf(request);
    if (!handle->infoValid || (handle->mode & kModeShareWrite)) {
        struct stat st;
        if (fstat(handle->descriptor, &st) != 0) {
            handle->info.type = kPathMissing;
            handle->infoValid = 0;
        } else {
            FillFromStat(handle, st);
        }
    }
    if (!handle->info.name) handle->info.name = handle->name;
    // This points into the handle itself, so it must not be used after the handle is closed, and a
    // later refresh changes what it shows.
    request->info = &handle->info;
    return handle->infoValid != 0;
}

bool PosixGetInfo(Filesystem*, FilesystemRequest* request) {
    if (request->path) return InfoByPath(request);
    if (HandleOf(request)) return InfoByHandle(request);
    SetLastError(kErrorFailed);
    return false;
}

// A missing path is an answer, not an error: the call returns true with kPathMissing as the type.
bool PosixPathTypeSlot(Filesystem*, FilesystemRequest* request) {
    FileInfo* info = request->info ? request->info : &request->infoBuffer;
    request->info = info;
    info->type = PosixPathType(Convert(request->path).c_str());
    return true;
}

// Each change that succeeds clears its bit, and any bit left over, including one not handled here,
// makes the result false. The time needs a handle and the attributes need a path. The time goes
// first, so it stays changed if the attributes then fail.
bool PosixSetInfo(Filesystem*, FilesystemRequest* request) {
    std::uint32_t mask = request->changeMask;
    if (mask & kChangeModificationTime) {
        FileHandle handle = HandleOf(request);
        time_t seconds = Time::ToUnixSeconds32(request->infoBuffer.modificationTime);
        struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
        if (!handle || futimes(handle->descriptor, times) != 0) {
            SetLastError(kErrorFailed);
            return false;
        }
        // The caller's own value is cached, not the one cut to whole seconds that went to the
        // file.
        handle->info.modificationTime = request->infoBuffer.modificationTime;
        mask &= ~kChangeModificationTime;
    }
    if (mask & kChangeAttributes) {
        std::string path = Convert(request->path);
        struct stat st;
        if (request->path && stat(path.c_str(), &st) == 0) {
            // The set-id and sticky bits are carried along, as chmod replaces all twelve bits.
            // Setting read-only turns 0755 into 0555; clearing it turns 0440 into 0660 and 0400
            // into 0600.
            mode_t perms = st.st_mode & 07777;
            if (request->infoBuffer.attributes & kAttributeReadOnly) {
                perms &= static_cast<mode_t>(~0222);
            } else {
                // Only the owner (and the group, when it may read) regain
                // write access; never the world.
                perms |= S_IWUSR;
                if (perms & S_IRGRP) perms |= S_IWGRP;
            }
            if (chmod(path.c_str(), perms) != 0) {
                SetLastError(kErrorFailed);
                return false;
            }
            mask &= ~kChangeAttributes;
        }
    }
    return mask == 0;
}

// ---- positions and sizes ----------------------------------------------------

int Whence(std::uint32_t origin) { return origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END; }

bool PosixSeek(Filesystem*, FilesystemRequest* request) {
    FileHandle handle = HandleOf(request);
    if (!handle || lseek(handle->descriptor, request->position, Whence(request->origin)) == -1) {
        SetLastError(handle && errno == ENOSPC ? kErrorDiskFull : kErrorFailed);
        return false;
    }
    return true;
}

bool PosixTell(Filesystem*, FilesystemRequest* request) {
    FileHandle handle = HandleOf(request);
    off_t at = handle ? lseek(handle->descriptor, 0, SEEK_CUR) : -1;
    if (at == -1) {
        SetLastError(kErrorFailed);
        return false;
    }
    request->position = at;
    return true;
}

bool PosixSetSize(Filesystem*, FilesystemRequest* request) {
    FileHandle handle = HandleOf(request);
    // From the start the size is the position asked; otherwise the seek tells it.
    std::uint64_t at = static_cast<std::uint64_t>(request->position);
    // The file position moves as a side effect and is not restored. With origin 0 it need not be
    // read back, because the requested position is already the size.
    if (!handle || !SetPosition(handle, request->position, static_cast<std::int32_t>(request->origin)) ||
        (request->origin != 0 && !GetPosition(handle, &at))) {
        SetLastError(kErrorFailed);
        return false;
    }
    if (ftruncate(handle->descriptor, static_cast<off_t>(at)) != 0) {
        SetLastError(errno == ENOSPC ? kErrorDiskFull : kErrorFailed);
        return false;
    }
    // The cached size no longer holds; the next info request stats the file again.
    handle->infoValid = 0;
    return true;
}

bool PosixFlush(Filesystem*, FilesystemRequest* request) {
    FileHandle handle = HandleOf(request);
    return handle && Platform::FullSync(handle->descriptor);
}

bool PosixSetNoCache(Filesystem*, FilesystemRequest* request) {
    FileHandle handle = HandleOf(request);
    // Pending data is flushed before the cache setting changes; if that fails, the setting stays
    // as it was.
    if (!handle || !Flush(handle)) return false;
    return Platform::SetNoCache(handle->descriptor, (request->mode & kModeNoCache) != 0);
}

// Ends the handle's life: name and cached info sit in the same block, so pointers to them die as
// well. The block goes to free, so a handle reaching this slot must come from malloc or calloc.
bool PosixClose(Filesystem*, FilesystemRequest* request) {
    FileHandle handle = HandleOf(request);
    if (!handle) return false;
    close(handle->descriptor);
    std::free(handle);
    return true;
}

// ---- paths ----------------------------------------------------------------

bool PosixSetCwd(Filesystem*, FilesystemRequest* request) {
    if (!request->path) {
        SetLastError(kErrorFailed);
        return false;
    }
    return chdir(Convert(request->path).c_str()) == 0;
}

bool PosixGetCwd(Filesystem*, FilesystemRequest* request) {
    if (!request->outText || request->outSize == 0) {
        SetLastError(kErrorFailed);
        return false;
    }
    request->outText[0] = '\0';
    return getcwd(request->outText, request->outSize) != nullptr;
}

bool PosixFreeSpace(Filesystem*, FilesystemRequest* request) {
    if (!request->path || !*request->path) {
        SetLastError(kErrorFailed);
        return false;
    }
    std::string path = Convert(request->path);
    std::uint64_t bytes = 0;
    // The nearest existing ancestor answers for a path not made yet.
    while (!Platform::GetFreeBytes(path.c_str(), &bytes)) {
        std::size_t cut = path.find_last_of('/');
        // A relative path with no separator left has no parent to try. "/" has to stop here too,
        // since cutting it yields "/" again and the loop would never end.
        if (cut == std::string::npos || path == "/") {
            SetLastError(kErrorFailed);
            return false;
        }
        // "/data/new/x" is tried as "/data/new", then "/data", then "/". In the last step the
        // separator is at 0 and one character is kept, so the path does not become empty.
        path.erase(cut == 0 ? 1 : cut);
    }
    request->position = static_cast<std::int64_t>(bytes);
    return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Gives the length of the part of the path that names its root, through request->position: 0 for a
// relative path, 1 for "/a/b", 14 for "/Volumes/Disk/a" with the closing separator, and 13 for
// "/Volumes/Disk", which has none.
bool PosixRootLength(Filesystem*, FilesystemRequest* request) {
    const char* path = request->path ? request->path : "";
    request->position = 0;
    if (!IsSeparator(path[0])) return true;
    request->position = 1;
    // Seven matching characters after the first prove that index 8 is still inside the string, at
    // worst its terminator.
    if (strncasecmp(path + 1, "Volumes", 7) == 0 && IsSeparator(path[8])) {
        const char* end = path + 9;
        while (*end && !IsSeparator(*end)) ++end;
        request->position = *end ? end - path + 1 : end - path;
    }
    return true;
}

bool PosixIsAbsolute(Filesystem*, FilesystemRequest* request) { return request->path && IsSeparator(request->path[0]); }

// The test is a trial open for writing, so any reason that stops the open counts as in use.
// kModeMustExist keeps the trial from creating the file. False is also the answer for a path that
// is not a file.
bool PosixIsInUse(Filesystem*, FilesystemRequest* request) {
    if (GetPathType(request->path) != kPathFile) {
        SetLastError(kErrorFailed);
        return false;
    }
    FileHandle handle = nullptr;
    if (!OpenFile(request->path, kModeWrite | kModeShareWrite | kModeMustExist, &handle)) return true;
    CloseUnwritten(handle);
    SetLastError(kErrorFailed);
    return false;
}

// Removes "." components, resolves "dir/.." and collapses doubled
// separators (a leading "//" stays). A leading "." of a relative path and a
// ".." at the very end stay as written.
std::string Normalise(const std::string& path) {
    // The lead is set aside and never enters the list of parts, so no ".." can remove it.
    std::string lead = path.compare(0, 2, "//") == 0 ? "//" : path.compare(0, 1, "/") == 0 ? "/" : "";
    // Remembered now because empty parts and "." are dropped below: both "a/b/" and "a/b/." come
    // out as "a/b/".
    bool trailing = path.size() > lead.size() &&
                    (path.back() == '/' || (path.size() > 2 && path.compare(path.size() - 2, 2, "/.") == 0));
    std::vector<std::string> kept;
    for (std::size_t start = lead.size(); start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        bool last = end >= path.size();
        start = end + 1;
        if (part.empty()) continue;
        if (part == "." && !(kept.empty() && lead.empty())) continue;
        // "/a/./b/../c" keeps a and b, drops b at the "..", and ends as "/a/c". "../../a" stays as
        // it is, because a ".." cannot cancel another "..". At the root a ".." has nowhere to go
        // and is dropped, so "/../a" becomes "/a".
        if (part == ".." && !last) {
            if (!kept.empty() && kept.back() != ".." && kept.back() != ".") {
                kept.pop_back();
                continue;
            }
            if (kept.empty() && !lead.empty()) continue;
        }
        kept.push_back(part);
    }
    std::string out = lead;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    if (trailing && !kept.empty()) out += '/';
    return out;
}

// Resolves one part at a time, so the existing front of a path is resolved even when its end does
// not exist. If "/link" points to "/data" and "new.txt" is missing, "/link/new.txt" becomes
// "/data" and then "/data/new.txt".
std::string ResolveLinks(const std::string& path) {
    std::string prefix = path.compare(0, 1, "/") == 0 ? "/" : "";
    std::size_t start = prefix.size();
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        bool more = end != std::string::npos;
        if (!more) end = path.size();
        if (!prefix.empty() && prefix.back() != '/') prefix += '/';
        prefix += path.substr(start, end - start);
        char resolved[PATH_MAX];
        // On failure the prefix stays as written and the loop goes on with the next part.
        if (realpath(prefix.c_str(), resolved)) prefix = resolved;
        // realpath drops a closing separator, so the one the caller wrote is put back.
        if (more && end + 1 == path.size()) prefix += '/';
        start = end + 1;
    }
    return prefix;
}

bool PosixMakeAbsolute(Filesystem*, FilesystemRequest* request) {
    if (!request->path || !request->outText || request->outSize == 0) {
        SetLastError(kErrorFailed);
        return false;
    }
    std::string path;
    if (!IsAbsolutePath(request->path)) {
        // At least 1024 bytes, even for a small output buffer: the joined path may be longer than
        // the result, as normalising can shorten it.
        std::string cwd(request->outSize > 1024 ? request->outSize : 1024, '\0');
        if (!GetWorkingDirectory(&cwd[0], static_cast<std::uint32_t>(cwd.size()))) return false;
        // Going through c_str() cuts the string at the terminator; the unused zero bytes of the
        // buffer would otherwise stay in the path.
        path = cwd.c_str();
        if (path.empty() || path.back() != '/') path += '/';
    }
    path += request->path;
    path = Normalise(Convert(path.c_str()));
    // Links come last, so "dir/.." has already been cancelled by name, without looking at where
    // dir points.
    if (request->resolveLinks) path = ResolveLinks(path);
    std::snprintf(request->outText, request->outSize, "%s", path.c_str());
    return request->outText[0] != '\0';
}

// A folder made with full permissions is shared between users, so it gets
// the sticky bit: nobody removes or renames another user's files in it.
// Such a folder gets its mode set after it is made, past the creation mask:
// clearing the mask instead would hold for every thread of the process and
// leave the files they make meanwhile open to all.
bool MakeOne(const std::string& path, bool fullPermissions) {
    struct stat st;
    // An existing folder is a success and keeps its mode; anything else at the name is a failure.
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const mode_t mode = fullPermissions ? 01777 : kFolderMode;
    // EEXIST means somebody else made the name after the stat above; that is fine as long as it is
    // a folder.
    if (mkdir(path.c_str(), mode) != 0) return errno == EEXIST && PosixPathType(path.c_str()) == kPathDirectory;
    // With a creation mask of 022 mkdir leaves the write bits for group and others off, and this
    // call adds them. The default mode is not touched up, so there the mask keeps its say.
    return !fullPermissions || chmod(path.c_str(), mode) == 0;
}

bool CreateDirectoryNow(const FilesystemRequest* request) {
    std::string path = Convert(request->path);
    const bool full = request->keepFullPermissions;
    if (!request->recursive) return MakeOne(path, full);
    // Makes each ancestor in turn: "/a/b/c" gives "/", "/a/", "/a/b/" and finally the whole path
    // after the loop. Ancestors that are newly made get the same permissions as the last folder. A
    // failure leaves the ones already made in place.
    for (std::size_t sep = path.find('/'); sep != std::string::npos; sep = path.find('/', sep + 1)) {
        if (!MakeOne(path.substr(0, sep + 1), full)) {
            SetLastError(kErrorFailed);
            return false;
        }
    }
    if (!MakeOne(path, full)) {
        SetLastError(kErrorFailed);
        return false;
    }
    return true;
}

bool PosixCreateDirectory(Filesystem*, FilesystemRequest* request) {
    if (!request->path) {
        SetLastError(kErrorFailed);
        return false;
    }
    return CreateDirectoryNow(request);
}

bool PosixRemoveDirectory(Filesystem*, FilesystemRequest* request) {
    if (!request->path) {
        SetLastError(kErrorFailed);
        return false;
    }
    return rmdir(Convert(request->path).c_str()) == 0;
}

bool PosixDeleteFile(Filesystem*, FilesystemRequest* request) {
    return request->path && unlink(Convert(request->path).c_str()) != -1;
}

// A plain move never replaces its target (the kernel checks, so no race);
// with overwrite set the rename replaces it in one step.
bool PosixMove(Filesystem*, FilesystemRequest* request) {
    if (!request->path || !request->secondPath) {
        SetLastError(kErrorFailed);
        return false;
    }
    std::string from = Convert(request->path);
    std::string to = Convert(request->secondPath);
    bool replace = request->overwrite != 0;
    int result = replace ? rename(from.c_str(), to.c_str())
                         : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // EINVAL is what renameat2 returns when the file system does not support the no-replace flag,
    // so the target is looked up separately here. lstat sees a link itself, so even one with a
    // missing target counts as taken.
    if (result != 0 && !replace && errno == EINVAL) {
        struct stat st;
        if (lstat(to.c_str(), &st) == 0) {
            SetLastError(kErrorFailed);
            return false;
        }
        result = rename(from.c_str(), to.c_str());
    }
    if (result == 0) return true;
    // errno still belongs to the last rename tried, the fallback included.
    if (errno == EXDEV) {
        // Across volumes: copy, then remove the source.
        if (!CopyFile(from.c_str(), to.c_str(), replace)) return false;
        // The copy is whole: a source left behind loses nothing.
        (void)DeleteFile(from.c_str());
        return true;
    }
    SetLastError(kErrorFailed);
    return false;
}

// Copies with explicit offsets, so the positions of both handles do not matter. 25 MiB goes as
// chunks of 10, 10 and 5 MiB; the last one is cut to what remains so that it does not read past
// the given size.
bool CopyChunks(FileHandle source, FileHandle target, std::uint64_t size) {
    std::size_t bufferSize = static_cast<std::size_t>(size < kCopyChunk ? size : kCopyChunk);
    if (bufferSize == 0) return true;
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(bufferSize));
    if (!buffer) {
        SetLastError(kErrorFailed);
        return false;
    }
    bool ok = true;
    for (std::uint64_t at = 0; ok && at < size; at += bufferSize) {
        auto chunk = static_cast<std::uint32_t>(size - at < bufferSize ? size - at : bufferSize);
        ok = ReadFileAt(source, buffer, static_cast<std::int64_t>(at), chunk) &&
             WriteFileAt(target, buffer, static_cast<std::int64_t>(at), chunk);
    }
    std::free(buffer);
    return ok;
}

bool PosixCopy(Filesystem*, FilesystemRequest* request) {
    std::string from = Convert(request->path);
    std::string to = Convert(request->secondPath);
    FileHandle source = nullptr;
    // The null test comes after the conversion, which has already turned a null path into an empty
    // string.
    if (!request->path || !OpenFile(from.c_str(), kModeRead | kModeShareRead | kModeMustExist, &source)) {
        SetLastError(kErrorNotAFile);
        return false;
    }
    FileHandle target = nullptr;
    // Without overwrite the target must be new: the open refuses an existing one.
    Mode targetMode = kModeWrite | kModeCreateOrTruncate | (request->overwrite ? 0 : kModeCreateNew);
    if (!request->secondPath || !OpenFile(to.c_str(), targetMode, &target)) {
        CloseUnwritten(source);
        SetLastError(kErrorOpen);
        return false;
    }
    bool ok = CopyChunks(source, target, GetFileInfo(source)->size);
    CloseUnwritten(source);
    // A copy whose close failed is not known to be on disk whole.
    ok = CloseFile(target) && ok;
    if (!ok) {
        // Saved because the delete may replace the thread's error, and the caller needs the reason
        // the copy failed.
        std::int32_t error = GetLastError();
        (void)DeleteFile(to.c_str());  // the half copy goes if it can
        SetLastError(error);
    }
    return ok;
}

// ---- directory walk -------------------------------------------------------

// 1 file, 2 directory, 0 skip, -1 failure (errno set).
int EntryKind(const std::string& dir, const struct dirent* entry, bool noFollow) {
    switch (entry->d_type) {
        case DT_DIR: return kPathDirectory;
        case DT_REG: return kPathFile;
        // Some file systems do not report the type in the directory entry, so it has to be asked
        // for with stat.
        case DT_UNKNOWN: {
            struct stat st;
            if (stat((dir + "/" + entry->d_name).c_str(), &st) != 0) return -1;
            return S_ISDIR(st.st_mode) ? kPathDirectory : S_ISREG(st.st_mode) ? kPathFile : 0;
        }
        case DT_LNK: {
            // With links not followed, a link is listed as a file even if it points to a
            // directory, which keeps a recursive caller from descending through it.
            if (noFollow) return kPathFile;
            char resolved[PATH_MAX];
            // A link that cannot be resolved, such as one with a missing target, is skipped and
            // does not end the walk.
            if (!realpath((dir + "/" + entry->d_name).c_str(), resolved)) return 0;
            return GetPathType(resolved);
        }
        default: return 0;
    }
}

// Lists a single level and calls back once for each file or folder; going deeper is up to the
// callback. A callback that returns false ends the walk, which then returns false without setting
// an error.
bool PosixWalk(Filesystem*, FilesystemRequest* request) {
    std::string dir = Convert(request->path);
    DIR* stream = request->path ? opendir(dir.c_str()) : nullptr;
    if (!stream) {
        int err = request->path ? errno : EINVAL;
        SetErrorKeepErrno(kErrorSystemBase + err, err);
        Record(kErrorSystemBase + err, kOriginPosix, "Posix ProcessDirFast (%d) - %s", err, dir.c_str());
        return false;
    }
    // For this slot the low byte of mode is not an open mode: any non-zero value means links are
    // not followed.
    bool noFollow = (request->mode & 0xFF) != 0;
    while (const struct dirent* entry = readdir(stream)) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        int kind = EntryKind(dir, entry, noFollow);
        if (kind < 0) {
            // errno and the full name are taken before closedir, which may change errno and frees
            // the entry the name comes from.
            int err = errno;
            std::string full = dir + "/" + entry->d_name;
            closedir(stream);
            SetErrorKeepErrno(kErrorSystemBase + err, err);
            Record(kErrorSystemBase + err, kOriginPosix, "Posix ProcessDirFast (%d) - %s", err, full.c_str());
            return false;
        }
        if (kind == 0) continue;
        // The record borrows its strings: the entry name lives in the directory stream and the
        // folder name in this call, so a callback that keeps either must copy it.
        DirEntry record = {dir.c_str(), entry->d_name, request->userData,
                           static_cast<std::uint8_t>(kind == kPathDirectory)};
        if (!request->callback || !request->callback(&record)) {
            closedir(stream);
            return false;
        }
    }
    closedir(stream);
    return true;
}

// ---- small slots --------------------------------------------------------------

bool ReturnFalse(Filesystem*, FilesystemRequest*) { return false; }
bool ReturnTrue(Filesystem*, FilesystemRequest*) { return true; }

// Unlike ReturnFalse, which leaves the thread's error as it was, this tells the caller why nothing
// happened.
bool NotSupported(Filesystem*, FilesystemRequest*) {
    SetLastError(kErrorNotSupported);
    return false;
}

Filesystem MakePosix(const Filesystem* self) {
    // The slots start out null, so a slot added to the table needs an assignment below before
    // anyone calls it.
    Filesystem layer = {self, nullptr, {}, 0};
    FilesystemOp* s = layer.slots;
    s[kSlotQueryVolumeOption] = &ReturnFalse;
    s[kSlotSetWorkingDirectory] = &PosixSetCwd;
    s[kSlotClose] = &PosixClose;
    s[kSlotReserved] = &NotSupported;
    s[kSlotGetWorkingDirectory] = &PosixGetCwd;
    s[kSlotWalkDirectory] = &PosixWalk;
    s[kSlotPathType] = &PosixPathTypeSlot;
    s[kSlotFlush] = &PosixFlush;
    s[kSlotGetInfo] = &PosixGetInfo;
    s[kSlotFreeSpace] = &PosixFreeSpace;
    s[kSlotTell] = &PosixTell;
    s[kSlotRootLength] = &PosixRootLength;
    s[kSlotIsAbsolute] = &PosixIsAbsolute;
    s[kSlotIsInUse] = &PosixIsInUse;
    s[kSlotMakeAbsolute] = &PosixMakeAbsolute;
    s[kSlotCreateDirectory] = &PosixCreateDirectory;
    s[kSlotMove] = &PosixMove;
    s[kSlotCopy] = &PosixCopy;
    s[kSlotOpen] = &PosixOpen;
    // Both read slots share one function, as do both write slots further down; the function tells
    // them apart by request->operation.
    s[kSlotRead] = &PosixRead;
    s[kSlotReadAt] = &PosixRead;
    s[kSlotRemoveDirectory] = &PosixRemoveDirectory;
    s[kSlotSetNoCache] = &PosixSetNoCache;
    s[kSlotSetSize] = &PosixSetSize;
    s[kSlotSetInfo] = &PosixSetInfo;
    s[kSlotSeek] = &PosixSeek;
    s[kSlotSetFileOption] = &ReturnFalse;
    s[kSlotMarkRange] = &ReturnFalse;
    s[kSlotDeleteFile] = &PosixDeleteFile;
    s[kSlotWrite] = &PosixWrite;
    s[kSlotWriteAt] = &PosixWrite;
    s[kSlotShutdown] = &ReturnTrue;
    return layer;
}

}  // namespace

const Filesystem* PosixTemplate() {
    // Passing the address of the object being initialised is fine here because MakePosix only
    // stores it. The static is built once, on first use, and stays valid until the program ends.
    static const Filesystem layer = MakePosix(&layer);
    return &layer;
}

bool GetLockOnOpen() { return t_lockOnOpen; }
void SetLockOnOpen(bool on) { t_lockOnOpen = on; }

// stat follows links, so a link is reported as what it points to, and one with a missing target as
// missing.
int PosixPathType(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return kPathMissing;
    return S_ISDIR(st.st_mode) ? kPathDirectory : kPathFile;
}

// Only truncate, append and exclusive are taken over from the caller's flags; creation,
// close-on-exec and the refusal to follow a link at the name are always added. Without O_RDWR the
// access is write-only, even if the caller passed O_RDONLY. The caller owns the descriptor;
// failure is -1 with errno set.
int OpenForWriting(const char* path, int flags, std::uint32_t permissions) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    const int access = (flags & O_RDWR) ? O_RDWR : O_WRONLY;
    const int extra = flags & (O_TRUNC | O_APPEND | O_EXCL);
    // The mask 0777 drops set-id and sticky bits: 04755 becomes 0755, before the creation mask
    // takes its share.
    return open(path, access | extra | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(permissions & 0777));
}

// Replaces the content in place, so a failure can leave the file empty or partly written. With
// size 0 the loop is skipped, data is never read and the result is an empty file.
bool WriteWholeFile(const char* path, const void* data, std::size_t size, std::uint32_t permissions) {
    const int fd = OpenForWriting(path, O_TRUNC, permissions);
    if (fd < 0) return false;
    const char* at = static_cast<const char*>(data);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t put = write(fd, at, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        at += put;
        left -= static_cast<std::size_t>(put);
    }
    // close comes first in the condition so that it runs even after a short write; its own failure
    // counts as a failed write.
    return close(fd) == 0 && left == 0;
}

}  // namespace File
}  // namespace Tarnwell
