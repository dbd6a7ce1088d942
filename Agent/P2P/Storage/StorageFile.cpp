/*
 * Chooses the storage object for an entry from its type string, and provides the parent-folder
 * step that loose files run first, whose failure is thrown as an exception carrying code and path.
 */
#include "Agent/P2P/Storage/StorageFile.h"

#include <strings.h>

#include <cstdio>

#include "Agent/P2P/Storage/AlignmentStorageFile.h"
#include "Agent/P2P/Storage/DummyStorageFile.h"
#include "Agent/P2P/Storage/LooseStorageFile.h"
#include "Agent/P2P/Storage/StreamingStorageFile.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"

namespace Shared {
namespace BitTorrent {

namespace {

std::string FormatMessage(int32_t code, const std::string& path) {
    char text[1400];
    // The path is cut at 1024 bytes, which leaves room in the buffer for the fixed words and the
    // code after it.
    std::snprintf(text, sizeof text, "StorageException - file: %.1024s - Tarnwell::File::Error: %d", path.c_str(),
                  code);
    return text;
}

}  // namespace

// The message reads the member path because filePath is already moved from; path must therefore
// stay declared before message.
StorageException::StorageException(int32_t errorCode, std::string filePath)
    : code(errorCode), path(std::move(filePath)), message(FormatMessage(errorCode, path)) {}

void CreateParentFolder(const std::string& path) {
    Tarnwell::File::SetLastError(0);
    std::size_t slash = path.find_last_of('/');
    // "a.bin" and "/a.bin" need no folder; "/save/x/a.bin" gives "/save/x".
    if (slash == std::string::npos || slash == 0) return;
    std::string folder = path.substr(0, slash);
    if (!Tarnwell::File::CreateDirectory(folder.c_str(), true))
        throw StorageException(Tarnwell::File::GetLastError(), path);
}

std::unique_ptr<StorageFile> MakeStorageFile(const StorageFileEntry& entry, ProgressCallback* callback) {
    const char* type = entry.keys.type.c_str();
    if (strcasecmp(type, "streaming") == 0) {
        // Without a callback, every streaming entry counts as wanted.
        if (callback && !callback->Wants(entry.keys.tags))
            return std::make_unique<DummyStorageFile>(entry.path, entry.size);
        auto file = std::make_unique<StreamingStorageFile>();
        if (!file->Open(entry, callback)) return nullptr;
        return file;
    }
    if (strcasecmp(type, "alignment") == 0) return std::make_unique<AlignmentStorageFile>(entry.path, entry.size);
    // Any other type, even an empty one, is stored loose.
    return LooseStorageFile::Make(entry.path, entry.size, callback);
}

}  // namespace BitTorrent
}  // namespace Shared
