// Removing a file by name: from the archive whose tables hold it, or from
// disk when the search finds it there.
#include <mutex>
#include <string>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/File/File.h"

using namespace System_Kivra;

namespace {

constexpr uint32_t kFlagDiskName = 0x2;
constexpr uint32_t kFlagNoArchives = 0x8;
// The archive's open flag that lets a name go from the tables in memory
// even when the archive cannot be prepared for writing back.
constexpr uint32_t kOpenDeleteInMemory = 0x10000;
constexpr size_t kNameCapacity = 1023;
constexpr size_t kPathCapacity = 2048;

enum Located : int { kNotFound = 0, kInTables = 1, kInFolder = 2, kOnDisk = 3, kDeleteMarker = 4 };

int Fail(uint32_t code) {
    KFileSetLastError(code);
    return 0;
}

// The name as the tables hash it.
std::string TableName(const KvrArchive* found, const char* name) {
    std::string n = found->prefix + name;
    for (char& c : n)
        if (c == '/') c = '\\';
    if (n.size() > kNameCapacity) n.resize(kNameCapacity);
    return n;
}

int DeleteFromTables(KvrArchive* found, const char* name) {
    KvrArchive* tables = found->baseArchive ? GetArchivePtr(found->baseArchive, false) : found;
    if (!tables) return Fail(KFILE_ERROR_FILE_IO_ERROR);
    std::lock_guard<std::recursive_mutex> space(tables->spaceMutex);  // before the archive, as writers take them
    std::lock_guard<std::recursive_mutex> lock(tables->mutex);
    if (!BeginArchiveUpdate(tables) && !(tables->openFlags & kOpenDeleteInMemory))
        return Fail(KFILE_ERROR_FILE_IO_ERROR);
    if (!DeleteArchiveEntry(tables, TableName(found, name).c_str())) return Fail(KFILE_ERROR_FILE_IO_ERROR);
    return 1;
}

}  // namespace

int KFileDeleteFile(HKArchive handle, const char* name, uint32_t flags) {
    // A search by the last path component could hit an unrelated file, and
    // without an archive only a disk search is meant.
    if ((flags & kFlagDiskName) || (!handle && !(flags & kFlagNoArchives)) || !name || !*name)
        return Fail(KFILE_ERROR_INVALID_PARAMETER);
    KvrArchive* found = nullptr;
    char diskPath[kPathCapacity] = {};
    const int code = GetFileBlockEntry(handle, name, nullptr, flags, nullptr, &found, nullptr, diskPath, -1);
    int result = 0;
    if (code == kNotFound || code == kDeleteMarker) result = Fail(KFILE_ERROR_FILE_NOT_FOUND);
    else if (code == kInTables && found) result = DeleteFromTables(found, name);
    else if ((code == kInFolder || code == kOnDisk) && Tarnwell::File::DeleteFile(diskPath)) result = 2;
    else result = Fail(KFILE_ERROR_FILE_IO_ERROR);
    if (found) ReleaseArchivePtr(found);
    return result;
}
