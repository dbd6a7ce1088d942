// The streaming layer of the file-system stack ("FileStack_Streaming"):
// every path a loaded manifest lists as an active file answers as a file of
// the manifest's size, opens as one shared handle backed by the file's
// partial file, and reads by offset fetch what is missing. Every other call
// passes to the layer below unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "Source/Packages/Streaming/Storage/StorageEntry.h"
#include "Tarnwell/Sys/File/FilePosix.h"

namespace Tarnwell::Streaming {

namespace Manifests {
class FileItem;
}

// Open mode bit asking for the split layout (data file beside a ".meta").
constexpr File::Mode kModeSplitPartial = 0x8000;

// What the layer attaches to a handle it made (the handle's layerLink).
struct StreamedFile {
    File::StreamedRecordHead head;  // head.inode is the path id
    Storage::StorageEntryRef ref;
    File::FileHandle handle;  // the handle this record belongs to
};

const File::Filesystem* StreamingLayerTemplate();

// The layer's record of a handle it made; null for every other handle.
StreamedFile* StreamedFileOf(File::FileHandle handle);

}  // namespace Tarnwell::Streaming

namespace Tarnwell::Streaming {

// The active manifest item of a path, never one that covers the Agent's own
// files; *id gets the path id (0 when none).
const Manifests::FileItem* FindStreamedFile(const char* path, std::uint32_t* id);

bool IsProtectedPath(const std::string& path);

// Writes into streamed handles: off by default. With write-through on, a
// write by offset stores the bytes as data of the partial file; with
// mark-only on as well, it only marks the range present. Mark-only is the
// calling thread's own choice: the writer that lays out a file's ranges
// sets it around its own writes, and other threads' writes keep their data.
void SetWriteThrough(bool on);
void SetWriteMarkOnly(bool on);

// Frees every open streamed handle and the open-file table.
void ReleaseOpenFiles();

}  // namespace Tarnwell::Streaming
