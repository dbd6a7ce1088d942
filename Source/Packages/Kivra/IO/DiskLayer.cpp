// The disk base: a stream over a file opened through the file-system stack.
#include <cstdlib>
#include <cstring>

#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/IO/WriteBehind.h"
#include "Tarnwell/Sys/File/File.h"

namespace System_Kivra {
namespace {

namespace File = Tarnwell::File;

bool DiskOpen(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    const char* path = r->secondPath ? static_cast<const char*>(r->secondPath) : r->path;
    if (!path) return false;
    File::FileHandle handle = nullptr;
    const int descriptor = r->descriptor;
    r->descriptor = -1;
    const bool opened =
        descriptor >= 0 ? File::AdoptFile(descriptor, path, r->mode, &handle) : File::OpenFile(path, r->mode, &handle);
    if (!opened) return false;
    File::FileInfo info;
    if (File::GetFileInfo(handle, &info)) {
        s->entry.storedSize = info.size;
        s->entry.fileSize = info.size;
    }
    char* name = strdup(path);
    if (!name) {
        File::CloseUnwritten(handle);
        return false;
    }
    s->file = handle;
    s->name = name;
    s->openMode = r->mode;
    s->cursor = 0;
    return true;
}

// A request that may see or change the file where bytes are still gathered
// writes them first; a flush or close also answers for any that were lost.
bool Settled(StreamRecord* s, int64_t position = 0, uint32_t count = 0) {
    return !s->writeBehind || s->writeBehind->Settle(s->file, position, count);
}

bool SettledAll(StreamRecord* s) { return Settled(s) && (!s->writeBehind || s->writeBehind->Sound()); }

bool DiskClose(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    const bool settled = !s->file || SettledAll(s);
    delete s->writeBehind;
    s->writeBehind = nullptr;
    std::free(s->name);
    s->name = nullptr;
    if (!s->file) return true;
    if (!File::CloseFile(s->file)) return false;
    s->file = nullptr;
    return settled;
}

bool DiskRead(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    uint32_t count = r->count;
    r->count = 0;
    if (!s->file || !Settled(s, r->position, count)) return false;
    if (!File::ReadFileAt(s->file, r->buffer, r->position, &count, 0)) return false;
    r->count = count;
    return true;
}

bool DiskWrite(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    uint32_t count = r->count;
    if (!s->file) return false;
    if (s->writeBehind) return s->writeBehind->Write(s->file, r->buffer, r->position, count);
    if (!File::WriteFileAt(s->file, r->buffer, r->position, &count, 0)) return false;
    r->count = count;
    return true;
}

bool DiskFlush(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    return s->file && SettledAll(s) && File::Flush(s->file);
}

bool DiskGetSize(IOLayer*, IORequest* r) {
    // The empty record of a handle without information answers -1.
    if (r->stream->file && !Settled(r->stream)) return false;
    r->position = int64_t(File::GetFileInfo(r->stream->file)->size);
    return true;
}

bool DiskSetSize(IOLayer*, IORequest* r) {
    return r->stream->file && Settled(r->stream) && File::SetFileSize(r->stream->file, r->position, 0);
}

bool DiskSetPosition(IOLayer*, IORequest* r) {
    return r->stream->file && File::SetPosition(r->stream->file, r->position, 0);
}

// Reopens the saved path with the saved mode, less the bits that would
// truncate, delete or refuse the file that is already there.
bool DiskReopen(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    if (!s->file || !s->name || !Settled(s)) return false;
    const File::Mode strip = File::kModeDeleteOnOpen | File::kModeTruncate | File::kModeCreateOrTruncate |
                             File::kModeCreateNew | File::kModePreallocateFast | File::kModePreallocateSlow;
    const File::Mode mode = (s->openMode & ~strip) | File::kModeMustExist;
    // The stream is settled, so a failed close means its bytes may not be on disk.
    const bool closed = File::CloseFile(s->file);
    s->file = nullptr;
    if (!closed) return false;
    File::FileHandle handle = nullptr;
    if (!File::OpenFile(s->name, mode, &handle)) return false;
    s->file = handle;
    return true;
}

}  // namespace

const IOLayer kDiskLayer = {kMaskDisk,
                            nullptr,
                            {DiskOpen, DiskClose, DiskRead, DiskWrite, DiskFlush, DiskGetSize, DiskSetSize,
                             DiskSetPosition, DiskReopen, nullptr, nullptr}};

}  // namespace System_Kivra
