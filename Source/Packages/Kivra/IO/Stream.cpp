#include "Source/Packages/Kivra/IO/Stream.h"

#include <unistd.h>

#include <new>

#include "Source/Packages/Kivra/IO/WriteBehind.h"
#include "Tarnwell/Sys/File/File.h"

namespace System_Kivra::Stream {
namespace {

namespace File = Tarnwell::File;

constexpr File::Mode kDiskReadWrite = 0x407;  // read, write, share-read, create or truncate
constexpr File::Mode kDiskCreateNew = 0xC07;  // the same, but the file must not exist
constexpr File::Mode kArchiveWritable = 0x207;
constexpr File::Mode kArchiveReadOnly = 0x1005;

bool SendSimple(StreamRecord* s, uint32_t code, IORequest* r) {
    r->code = code;
    return Dispatch(s, r);
}

StreamRecord* RecordOf(HKFile file) { return file ? file->record : nullptr; }

bool OpenToHolder(uint32_t mask, IORequest* open, HKFile* out) {
    if (out) *out = nullptr;
    StreamRecord* s = Create(mask, open);
    if (!s) return false;
    HKFile h = MakeHolder(s);
    if (!h) {
        Release(s);
        return false;
    }
    if (out) *out = h;
    else CloseUnwritten(h);
    return out != nullptr;
}

}  // namespace

StreamRecord* Create(uint32_t mask, IORequest* open) {
    auto* s = new (std::nothrow) StreamRecord;
    if (s) {
        s->stack = IOStackManager::GetStack(mask);
        open->code = IoOpen;
        if (Dispatch(s, open)) return s;
        // The layers undo their own Opens; the file handle is closed here as
        // well so that no descriptor can outlive a failed open.
        if (s->file) File::CloseUnwritten(s->file);
        delete s;
    }
    // A descriptor handed in that no disk base took.
    if (open->descriptor >= 0) ::close(open->descriptor);
    open->descriptor = -1;
    return nullptr;
}

HKFile MakeHolder(StreamRecord* record) {
    auto* h = new (std::nothrow) KFileHolder;
    if (!h) return nullptr;
    h->record = record;
    AddRef(record);
    return h;
}

bool OpenDisk(const char* path, uint32_t options, HKFile* out) {
    IORequest open;
    open.path = path;
    open.mode = (options & kOptionWritable) ? kDiskReadWrite : kDiskCreateNew;
    return OpenToHolder((options & kOptionLocked) ? kMaskDisk | kMaskLock : kMaskDisk, &open, out);
}

bool OpenArchiveFile(const char* path, uint32_t options, const char* alternativePath, HKFile* out) {
    uint32_t mask = kMaskDisk;
    if (options & kOptionLocked) mask |= kMaskLock;
    File::Mode mode = (options & kOptionArchiveWritable) ? kArchiveWritable : kArchiveReadOnly;
    if (options & kOptionNoCache) {
        mask |= kMaskEmpty | kMaskAlign;
        mode |= File::kModeNoCache;
    }
    if (options & kOptionVerified) mask |= kMaskUnit;
    if (options & kOptionShareWrite) mode |= File::kModeShareWrite;
    IORequest open;
    open.path = path;
    open.secondPath = alternativePath;
    open.mode = mode;
    return OpenToHolder(mask, &open, out);
}

bool OpenDescriptor(int descriptor, const char* path, HKFile* out) {
    IORequest open;
    open.path = path;
    open.mode = kArchiveWritable;
    open.descriptor = descriptor;
    return OpenToHolder(kMaskDisk, &open, out);
}

bool OpenCipher(const char* path, uint32_t mode, const uint8_t* key, uint32_t keyLength, HKFile* out) {
    uint32_t mask = kMaskDisk | kMaskCipher;
    if (mode & kOptionNoCache) mask |= kMaskEmpty;
    IORequest open;
    open.path = path;
    open.mode = mode;
    open.key = key;
    open.keyLength = keyLength;
    return OpenToHolder(mask, &open, out);
}

bool OpenMemory(HKFile* out, Tarnwell::Util::Buffer* buffer) {
    IORequest open;
    open.buffer = buffer;
    return OpenToHolder(kMaskMemory, &open, out);
}

bool OpenChunkDigestView(StreamRecord* source, uint32_t chunkSize, uint32_t options, StreamRecord** out) {
    if (!out) return false;
    IORequest open;
    open.entry = source;
    open.count = chunkSize;
    open.mode = options;
    *out = Create(kMaskChunkChecksum, &open);
    return *out != nullptr;
}

void BufferWrites(HKFile file) {
    StreamRecord* s = RecordOf(file);
    // A file opened without caching takes only the aligned writes of the
    // align layer above it, never a gathered run.
    if (!s || !s->file || s->writeBehind || (s->openMode & File::kModeNoCache)) return;
    s->writeBehind = new (std::nothrow) WriteBehind;
}

bool EndBufferedWrites(HKFile file) {
    StreamRecord* s = RecordOf(file);
    if (!s || !s->writeBehind) return true;
    const bool written = s->writeBehind->Settle(s->file) && s->writeBehind->Sound();
    delete s->writeBehind;
    s->writeBehind = nullptr;
    return written;
}

bool ReadAt(HKFile file, void* buffer, int64_t offset, uint32_t count, uint32_t* bytesRead) {
    IORequest r;
    r.buffer = buffer;
    r.position = offset;
    r.count = count;
    if (!SendSimple(RecordOf(file), IoRead, &r)) return false;
    if (bytesRead) *bytesRead = r.count;
    return true;
}

bool WriteAt(HKFile file, const void* buffer, int64_t offset, uint32_t count) {
    IORequest r;
    r.buffer = const_cast<void*>(buffer);
    r.position = offset;
    r.count = count;
    return SendSimple(RecordOf(file), IoWrite, &r);
}

int64_t GetSize(HKFile file) {
    IORequest r;
    return SendSimple(RecordOf(file), IoGetSize, &r) ? r.position : -1;
}

bool SetSize(HKFile file, int64_t size) {
    IORequest r;
    r.position = size;
    return SendSimple(RecordOf(file), IoSetSize, &r);
}

bool Flush(HKFile file) {
    IORequest r;
    return SendSimple(RecordOf(file), IoFlush, &r);
}

int32_t AddRef(StreamRecord* record) {
    return record ? record->refCount.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
}

namespace {

// Takes one reference; the last sends Close through the stack, whose answer
// (whether the layers stored what was written) comes back, and frees the
// record. True while other references remain.
bool ReleaseAndClose(StreamRecord* record, int32_t* left) {
    *left = record->refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (*left > 0) return true;
    bool closed = true;
    if (record->stack) {
        IORequest close;
        closed = SendSimple(record, IoClose, &close);
    }
    delete record;
    return closed;
}

}  // namespace

int32_t Release(StreamRecord* record) {
    if (!record) return 0;
    int32_t left = 0;
    (void)ReleaseAndClose(record, &left);  // a caller that needs the close's answer uses Close
    return left > 0 ? left : 0;
}

bool Close(HKFile file) {
    if (!file) return true;
    StreamRecord* record = file->record;
    delete file;
    int32_t left = 0;
    return !record || ReleaseAndClose(record, &left);
}

}  // namespace System_Kivra::Stream

namespace Stream = System_Kivra::Stream;

// The archive-file base advances the position itself as it writes; the
// other bases leave that to this call, so the position moves once.
bool KFileWriteFile(HKFile file, const void* buffer, uint32_t count) {
    System_Kivra::StreamRecord* s = file ? file->record : nullptr;
    if (!s) return false;
    const int64_t before = s->cursor;
    if (!Stream::WriteAt(file, buffer, before, count)) return false;
    if (s->cursor == before) s->cursor += count;
    return true;
}

int64_t KFileGetFileSize(HKFile file) { return Stream::GetSize(file); }
