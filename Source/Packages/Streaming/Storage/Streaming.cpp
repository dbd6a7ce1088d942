/*
 * Brings streaming up and down as one unit under the start mutex. Starting picks a folder, works
 * in it while the manifest loads, then starts storage and queue, pushes the layer and sets the
 * initialized flag last, so path lookups in the layer match nothing until what they rely on is
 * running. Stopping takes away the queue and the flag first, then storage, manifests, layer and
 * open files. A static entry registers ShutdownStreaming with Using for process exit.
 */
#include "Source/Packages/Streaming/Storage/Streaming.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Storage/StorageEntry.h"
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"
#include "Source/Packages/Streaming/Storage/StreamingRequests.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/Filesystem.h"
#include "Tarnwell/Sys/File/Inode.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace Tarnwell::Streaming {
namespace {

constexpr std::int32_t kCategoryFolder = 1;
constexpr std::int32_t kCategoryManifest = 20;
constexpr std::uint32_t kPathBytes = 1024;

std::atomic<bool> g_extraReadRetry{true};

// Recursive: the layer's shutdown reaches ShutdownStreaming again.
std::recursive_mutex& StartMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

// Built on first use and kept for the life of the process, so a start after a shutdown reuses the
// same queue object.
BasicQueue* BuiltInQueue() {
    static auto* queue = new BasicQueue(StorageRequestServer());
    return queue;
}

bool IsUrl(const char* source) {
    return strncasecmp(source, "http://", 7) == 0 || strncasecmp(source, "https://", 8) == 0;
}

// The folder relative manifest keys are resolved in; "" when none is chosen.
bool ChooseFolder(const char* source, const char* dataFolder, std::string* folder) {
    char absolute[kPathBytes];
    // A data folder that is not a directory is passed over for the source's own folder:
    // "/srv/app/list.txt" gives "/srv/app", and "/list.txt" gives "/".
    if (dataFolder && File::MakeAbsolutePath(dataFolder, absolute, sizeof absolute, false) &&
        File::IsDirectory(absolute)) {
        *folder = absolute;
        return true;
    }
    // Success with an empty folder makes ChangeTo leave the working directory alone.
    if (!source || IsUrl(source)) return true;
    if (!File::MakeAbsolutePath(source, absolute, sizeof absolute, false)) return false;
    std::string path = absolute;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return false;
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    return true;
}

// The working directory belongs to the whole process, so the destructor puts it back on failed
// starts too. InitializeStreaming declares this object after its lock, so the directory is
// restored before the start mutex is released.
class WorkingDirectory {
public:
    ~WorkingDirectory() {
        if (m_changed && !File::SetWorkingDirectory(m_saved))
            ErrorList::Add(0, "InitializeStreaming - Failed to restore working directory", kCategoryFolder);
    }
    bool ChangeTo(const std::string& folder) {
        if (folder.empty()) return true;
        if (!File::GetWorkingDirectory(m_saved, sizeof m_saved)) return false;
        if (!File::SetWorkingDirectory(folder.c_str())) return false;
        m_changed = true;
        return true;
    }

private:
    char m_saved[kPathBytes] = {};
    bool m_changed = false;
};

}  // namespace

void SetExtraReadRetry(bool on) { g_extraReadRetry.store(on, std::memory_order_release); }
bool GetExtraReadRetry() { return g_extraReadRetry.load(std::memory_order_acquire); }

bool InitializeStreaming(const char* manifestSource, const char* dataFolder, IQueue* queue, const char* cachePath) {
    std::lock_guard<std::recursive_mutex> lock(StartMutex());
    if (IsStreamingInitialized()) return true;
    std::string folder;
    WorkingDirectory cwd;
    const bool chose = ChooseFolder(manifestSource, dataFolder, &folder);
    if (!chose || !cwd.ChangeTo(folder)) {
        ErrorList::Add(0, "InitializeStreaming - Failed to change working directory", kCategoryFolder);
        return false;
    }
    Manifests::SetDataFolder(dataFolder ? folder.c_str() : nullptr);
    if (!Manifests::LoadManifest(manifestSource, cachePath)) {
        ErrorList::Add(0, "InitializeStreaming - Could not load manifest", kCategoryManifest);
        return false;
    }
    Storage::StartStorageThread();
    IQueue* installed = queue ? queue : BuiltInQueue();
    // The queue is started before it is installed, so whoever gets it from InstalledQueue finds it
    // running.
    installed->Start(false);
    InstallQueue(installed);
    File::SetStreamingLayerId(StreamingLayerTemplate());
    File::PushFilesystem(StreamingLayerTemplate());
    SetExtraReadRetry(false);
    SetStreamingInitialized(true);
    return true;
}

namespace {

// popLayer is false inside the layer's own shutdown: that call runs in the
// layer and holds a use of it, so popping there would wait on itself; the
// file stack frees the layer after its teardown.
void StopStreaming(bool popLayer) {
    std::lock_guard<std::recursive_mutex> lock(StartMutex());
    if (!IsStreamingInitialized()) return;
    IQueue* queue = InstalledQueue();
    // Uninstalled before Stop, so new callers no longer find the queue while it winds down.
    InstallQueue(nullptr);
    if (queue) queue->Stop();
    // ReleaseOpenFiles below calls ShutdownStreaming again; with the flag already false, that
    // nested call returns early instead of tearing down twice.
    SetStreamingInitialized(false);
    Storage::ShutdownStorage();
    Manifests::DestroyManifestSet();
    if (popLayer) File::PopFilesystem(StreamingLayerTemplate());
    File::SetStreamingLayerId(nullptr);
    ReleaseOpenFiles();
    Inode::Shutdown();
}

// Streaming stops before the file layer at exit, whatever order the globals
// are destroyed in, so the layer is popped while no call runs in it.
Using::ScopedUse g_streamingUse;

// Constructed after g_streamingUse, whose address it hands over, because globals of one source
// file are built in the order they are written.
struct StreamingEntry {
    StreamingEntry() {
        Using::Require("Tarnwell::Streaming", "Tarnwell::File");
        Using::Require("Tarnwell::Streaming", "Tarnwell::Inode");
        Using::Provide(&g_streamingUse, "Tarnwell::Streaming", &ShutdownStreaming);
    }
} g_streamingEntry;

}  // namespace

void ShutdownStreaming() { StopStreaming(true); }
void ShutdownStreamingInLayer() { StopStreaming(false); }

}  // namespace Tarnwell::Streaming
