/*
 * Turns a file handle or a path into an entry id and asks storage about that id. Handles are
 * answered from the entry's partial file, paths from the mere existence of an entry.
 */
#include "Source/Packages/Streaming/Storage/RangeAvailability.h"

#include "Source/Packages/Streaming/Storage/StorageEntry.h"
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/File/Inode.h"

namespace Tarnwell::Streaming {
namespace {

std::uint32_t PathId(const char* path) { return path ? Inode::GetInode(String::ToCoreString(path)) : 0; }

// -1 no entry, 0 missing or no partial file, 1 present.
int EntryHas(std::uint32_t id, std::int64_t offset, std::int64_t length) {
    Storage::StorageEntryRef ref;
    // Existing entries only: a query must not create one.
    Storage::StorageEntry* entry = Storage::StorageEntryRef::Attach(&ref, id, true);
    if (!entry) return -1;
    return entry->HasRange(offset, length) ? 1 : 0;
}

}  // namespace

bool IsRangeAvailable(File::FileHandle handle, std::int64_t offset, std::int64_t length) {
    if (!IsStreamingInitialized() || !handle || length == 0) return true;
    const StreamedFile* file = StreamedFileOf(handle);
    // Only 0 answers false; -1 counts as present. A handle without a streamed file passes id 0,
    // for which Attach finds no entry.
    return EntryHas(file ? file->ref.id : 0, offset, length) != 0;
}

bool IsStreamedPath(const char* path) {
    return IsStreamingInitialized() && path && Storage::HasStorageEntry(PathId(path));
}

}  // namespace Tarnwell::Streaming
