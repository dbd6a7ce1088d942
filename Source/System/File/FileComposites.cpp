// Operations built on the basic file calls: recursive delete, emptiness test,
// file creation with preallocation.
#include <string>

#include <sys/stat.h>

#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/FilePosix.h"
#include "Tarnwell/Sys/File/Filesystem.h"

namespace Tarnwell {
namespace File {
namespace {

// Reaches DeleteEntry as the walk's user data and is shared by the nested walks. Once set to
// false, ok stays false, so a failure deep in the tree still shows at the end.
struct DeleteWalk {
    bool force;
    bool ok;
};

// Declared ahead because DeleteContentsOf and DeleteEntry call each other, one level deeper for
// each subdirectory.
bool DeleteEntry(DirEntry* entry);

// Walks `directory` (ending in '/') without following links.
bool DeleteContentsOf(const std::string& directory, DeleteWalk* walk) {
    return ProcessDir(directory.c_str(), walk, &DeleteEntry, true);
}

bool IsSymbolicLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Returns true even after a failure, so that the walk goes on and deletes what it can. Failures
// are kept in walk->ok.
bool DeleteEntry(DirEntry* entry) {
    auto* walk = static_cast<DeleteWalk*>(entry->userData);
    std::string path = std::string(entry->directory) + entry->name;
    if (entry->isDirectory) {
        path += '/';
        // The contents have to go before the directory itself is removed.
        if (!DeleteContentsOf(path, walk)) walk->ok = false;
        if (!RemoveDirectory(path.c_str())) walk->ok = false;
        return true;
    }
    // A link is removed itself; clearing read-only must not reach its target.
    // A file still read-only shows as the delete's failure just below.
    if (walk->force && !IsSymbolicLink(path)) (void)SetAttributes(path.c_str(), kAttributeFile);
    if (!DeleteFile(path.c_str())) walk->ok = false;
    return true;
}

bool StopAtFirst(DirEntry*) { return false; }

}  // namespace

bool DeleteDirectoryContents(const char* path, bool force) {
    // Also turns away a null path, which must not reach the std::string below.
    if (!IsDirectory(path)) return false;
    std::string directory = path;
    if (directory.back() != '/' && directory.back() != '\\') directory += '/';
    DeleteWalk walk = {force, true};
    bool walked = DeleteContentsOf(directory, &walk);
    return walked && walk.ok;
}

// Relies on ProcessDir giving false when a callback stops the walk, so a first entry means "not
// empty". A null path gives false too.
bool IsDirectoryEmpty(const char* path) { return ProcessDir(path, nullptr, &StopAtFirst, true); }

bool DeleteDirectoryTree(const char* path, bool force) {
    return DeleteDirectoryContents(path, force) && RemoveDirectory(path);
}

bool CreateFile(const char* path, Mode mode, PreallocateParams* params) {
    if (mode & (kModePreallocateFast | kModePreallocateSlow)) return Preallocate(path, mode, params);
    FileHandle handle = nullptr;
    bool ok = OpenFile(path, mode, &handle);
    // The file counts as created only if the close succeeds as well.
    ok = ok && CloseFile(handle);
    if (params) params->result = ok ? kPreallocateCreated : kPreallocateFailed;
    return ok;
}

bool Preallocate(const char* path, Mode mode, PreallocateParams* params) {
    if (!path) return false;
    if ((mode & kModePreallocateFast) && PreallocateFastByPath(path, mode, params)) return true;
    // With both mode bits set, a failed fast attempt goes on to the slow one. With the fast bit
    // alone it ends here.
    if (!(mode & kModePreallocateSlow)) return false;
    Filesystem* local = GetLayerBelowStreaming();
    FileHandle handle = nullptr;
    FilesystemRequest request;
    request.operation = kSlotOpen;
    request.path = path;
    request.mode = mode;
    request.handle = &handle;
    if (!DispatchTo(local, &request) || !handle) return false;
    bool ok = PreallocateSlow(handle, params);
    // CloseFile stands first so that it runs even when preallocation failed. With the operands
    // swapped, && would skip it and leave the handle open.
    ok = CloseFile(handle) && ok;
    return ok;
}

bool PreallocateHandle(FileHandle handle, PreallocateParams* params) {
    if (!handle) return false;
    // The choice follows the mode kept in the handle, in the same order as in Preallocate. The
    // handle stays open for the caller.
    if ((handle->mode & kModePreallocateFast) && PreallocateFast(handle, params)) return true;
    if (handle->mode & kModePreallocateSlow) return PreallocateSlow(handle, params);
    return false;
}

}  // namespace File
}  // namespace Tarnwell
