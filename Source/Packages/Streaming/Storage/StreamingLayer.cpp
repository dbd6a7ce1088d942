/*
 * Answers file calls for paths the manifest knows and forwards the rest to the layers below. An
 * open looks the path up, builds a handle with no descriptor and ties it to a storage entry;
 * positioned reads then go through that entry to FetchData. Opens of the same path id share one
 * counted handle, kept in a table under its own mutex. While the layer opens a storage file, a
 * per-thread counter makes it step aside. Shutdown stops streaming, frees the open handles and
 * then forwards.
 */
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Partial/PartialFile.h"
#include "Source/Packages/Streaming/Partial/SplitPartialFile.h"
#include "Source/Packages/Streaming/Storage/FetchData.h"
#include "Source/Packages/Streaming/Storage/StorageSources.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/Inode.h"

namespace Tarnwell::Streaming {
namespace {

using File::FileHandle;
using File::Filesystem;
using File::FilesystemRequest;

constexpr std::int32_t kCategoryStorage = 20;
constexpr std::size_t kNameLimit = 1023;

// Set while the layer opens a storage file on the layers below, which then
// must not see the streamed path as streamed.
thread_local int t_passThrough = 0;

std::atomic<bool> g_writeThrough{false};
thread_local bool t_writeMarkOnly = false;

struct OpenFileTable {
    std::recursive_mutex mutex;
    std::map<std::uint32_t, FileHandle> open;
};

// Kept apart from the table because ReleaseOpenFiles deletes the table while holding this mutex,
// and a later open builds a new one.
std::recursive_mutex& TableMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

OpenFileTable*& TableSlot() {
    static OpenFileTable* table = nullptr;
    return table;
}

OpenFileTable& Table() {
    OpenFileTable*& table = TableSlot();
    if (!table) table = new OpenFileTable;
    return *table;
}

// Prefixes are compared with lowered paths, so they must be in lower case with forward slashes and
// no trailing slash: "saves/" would not match "saves/a", since the character after the prefix is
// 'a'.
struct Protection {
    std::mutex mutex;
    std::vector<std::string> prefixes;
};

Protection& Protected() {
    static auto* protection = new Protection;
    return *protection;
}

std::string Lowered(std::string text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

FileHandle HandleOf(FilesystemRequest* request) { return request->handle ? *request->handle : nullptr; }

StreamedFile* WithEntry(FilesystemRequest* request) {
    StreamedFile* file = StreamedFileOf(HandleOf(request));
    return file && file->ref.entry ? file : nullptr;
}

// A size of 0 is reported as a directory, as in StreamingPathType. The name is borrowed from the
// caller, not copied.
File::FileInfo StreamedInfo(const char* path, std::int64_t size) {
    File::FileInfo info;
    info.name = path;
    info.size = std::uint64_t(size);
    info.localSize = 0;
    info.attributes = File::kAttributeFile;
    info.type = size > 0 ? File::kPathFile : File::kPathDirectory;
    info.isRegular = 1;
    return info;
}

// ---- handles ------------------------------------------------------------

FileHandle MakeHandle(const char* path, std::uint32_t id, std::int64_t size) {
    const std::size_t nameBytes = std::strlen(path) + 1;
    std::size_t at = offsetof(File::FileHandleRecord, nameText) + nameBytes;
    // Rounds the end of the path text up to where a StreamedFile may start in the same block: with
    // an alignment of 8, 45 becomes (45 + 7) / 8 * 8 = 48.
    at = (at + alignof(StreamedFile) - 1) / alignof(StreamedFile) * alignof(StreamedFile);
    void* block = std::calloc(1, at + sizeof(StreamedFile));
    if (!block) return nullptr;
    auto* handle = static_cast<FileHandle>(block);
    std::memcpy(handle->nameText, path, nameBytes);
    handle->name = handle->nameText;
    // Nothing below may act on a descriptor this handle does not own.
    handle->descriptor = -1;
    handle->infoValid = 1;
    handle->info = StreamedInfo(handle->name, size);
    handle->info.type = 0;
    auto* file = new (static_cast<char*>(block) + at) StreamedFile;
    file->head.inode = std::int32_t(id);
    file->head.info = handle->info;
    file->handle = handle;
    handle->layerLink = file;
    return handle;
}

// The StreamedFile was built by placement new, so free alone would skip its destructor and with it
// the release of the storage entry reference it holds.
void FreeHandle(FileHandle handle) {
    StreamedFile* file = StreamedFileOf(handle);
    if (file) file->~StreamedFile();
    std::free(handle);
}

Storage::BackingStore* OpenStorageFile(const char* path, File::Mode mode, const Manifests::FileItem& item) {
    Storage::PartialFileSettings settings;
    ++t_passThrough;
    Storage::BackingStore* store = (mode & kModeSplitPartial)
                                       ? static_cast<Storage::BackingStore*>(
                                             Storage::OpenSplitPartialFile(path, item.size, item.fileversion, settings))
                                       : Storage::OpenPartialFileOnDisk(path, item.size, item.fileversion, settings);
    --t_passThrough;
    return store;
}

// Keeps a matching storage file, else opens a new one with fresh sources.
bool PrepareEntry(Storage::StorageEntry* entry, const char* path, File::Mode mode, const Manifests::FileItem& item,
                  std::uint32_t id) {
    if (entry->backing && entry->backing->Matches(path, item.size, item.fileversion)) return true;
    Storage::BackingStore* store = OpenStorageFile(path, mode, item);
    if (!store) return false;
    // The file is opened before the mutex is taken, so writers do not wait for that; the swap
    // itself needs the mutex because StreamingWriteAt uses the backing pointer under it.
    std::lock_guard<std::recursive_mutex> storage(Storage::StorageMutex());
    entry->path = path;
    entry->dataSize = item.size;
    entry->backing.reset(store);
    entry->cache = std::make_unique<Storage::CacheSource>();
    entry->remote = std::make_unique<Storage::HttpSource>(id, item.size);
    return true;
}

bool StreamingOpen(Filesystem* layer, FilesystemRequest* request) {
    std::uint32_t id = 0;
    const Manifests::FileItem* item = FindStreamedFile(request->path, &id);
    if (!item || !request->handle) return File::Forward(layer, request);
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    OpenFileTable& table = Table();
    // A second open returns the first handle and ignores the mode asked for this time.
    auto known = table.open.find(id);
    if (known != table.open.end()) {
        ++StreamedFileOf(known->second)->head.openCount;
        *request->handle = known->second;
        return true;
    }
    FileHandle handle = MakeHandle(request->path, id, item->size);
    if (!handle) return false;
    // This reference keeps the entry alive while it is prepared. On failure its destructor lets
    // the entry go; on success the handle's own reference is attached before this one ends, so the
    // entry is held without a gap.
    Storage::StorageEntryRef opening;
    Storage::StorageEntry* entry = Storage::StorageEntryRef::Attach(&opening, id, false);
    if (!entry || !PrepareEntry(entry, request->path, request->mode, *item, id)) {
        ErrorList::Add(0, "FileStack_Streaming::StreamingOpen - Unable to open the storage file", kCategoryStorage);
        FreeHandle(handle);
        return false;
    }
    StreamedFile* file = StreamedFileOf(handle);
    Storage::StorageEntryRef::Attach(&file->ref, id, true);
    file->head.entry = file->ref.entry;
    file->head.openCount = 1;
    table.open[id] = handle;
    *request->handle = handle;
    return true;
}

// ---- slots --------------------------------------------------------------

bool StreamingClose(Filesystem* layer, FilesystemRequest* request) {
    FileHandle handle = HandleOf(request);
    StreamedFile* file = StreamedFileOf(handle);
    if (!file || t_passThrough) return File::Forward(layer, request);
    if (!file->ref.entry) {
        FreeHandle(handle);
        return true;
    }
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    // Two opens make the count 2: the first close lowers it to 1 and leaves the handle in use, the
    // second removes and frees it.
    if (file->head.openCount > 1) {
        --file->head.openCount;
        return true;
    }
    // The table entry goes first, under the lock, so a later open cannot find the freed handle.
    if (TableSlot()) TableSlot()->open.erase(std::uint32_t(file->head.inode));
    FreeHandle(handle);
    return true;
}

bool CollectEntry(File::DirEntry* entry) {
    auto* names = static_cast<std::map<std::string, bool>*>(entry->userData);
    names->emplace(entry->name, entry->isDirectory != 0);
    return true;
}

// The layers below list into a map and the manifest's names are merged in, so a name found in both
// places reaches the caller once, in sorted order. With "a" on disk and "a" and "b" in the
// manifest, just "b" counts as added, and "a" keeps the kind the disk reported.
bool StreamingWalk(Filesystem* layer, FilesystemRequest* request) {
    if (t_passThrough || !request->path || !IsStreamingInitialized()) return File::Forward(layer, request);
    std::map<std::string, bool> names;
    FilesystemRequest below = *request;
    below.callback = &CollectEntry;
    below.userData = &names;
    const bool listed = File::Forward(layer, &below);
    Manifests::ManifestSet* set = Manifests::GetManifestSet();
    bool added = false;
    for (const std::string& name : set->ListDirectoryFiles(request->path)) added |= names.emplace(name, false).second;
    for (std::string name : set->ListDirectories(request->path)) {
        if (!name.empty() && name.back() == '/') name.pop_back();
        if (!name.empty()) added |= names.emplace(name, true).second;
    }
    // A folder the manifest adds nothing to walks as without streaming.
    if (!listed && !added) return false;
    for (const auto& item : names) {
        // The name lives for the length of one callback, so a callback that wants to keep it must
        // copy it; text past 1023 bytes is cut off.
        const std::string name = item.first.substr(0, kNameLimit);
        File::DirEntry entry = {request->path, name.c_str(), request->userData, std::uint8_t(item.second)};
        if (!request->callback || !request->callback(&entry)) return false;
    }
    return true;
}

bool StreamingPathType(Filesystem* layer, FilesystemRequest* request) {
    File::FileInfo* info = request->info ? request->info : &request->infoBuffer;
    if (!request->path) {
        request->info = info;
        info->type = File::kPathMissing;
        return true;
    }
    std::uint32_t id = 0;
    const Manifests::FileItem* item = FindStreamedFile(request->path, &id);
    if (!item) return File::Forward(layer, request);
    request->info = info;
    info->type = item->size != 0 ? File::kPathFile : File::kPathDirectory;
    return true;
}

bool StreamingFlush(Filesystem* layer, FilesystemRequest* request) {
    StreamedFile* file = StreamedFileOf(HandleOf(request));
    if (!file || t_passThrough) return File::Forward(layer, request);
    return true;
}

bool StreamingGetInfo(Filesystem* layer, FilesystemRequest* request) {
    if (t_passThrough) return File::Forward(layer, request);
    if (request->path) {
        std::uint32_t id = 0;
        const Manifests::FileItem* item = FindStreamedFile(request->path, &id);
        if (!item) return File::Forward(layer, request);
        // The disk gives the times; the sizes are the manifest's, never the
        // partial file's, whose length includes its availability data.
        FilesystemRequest below = *request;
        // The layers below fill a buffer of their own, so the manifest size in info stays
        // untouched; if they fail, as for a file not on disk, the call still succeeds with the
        // times StreamedInfo left.
        below.info = &below.infoBuffer;
        File::FileInfo* info = request->info ? request->info : &request->infoBuffer;
        *info = StreamedInfo(request->path, item->size);
        if (File::Forward(layer, &below) && below.info) {
            info->creationTime = below.info->creationTime;
            info->modificationTime = below.info->modificationTime;
        }
        info->name = nullptr;
        request->info = info;
        return true;
    }
    // Asked by handle, the layers below answer first and the manifest then replaces the size;
    // without a manifest item their size stands.
    if (!File::Forward(layer, request)) return false;
    StreamedFile* file = StreamedFileOf(HandleOf(request));
    if (file && request->info) {
        const Manifests::FileItem* item = Manifests::GetManifestSet()->FindFile(std::uint32_t(file->head.inode));
        if (item) request->info->size = std::uint64_t(item->size);
    }
    return true;
}

bool StreamingRead(Filesystem* layer, FilesystemRequest* request) {
    if (t_passThrough || !WithEntry(request)) return File::Forward(layer, request);
    // Sequential reads of a streamed file with an entry fail; its bytes come through
    // StreamingReadAt, where the request names the position.
    return false;
}

bool StreamingReadAt(Filesystem* layer, FilesystemRequest* request) {
    StreamedFile* file = t_passThrough ? nullptr : WithEntry(request);
    if (!file) return File::Forward(layer, request);
    if (request->count == 0) return true;
    std::uint32_t count = request->count;
    // FetchData gets the count by address and can change it, so callers must go by request->count,
    // not by the size they asked for; after a failure it is 0.
    if (!Storage::FetchData(file->ref.entry, request->position, &count, request->buffer)) {
        request->count = 0;
        return false;
    }
    request->count = count;
    return true;
}

bool StreamingDelete(Filesystem* layer, FilesystemRequest* request) {
    std::uint32_t id = 0;
    // Reports success but removes nothing: the manifest still lists the file, and its storage file
    // is left alone.
    if (FindStreamedFile(request->path, &id)) return true;
    return File::Forward(layer, request);
}

bool StreamingWrite(Filesystem* layer, FilesystemRequest* request) {
    if (t_passThrough || !StreamedFileOf(HandleOf(request))) return File::Forward(layer, request);
    return false;
}

bool StreamingWriteAt(Filesystem* layer, FilesystemRequest* request) {
    StreamedFile* file = t_passThrough ? nullptr : StreamedFileOf(HandleOf(request));
    if (!file) return File::Forward(layer, request);
    if (!g_writeThrough.load(std::memory_order_acquire)) return false;
    Storage::StorageEntry* entry = file->ref.entry;
    if (!entry) return false;
    std::lock_guard<std::recursive_mutex> storage(Storage::StorageMutex());
    if (!entry->backing) return false;
    if (t_writeMarkOnly) {
        // Records the range as present and ignores the buffer, so the bytes must reach the storage
        // file some other way.
        entry->backing->MarkAvailable(request->position, request->count);
        return true;
    }
    return entry->backing->WriteData(request->buffer, request->position, request->count);
}

bool StreamingShutdown(Filesystem* layer, FilesystemRequest* request) {
    // The in-layer stop has to come first: ReleaseOpenFiles calls ShutdownStreaming, which would
    // pop this layer while it is running if streaming were still on. ReleaseOpenFiles then also
    // covers handles left over when streaming was already off.
    ShutdownStreamingInLayer();
    ReleaseOpenFiles();
    return File::Forward(layer, request);
}

Filesystem MakeTemplate(const Filesystem* self) {
    Filesystem layer{};
    layer.id = self;
    // Every slot is filled: an empty one would be resolved by moving the
    // layers' slots up, which popping this layer could not undo.
    for (auto& slot : layer.slots) slot = &File::Forward;
    layer.slots[File::kSlotClose] = &StreamingClose;
    layer.slots[File::kSlotWalkDirectory] = &StreamingWalk;
    layer.slots[File::kSlotPathType] = &StreamingPathType;
    layer.slots[File::kSlotFlush] = &StreamingFlush;
    layer.slots[File::kSlotGetInfo] = &StreamingGetInfo;
    layer.slots[File::kSlotOpen] = &StreamingOpen;
    layer.slots[File::kSlotRead] = &StreamingRead;
    layer.slots[File::kSlotReadAt] = &StreamingReadAt;
    layer.slots[File::kSlotDeleteFile] = &StreamingDelete;
    layer.slots[File::kSlotWrite] = &StreamingWrite;
    layer.slots[File::kSlotWriteAt] = &StreamingWriteAt;
    layer.slots[File::kSlotShutdown] = &StreamingShutdown;
    return layer;
}

}  // namespace

const File::Filesystem* StreamingLayerTemplate() {
    // The object's address serves as its own id; MakeTemplate merely stores it, so it may be taken
    // before the object is built.
    static Filesystem layer = MakeTemplate(&layer);
    return &layer;
}

StreamedFile* StreamedFileOf(File::FileHandle handle) {
    if (!handle || !handle->layerLink) return nullptr;
    auto* file = static_cast<StreamedFile*>(handle->layerLink);
    return file->handle == handle ? file : nullptr;
}

}  // namespace Tarnwell::Streaming

namespace Tarnwell::Streaming {

const Manifests::FileItem* FindStreamedFile(const char* path, std::uint32_t* id) {
    *id = 0;
    if (!path || t_passThrough || !IsStreamingInitialized()) return nullptr;
    *id = Inode::GetInode(String::ToCoreString(path));
    // The id can be set though the answer is null, for a path the manifest does not list or a
    // protected one, so callers must test the item.
    const Manifests::FileItem* item = *id ? Manifests::GetManifestSet()->FindFile(*id) : nullptr;
    if (item && IsProtectedPath(item->key)) return nullptr;
    return item;
}

bool IsProtectedPath(const std::string& path) {
    const std::string lowered = Lowered(path);
    const std::size_t slash = lowered.find_last_of('/');
    const std::string base = slash == std::string::npos ? lowered : lowered.substr(slash + 1);
    if (base == "agent.db") return true;
    // Slashes on both sides make the test match whole folder names: "Data/Logs/x.txt" gives
    // "/data/logs/", which contains "/logs/", while "catalogs/x.txt" gives "/catalogs/", which
    // does not.
    const std::string folders = "/" + (slash == std::string::npos ? std::string() : lowered.substr(0, slash)) + "/";
    if (folders.find("/logs/") != std::string::npos) return true;
    std::lock_guard<std::mutex> lock(Protected().mutex);
    for (const std::string& prefix : Protected().prefixes) {
        if (lowered.compare(0, prefix.size(), prefix) != 0) continue;
        // The prefix must end at a slash or at the end of the path: "data/user" covers
        // "data/user/a" but not "data/users".
        if (lowered.size() == prefix.size() || lowered[prefix.size()] == '/') return true;
    }
    return false;
}

void SetWriteThrough(bool on) { g_writeThrough.store(on, std::memory_order_release); }
void SetWriteMarkOnly(bool on) { t_writeMarkOnly = on; }

void ReleaseOpenFiles() {
    // Streaming goes off before the table mutex is taken, so path lookups stop matching before
    // handles are freed, and this function does not ask for the start mutex while it holds the
    // table mutex.
    ShutdownStreaming();
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    OpenFileTable*& table = TableSlot();
    if (!table) return;
    // Handles are freed whatever their open count, so one that a caller still keeps is invalid
    // from here on.
    for (auto& item : table->open) FreeHandle(item.second);
    delete table;
    table = nullptr;
}

}  // namespace Tarnwell::Streaming
