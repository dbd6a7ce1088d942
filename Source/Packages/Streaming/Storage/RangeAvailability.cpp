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
    Storage::StorageEntry* entry = Storage::StorageEntryRef::Attach(&ref, id, true);
    if (!entry) return -1;
    return entry->HasRange(offset, length) ? 1 : 0;
}

}  // namespace

bool IsRangeAvailable(File::FileHandle handle, std::int64_t offset, std::int64_t length) {
    if (!IsStreamingInitialized() || !handle || length == 0) return true;
    const StreamedFile* file = StreamedFileOf(handle);
    return EntryHas(file ? file->ref.id : 0, offset, length) != 0;
}

int IsArchiveRangeAvailable(const char* path, std::int64_t offset, std::int64_t length) {
    if (!path) return -1;
    if (!IsStreamingInitialized() || length == 0) return 1;
    return EntryHas(PathId(path), offset, length) != 0 ? 1 : 0;
}

std::int64_t GetArchiveLocalSpan(const char* path, std::int64_t offset, std::int64_t length) {
    Storage::StorageEntryRef ref;
    Storage::StorageEntry* entry = Storage::StorageEntryRef::Attach(&ref, PathId(path), true);
    if (!entry) return length;
    std::lock_guard<std::recursive_mutex> storage(Storage::StorageMutex());
    return entry->backing ? entry->backing->Span(offset, length) : 0;
}

bool MarkArchiveRangeMissing(const char* path, std::int64_t offset, std::int64_t length) {
    Storage::StorageEntryRef ref;
    Storage::StorageEntry* entry = Storage::StorageEntryRef::Attach(&ref, PathId(path), false);
    if (!entry) return false;
    std::lock_guard<std::recursive_mutex> storage(Storage::StorageMutex());
    return entry->backing && entry->backing->MarkMissing(offset, length);
}

bool IsStreamedPath(const char* path) {
    return IsStreamingInitialized() && path && Storage::HasStorageEntry(PathId(path));
}

}  // namespace Tarnwell::Streaming
