#include "Agent/P2P/Storage/LooseStorageFile.h"

#include "Tarnwell/Sys/Error/ErrorList.h"

namespace Shared {
namespace BitTorrent {

namespace F = Tarnwell::File;

std::unique_ptr<StorageFile> LooseStorageFile::Make(const std::string& path, int64_t size, ProgressCallback* callback) {
    CreateParentFolder(path);
    std::unique_ptr<LooseInternal> inner;
    if (F::GetPathType(path.c_str()) != F::kPathMissing) {
        F::FileInfo info;
        // A file already at its full size is used as it is, without reading it.
        if (F::GetFileInfo(path.c_str(), &info) && static_cast<int64_t>(info.size) == size)
            inner = std::make_unique<CompleteFile>(path, size);
        else inner = std::make_unique<LooseFile>(path, size);
    } else if (size != 0) {
        inner = std::make_unique<LooseFile>(path, size);
    } else {
        F::FileHandle handle = nullptr;
        // Only makes the empty file; it holds no data to lose.
        if (F::OpenFile(path.c_str(), kLooseOpenMode, &handle)) F::CloseUnwritten(handle);
        inner = std::make_unique<CompleteFile>(path, size);
    }
    if (!inner->Open(callback)) return nullptr;
    return std::unique_ptr<StorageFile>(new LooseStorageFile(std::move(inner)));
}

bool LooseStorageFile::Finalize() {
    auto* loose = dynamic_cast<LooseFile*>(m_inner.get());
    if (!loose) return true;  // already the real file
    if (!loose->ReadyToFinalize()) return false;
    // The real file was written alongside the log: it only moves into place.
    if (loose->MoveIntoPlace()) return Adopt(loose);
    F::FileHandle target = nullptr;
    if (!F::OpenFile(loose->path.c_str(), kFinalOpenMode, &target)) return false;
    F::SetLastError(0);
    const bool copied = loose->CopyTo(target);
    int32_t error = F::GetLastError();
    const bool closed = F::CloseFile(target);
    if (copied && closed) return Adopt(loose);
    if (copied) error = F::GetLastError();
    // A copy cut short (a full disk) would hold the room the next try needs;
    // the log still holds every byte.
    (void)F::DeleteFile(loose->path.c_str());
    F::SetLastError(error != 0 ? error : F::kErrorFailed);
    return false;
}

bool LooseStorageFile::Adopt(LooseFile* loose) {
    auto complete = std::make_unique<CompleteFile>(loose->path, loose->size);
    complete->Open(nullptr);
    std::string partPath = loose->PartPath();
    m_inner = std::move(complete);
    // The real file is whole; a block log left behind is removed by its next open.
    (void)F::DeleteFile(partPath.c_str());
    return true;
}

}  // namespace BitTorrent
}  // namespace Shared
