// Preallocation of files before they are filled: the fast path reserves
// blocks (root only), the slow path writes zeros through the stack.
#include <cerrno>
#include <cstdlib>

#include <unistd.h>

#include "Source/System/File/FileErrors.h"
#include "Tarnwell/Sys/File/FilePosix.h"
#include "Tarnwell/Sys/Platform/FileIO.h"

namespace Tarnwell {
namespace File {

using Detail::kOriginPosix;
using Detail::Record;
using Detail::SetErrorKeepErrno;

namespace {

// PreallocateSlow clamps its write size to 1,000,000 to 100,000,000 bytes, so a step of 0 still
// makes progress and a huge one cannot claim a huge buffer.
constexpr std::uint32_t kMinChunk = 1000000;
constexpr std::uint32_t kMaxChunk = 100000000;

bool FastFailure(const char* step, FileHandle handle) {
    // errno is copied before the calls below, which could change it.
    int err = errno;
    SetErrorKeepErrno(kErrorSystemBase + err, err);
    Record(kErrorSystemBase + err, kOriginPosix, "PreallocateFast/Posix - %s - %s", step, handle->name);
    return false;
}

bool SlowFailure(const char* what, FileHandle handle) {
    SetLastError(kErrorNotSupported);
    Record(kErrorNotSupported, kOriginPosix, "PreallocateSlow - %s - %s", what, handle->name);
    return false;
}

}  // namespace

bool PreallocateFast(FileHandle handle, PreallocateParams* params) {
    // Without root this returns false before touching the file and records no error, which leaves
    // the caller free to go on to PreallocateSlow.
    if (!handle || !params || geteuid() != 0) return false;
    if (!Platform::PreallocateBlocks(handle->descriptor, params->size)) return FastFailure("preallocate", handle);
    if (ftruncate(handle->descriptor, static_cast<off_t>(params->size)) != 0) return FastFailure("truncate", handle);
    // The size has just changed, so the info stored in the handle no longer holds.
    handle->infoValid = 0;
    params->result = kPreallocateFast;
    return true;
}

bool PreallocateFastByPath(const char* path, Mode mode, PreallocateParams* params) {
    if (!path || !params || geteuid() != 0) return false;
    FileHandle handle = nullptr;
    if (!OpenFile(path, mode, &handle)) {
        SetLastError(kErrorOpen);
        Record(kErrorOpen, kOriginPosix, "PreallocateFast/Posix - open - %s", path);
        return false;
    }
    bool ok = PreallocateFast(handle, params);
    // CloseFile stands first so that && cannot skip it after a failed preallocation; a failed
    // close also makes the result false.
    ok = CloseFile(handle) && ok;
    return ok;
}

bool PreallocateSlow(FileHandle handle, PreallocateParams* params) {
    if (!handle) return false;
    std::uint32_t chunk = params ? params->step : kMinChunk;
    if (chunk < kMinChunk) chunk = kMinChunk;
    if (chunk > kMaxChunk) chunk = kMaxChunk;
    // Null params mean size 0, so the loop below, which reads params, is never entered.
    std::uint64_t size = params ? params->size : 0;
    auto* zeros = static_cast<std::uint8_t*>(std::calloc(1, chunk));
    if (!zeros) return SlowFailure("memory", handle);
    std::uint64_t length = GetFileInfo(handle)->size;
    if (length == ~std::uint64_t{0}) length = 0;
    bool ok = true;
    if (length > size) {
        ok = SetFileSize(handle, static_cast<std::int64_t>(size));
        length = size;
    }
    while (ok && length < size) {
        // With 600,000 bytes present, a size of 2,500,000 and a chunk of 1,000,000, the pieces are
        // 1,000,000 and then 900,000.
        auto piece = static_cast<std::uint32_t>(size - length < chunk ? size - length : chunk);
        if (!WriteFileAt(handle, zeros, static_cast<std::int64_t>(length), piece)) {
            ok = SlowFailure("filewrite", handle);
            break;
        }
        length += piece;
        // A false return ends the loop through ok; the zeros written so far stay in the file, and
        // the cancelled result is not overwritten below.
        if (params->progress && !params->progress(length, params->userData)) {
            params->result = kPreallocateCancelled;
            ok = SlowFailure("canceled", handle);
        }
    }
    std::free(zeros);
    if (ok && params) params->result = kPreallocateWritten;
    return ok;
}

}  // namespace File
}  // namespace Tarnwell
