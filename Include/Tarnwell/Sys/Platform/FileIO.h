// Linux forms of the file services the core library expects of the platform:
// full sync, no-cache hints, preallocation and free space.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell {
namespace Platform {

// Writes every byte, going on after interruptions; false at the first
// failure. Async-signal-safe, so crash and assertion paths may use it.
bool WriteAll(int fd, const void* data, std::size_t length);
// Writes the file's data and metadata to the device (fsync).
bool FullSync(int fd);
// Starts writing a range's cached pages to the device and returns without
// waiting for them, so a later FullSync has only the rest to wait for.
bool StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length);
// Drops the file's cached pages (on) or returns to normal caching (off).
bool SetNoCache(int fd, bool on);
// Reserves blocks for the first `size` bytes; sets errno on failure.
bool PreallocateBlocks(int fd, std::uint64_t size);
// Bytes available to an unprivileged user on the volume holding `path`.
bool GetFreeBytes(const char* path, std::uint64_t* bytes);
// True when a debugger or tracer is attached to this process.
bool IsDebuggerAttached();
// Stops in an attached debugger; does nothing when none is attached.
void BreakIntoDebugger();

}  // namespace Platform
}  // namespace Tarnwell
