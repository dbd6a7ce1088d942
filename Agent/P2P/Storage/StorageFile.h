// One file of a torrent as the engine's storage keeps it. The kind follows
// the file's "type" key: streamed files live in partial files, alignment
// files hold zeros and are never stored, streamed files of unwanted tags keep
// nothing, and everything else is a loose file assembled from a ".part" log.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Agent/P2P/Engine/TorrentKeys.h"

namespace Shared {
namespace BitTorrent {

// Thrown by the file kinds when a folder or file cannot be made or opened;
// code is the core library's file error.
class StorageException : public std::exception {
public:
    StorageException(int32_t code, std::string path);
    int32_t code;
    std::string path;
    std::string message;
};

// What the file kinds ask of the downloader while they open.
class ProgressCallback {
public:
    virtual ~ProgressCallback() = default;
    virtual bool Progress(int64_t amount) = 0;  // false: stop
    virtual bool Wants(const std::vector<std::string>& tags) = 0;
    virtual int32_t Flag() = 0;
};

enum StorageFileKind : int32_t { kKindStreaming = 0, kKindAlignment = 1, kKindLoose = 2, kKindDummy = 3 };

class StorageFile {
public:
    virtual ~StorageFile() = default;
    // count in: bytes asked; out: bytes moved.
    virtual bool Read(int64_t offset, void* buffer, int32_t* count) = 0;
    virtual bool Write(int64_t offset, const void* buffer, int32_t* count) = 0;
    // As Write, for bytes the caller no longer needs: a kind may move them
    // about in the buffer while it writes them.
    virtual bool WriteConsuming(int64_t offset, void* buffer, int32_t* count) { return Write(offset, buffer, count); }
    virtual bool IsComplete() = 0;
    virtual int64_t GetSize() const = 0;
    virtual const char* GetPath() const = 0;
    virtual const char* GetName() const { return GetPath(); }
    virtual bool HasRange(int64_t offset, int64_t length) = 0;
    virtual int32_t GetKind() const = 0;
    // Some of the file's bytes are present.
    virtual bool HoldsData() { return false; }
    // Some bytes it holds were stored before their piece's check and are
    // not known good: a check of existing data must hash them.
    virtual bool HoldsUncheckedData() { return false; }
    // False when the file could not be written out (it stays as it was); the
    // thread's file error then tells why.
    virtual bool Finalize() { return true; }
    virtual void Close() {}
    // The bytes [offset, offset + length) failed their check: forget them.
    virtual void Discard(int64_t, int64_t) {}
    // Reads for a piece's check: also bytes written but not yet confirmed.
    virtual bool ReadToCheck(int64_t offset, void* buffer, int32_t* count) { return Read(offset, buffer, count); }
    // The bytes [offset, offset + length) passed their piece's check.
    virtual void Confirm(int64_t, int64_t) {}
};

// A file entry with its path already joined onto the save path.
struct StorageFileEntry {
    std::string path;
    int64_t size = 0;
    FileKeys keys;
};

// The object for an entry, or null when it cannot be opened (tried again on
// the next check); throws StorageException for a file error.
std::unique_ptr<StorageFile> MakeStorageFile(const StorageFileEntry& entry, ProgressCallback* callback);

// Creates the folder that holds path; throws StorageException when it cannot.
void CreateParentFolder(const std::string& path);

}  // namespace BitTorrent
}  // namespace Shared
