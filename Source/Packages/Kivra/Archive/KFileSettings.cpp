// The library settings: base path, archive log file and the switches the
// readers consult. Every setter runs under the library mutex.
#include <cstring>
#include <mutex>

#include "Source/Packages/Kivra/Archive/ArchiveState.h"
#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Tarnwell/Sys/String/Path.h"

namespace {

using System_Kivra::kArchivePathCapacity;

class LibraryLock {
public:
    LibraryLock() : m_hold(*System_Kivra::GetArchiveLock()) {}

private:
    std::lock_guard<std::recursive_mutex> m_hold;
};

// Callers hold the library lock.
System_Kivra::ArchiveOptions& Options() { return *System_Kivra::GetMutableArchiveOptions(); }

// The first separator in the path decides, so that an appended one matches the caller's style:
// "data\maps" gives a backslash, while plain "data" gives '/'.
char SeparatorOf(const char* path) {
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') return *p;
    return '/';
}

}  // namespace

bool KFileSetBasePath(const char* path) {
    LibraryLock lock;
    char* base = Options().basePath;
    // A null or empty path goes back to the default, the bundle directory.
    if (!path || !*path) {
        if (!Tarnwell::Process::GetBundleDirectory(base, kArchivePathCapacity)) base[0] = '\0';
        return true;
    }
    const size_t length = std::strlen(path);
    // Leaves room for an added separator and the terminator: the longest path accepted has 258
    // characters, and 258 + 1 + 1 fills the 260 bytes. A refused path leaves the old one in place.
    if (length + 1 >= kArchivePathCapacity) {
        System_Kivra::ReportError("KFileSetBasePath", KFILE_ERROR_BAD_PATHNAME);
        return false;
    }
    std::memcpy(base, path, length + 1);
    if (path[length - 1] != '/' && path[length - 1] != '\\') {
        base[length] = SeparatorOf(path);
        base[length + 1] = '\0';
    }
    return true;
}

bool KFileGetBasePath(char* buffer, uint32_t size) {
    if (!buffer || size == 0) return false;
    LibraryLock lock;
    std::strncpy(buffer, Options().basePath, size - 1);
    // strncpy writes no terminator when the path fills its count. A path that is too long is cut,
    // and the result is still true.
    buffer[size - 1] = '\0';
    return true;
}

bool KFileSetNoRepair(bool off) {
    // Takes the library lock itself, so none is held here.
    System_Kivra::SetStandaloneRepairMode(off);
    return true;
}
