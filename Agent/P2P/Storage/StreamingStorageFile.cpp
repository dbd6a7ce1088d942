#include "Agent/P2P/Storage/StreamingStorageFile.h"

#include "Tarnwell/Sys/Error/ErrorList.h"

namespace Shared {
namespace BitTorrent {

namespace {

bool PassProgress(std::uint64_t done, void* userData) {
    return static_cast<ProgressCallback*>(userData)->Progress(static_cast<int64_t>(done));
}

}  // namespace

StreamingStorageFile::~StreamingStorageFile() = default;

bool StreamingStorageFile::Open(const StorageFileEntry& entry, ProgressCallback* callback) {
    Tarnwell::File::SetLastError(0);
    m_path = entry.path;
    m_size = entry.size;
    m_streamVersion = entry.keys.streamVersion;
    CreateParentFolder(m_path);
    Tarnwell::Storage::PartialFileSettings settings;
    if (callback) {
        settings.preallocation.progress = &PassProgress;
        settings.preallocation.userData = callback;
        (void)callback->Flag();  // the storage flag does not change how streamed files open
    }
    Tarnwell::File::SetLastError(0);
    m_partial.reset(Tarnwell::Storage::OpenPartialFileOnDisk(m_path.c_str(), m_size, m_streamVersion, settings));
    if (m_partial) {
        Tarnwell::File::SetLastError(0);
        return true;
    }
    if (settings.preallocation.result == Tarnwell::File::kPreallocateFailed)
        throw StorageException(Tarnwell::File::GetLastError(), m_path);
    return false;
}

bool StreamingStorageFile::Read(int64_t offset, void* buffer, int32_t* count) {
    if (*count < 0) return false;
    return m_partial->Read(buffer, offset, static_cast<std::uint32_t>(*count));
}

bool StreamingStorageFile::Write(int64_t offset, const void* buffer, int32_t* count) {
    if (*count < 0) return false;
    return m_partial->WriteUnmarked(buffer, offset, static_cast<std::uint32_t>(*count));
}

bool StreamingStorageFile::ReadToCheck(int64_t offset, void* buffer, int32_t* count) {
    if (*count < 0) return false;
    return m_partial->ReadUnchecked(buffer, offset, static_cast<std::uint32_t>(*count));
}

// Only whole chunks are claimed; a piece's part always covers its chunks
// whole, as writes start on chunk boundaries.
void StreamingStorageFile::Confirm(int64_t offset, int64_t length) { m_partial->MarkWritten(offset, length); }

bool StreamingStorageFile::IsComplete() { return m_partial->IsAvailable(0, m_size); }

bool StreamingStorageFile::HasRange(int64_t offset, int64_t length) { return m_partial->IsAvailable(offset, length); }

// Every chunk the failed bytes touch goes missing, on disk at once: a bad
// byte is never served nor taken as present after a restart, at the cost of
// fetching a shared chunk's good neighbour again.
void StreamingStorageFile::Discard(int64_t offset, int64_t length) {
    m_partial->MarkMissing(offset, length);
    m_partial->FlushDirty();
}

void StreamingStorageFile::Close() { m_partial->FlushDirty(); }

}  // namespace BitTorrent
}  // namespace Shared
