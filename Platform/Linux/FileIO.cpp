/*
 * Thin wrappers over Linux calls for writing, syncing, preallocating and measuring free space,
 * plus a check for an attached tracer. They answer with true or false, and the file calls work on
 * a descriptor that the caller opened and still owns.
 */
#include "Tarnwell/Sys/Platform/FileIO.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Tarnwell {
namespace Platform {

bool WriteAll(int fd, const void* data, std::size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t put = write(fd, bytes, length);
        // A signal before any byte was written is no error, so the same write is tried again.
        if (put < 0 && errno == EINTR) continue;
        // Zero counts as failure too, or the loop could spin without progress. After a short write
        // of 4 out of 10 bytes, the next round writes the remaining 6.
        if (put <= 0) return false;
        bytes += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

bool FullSync(int fd) { return fsync(fd) == 0; }

// This starts the write without waiting for it and makes nothing durable; FullSync does that.
bool StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) {
    return sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) == 0;
}

bool SetNoCache(int fd, bool on) { return posix_fadvise(fd, 0, 0, on ? POSIX_FADV_DONTNEED : POSIX_FADV_NORMAL) == 0; }

bool PreallocateBlocks(int fd, std::uint64_t size) {
    // fallocate refuses a length of zero, so nothing to reserve is answered as success here.
    if (size == 0) return true;
    return fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0;
}

// f_bavail leaves out blocks reserved for the superuser, and it is counted in units of f_frsize.
bool GetFreeBytes(const char* path, std::uint64_t* bytes) {
    struct statvfs info;
    if (!path || statvfs(path, &info) != 0) return false;
    *bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return true;
}

bool IsDebuggerAttached() {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            tracer = std::strtol(line + 10, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return tracer != 0;
}

void BreakIntoDebugger() {
    // Without a tracer, SIGTRAP would by default end the process.
    if (IsDebuggerAttached()) std::raise(SIGTRAP);
}

}  // namespace Platform
}  // namespace Tarnwell
