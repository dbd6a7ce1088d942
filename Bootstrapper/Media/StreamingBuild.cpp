#include "Bootstrapper/Media/StreamingBuild.h"

#include <cstring>
#include <mutex>

#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Storage/RequestQueue.h"
#include "Source/Packages/Streaming/Storage/StorageEntry.h"
#include "Source/Packages/Streaming/Storage/StorageSettings.h"
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"
#include "Source/Packages/Streaming/Transport/TransferStats.h"
#include "Tarnwell/Sys/File/Filesystem.h"
#include "Tarnwell/Sys/Storage/BlockPool.h"

namespace Bootstrapper {
namespace {

using Tarnwell::File::Filesystem;
using Tarnwell::File::FilesystemRequest;
using Tarnwell::Storage::BlockPool;
using Tarnwell::Storage::FetchedData;
using Tarnwell::Storage::FetchedWrite;

// The bytes go into blocks of the pool and onto the entry's write queue;
// with no free run they are written at once.
FetchedWrite WriteBehind(const FetchedData& fetched) {
    Tarnwell::Storage::StorageEntry* entry = fetched.entry;
    BlockPool* pool = BlockPool::Shared(Tarnwell::Storage::GetBlockSize());
    const std::uint32_t blocks = std::uint32_t((fetched.length + entry->chunkSize - 1) / entry->chunkSize);
    const std::uint32_t run = blocks && blocks < 128 ? BlockPool::AllocateExact(pool, blocks) : 0;
    if (!run)
        return entry->StoreFetched(fetched.data, fetched.offset, fetched.length, true)
                   ? Tarnwell::Storage::kWriteDone
                   : Tarnwell::Storage::kWriteFailed;
    std::memcpy(BlockPool::BlockAddress(pool, run), fetched.data, fetched.length);
    if (fetched.source) fetched.source->AddRefAndPending();
    {
        std::lock_guard<std::recursive_mutex> storage(Tarnwell::Storage::StorageMutex());
        Tarnwell::Streaming::TransferStats::Instance().AddReceived(fetched.length);
        entry->pending.push_back(
            {fetched.source, run, fetched.offset, fetched.length, fetched.claimFirst, fetched.claimLast});
    }
    Tarnwell::Storage::WakeStorageThread();
    return Tarnwell::Storage::kWriteQueued;
}

// An open streamed file of a manifest item answers from its own record, the
// size from the manifest; the layers below are not asked. Every other query
// (by path, or for a handle the streaming layer did not make) goes on down.
bool OpenFileInfo(Filesystem* layer, FilesystemRequest* request) {
    if (request->path || !request->handle) return Tarnwell::File::Forward(layer, request);
    Tarnwell::Streaming::StreamedFile* file = Tarnwell::Streaming::StreamedFileOf(*request->handle);
    if (!file || file->head.inode == 0) return Tarnwell::File::Forward(layer, request);
    request->info = &file->head.info;
    const auto* item = Tarnwell::Streaming::Manifests::GetManifestSet()->FindFile(std::uint32_t(file->head.inode));
    if (item) request->info->size = std::uint64_t(item->size);
    return true;
}

Filesystem MakeInfoLayer(const Filesystem* self) {
    Filesystem layer{};
    layer.id = self;
    // Every slot filled, so that popping the layer leaves the others' slots as they were.
    for (auto& slot : layer.slots) slot = &Tarnwell::File::Forward;
    layer.slots[Tarnwell::File::kSlotGetInfo] = &OpenFileInfo;
    return layer;
}

const Filesystem* InfoLayer() {
    static Filesystem layer = MakeInfoLayer(&layer);
    return &layer;
}

std::mutex& InstallMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

bool g_installed = false;

}  // namespace

void InstallStreamingBuild() {
    std::lock_guard<std::mutex> lock(InstallMutex());
    if (g_installed) return;
    Tarnwell::Storage::SetFetchedDataWriter(&WriteBehind);
    Tarnwell::File::PushFilesystem(InfoLayer());
    g_installed = true;
}

void RemoveStreamingBuild() {
    std::lock_guard<std::mutex> lock(InstallMutex());
    if (!g_installed) return;
    Tarnwell::File::PopFilesystem(InfoLayer());
    Tarnwell::Storage::SetFetchedDataWriter(nullptr);
    g_installed = false;
}

}  // namespace Bootstrapper
