// The archive-file base (mask bit 2): a file inside an archive, moved through
// its io handler. Open picks the handler from the entry's flags, reads go
// through the stream's read step (which loads a compressed file's tables on
// first use), and failures are reported with the file's offsets.
#include <cstdio>
#include <cstring>
#include <new>

#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/IOLayer.h"
#include "Source/Packages/Kivra/IO/SectorReadHandler.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Read/RepairOnDemand.h"
#include "Source/Packages/Kivra/Write/ReadWriteHandler.h"

namespace System_Kivra {
namespace {

// An open with this bit succeeds at once and leaves the stream's fields as they are.
constexpr uint32_t kModeReopen = 0x10000;
// Passes over both the write handler and the sector handler, so even a compressed entry gets the
// plain KivraReadHandler.
constexpr uint32_t kModeRaw = 0x400;

// These steps give the handler calls one common shape, so that readFn and writeFn can be swapped
// per stream. The count is a local copy: whatever the handler does to it does not reach the
// request.
bool ReadStep(IOHandler* h, void* b, int64_t o, uint32_t c) { return h->ReadData(b, o, &c); }
bool FirstReadStep(IOHandler* h, void* b, int64_t o, uint32_t c) { return h->InitializeAndRead(b, o, &c); }
bool WriteStep(IOHandler* h, void* b, int64_t o, uint32_t c) { return h->Write(b, o, c); }

// A null name becomes an empty string, so a null result means only that the allocation failed. The
// stream owns the copy and frees it with delete[].
char* CopyName(const char* name) {
    const size_t n = name ? std::strlen(name) : 0;
    char* copy = new (std::nothrow) char[n + 1];
    if (copy) {
        if (n) std::memcpy(copy, name, n);
        copy[n] = '\0';
    }
    return copy;
}

// A write handler is asked for first unless the mode is raw; when none is made, the entry's
// compression flags choose between sector reading and plain reading from the data offset.
IOHandler* MakeHandler(StreamRecord* s, KvrArchive* a, uint32_t mode) {
    StreamRecord* source = a->baseStream ? a->baseStream->record : nullptr;
    const bool sectored = (s->entry.flags & kFileAnyCompression) && !(mode & kModeRaw);
    if (!(mode & kModeRaw))
        if (IOHandler* writer = MakeWriteHandler(s, a, mode)) return writer;
    if (!sectored) return new (std::nothrow) KivraReadHandler(s, source, s->entry.dataOffset);
    auto* h = new (std::nothrow) SectorReadHandler(s, source, s->entry.dataOffset, a->createOptions.sectorSize);
    // Replaces the readFn that ArchiveOpen set, which is why ArchiveOpen must assign its default
    // before calling MakeHandler.
    if (h) s->readFn = h->NeedsTables() ? &FirstReadStep : &ReadStep;
    return h;
}

// Shared by a failed open and by close. The pointers are cleared, so a second call does nothing.
void DropHandlers(StreamRecord* s) {
    delete s->ioHandler;
    s->ioHandler = nullptr;
    delete s->errorHandler;
    s->errorHandler = nullptr;
}

bool ArchiveOpen(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    // For this layer secondPath carries the archive object and entry the block entry, not a path
    // and a stream.
    auto* a = static_cast<KvrArchive*>(const_cast<void*>(r->secondPath));
    if (r->mode & kModeReopen) return true;
    if (!a || !r->entry) return false;
    // The stream works on its own copy, so a later ArchiveSetSize changes this entry and not the
    // caller's.
    s->entry = *static_cast<const KvrBlockEntry*>(r->entry);
    s->blockIndex = r->entryIndex;
    s->cursor = 0;
    s->name = CopyName(r->path);
    s->archive = a;
    s->readFn = &ReadStep;
    s->writeFn = &WriteStep;
    s->errorHandler = Tarnwell::Kivra::MakeErrorHandler(s, r->mode);
    s->ioHandler = s->name && s->errorHandler ? MakeHandler(s, a, r->mode) : nullptr;
    // This undo runs before any archive reference is taken, so there is none to give back.
    if (!s->ioHandler) {
        DropHandlers(s);
        delete[] s->name;
        s->name = nullptr;
        s->archive = nullptr;
        return false;
    }
    AddArchiveReference(a);
    // A stream whose data comes from another archive holds that one as well. ArchiveClose repeats
    // this same test, and the two must stay alike for the references to balance.
    if (s->sourceArchive && s->sourceArchive != a->handle) AddArchiveReference(GetArchivePtr(s->sourceArchive, false));
    return true;
}

bool ArchiveClose(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    // Finish comes first, while the handler, the name and the archive are still in place. Its
    // result is kept and returned after the cleanup, which runs either way.
    const bool finished = !s->ioHandler || s->ioHandler->Finish();
    DropHandlers(s);
    delete[] s->name;
    s->name = nullptr;
    KvrArchive* a = s->archive;
    s->archive = nullptr;
    if (a) {
        if (s->sourceArchive && s->sourceArchive != a->handle)
            ReleaseArchivePtr(GetArchivePtr(s->sourceArchive, false));
        ReleaseArchivePtr(a);
    }
    return finished;
}

// A position equal to the file size passes the range check. The handler then trims the count, and
// a count of 0 is a successful read that leaves the buffer untouched.
bool KivraRead(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    const int64_t size = int64_t(s->entry.fileSize);
    char text[160];
    if (r->position < 0 || r->position > size) {
        std::snprintf(text, sizeof text, "%s - offset:%lld out of range (0, %llu)", "kivra_read",
                      (long long)r->position, (unsigned long long)size);
        ReportText(KFILE_ERROR_INVALID_PARAMETER, text);
        return false;
    }
    s->cursor = r->position;
    if (!s->ioHandler) return false;
    r->count = s->ioHandler->GetReadableCount(r->count, s, r->position);
    if (r->count == 0) return true;
    if (s->readFn && s->readFn(s->ioHandler, r->buffer, r->position, r->count)) {
        s->cursor += r->count;
        return true;
    }
    if (s->errorHandler && s->errorHandler->HandleReadKVRFileError(s, r->buffer, s->cursor, r->count)) return false;
    std::snprintf(text, sizeof text, "%s - fail to repair offset %lld amount %d", "kivra_read", (long long)s->cursor,
                  int(r->count));
    ReportText(KFILE_ERROR_INVALID_PARAMETER, text);
    return false;
}

// Writes at the stream's cursor, not at the request's position. Success moves the cursor on by the
// count, so successive writes follow one another; a failed write leaves it in place for the error
// handler.
bool ArchiveWrite(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    if (s->writeFn && s->writeFn(s->ioHandler, r->buffer, s->cursor, r->count)) {
        s->cursor += int64_t(int32_t(r->count));
        return true;
    }
    if (s->errorHandler) s->errorHandler->HandleWriteFileError(s, r->buffer, s->cursor);
    return false;
}

// A flush is the handler's Finish, the same call ArchiveClose makes, so a handler can be finished
// more than once. Without a handler the flush fails.
bool ArchiveFlush(IOLayer*, IORequest* r) { return r->stream->ioHandler && r->stream->ioHandler->Finish(); }

bool EntrySize(IOLayer*, IORequest* r) {
    r->position = int64_t(r->stream->entry.fileSize);
    return true;
}

bool ArchiveSetSize(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    // Taken before the entry is overwritten, since the comparison needs the old size. Only growth
    // goes to the handler; shrinking just changes the entry.
    const int64_t old = int64_t(s->entry.fileSize);
    s->entry.fileSize = uint64_t(r->position);
    if (old < r->position) return s->ioHandler && s->ioHandler->Grow(r->position);
    return true;
}

}  // namespace

const IOLayer kArchiveFileLayer = {kMaskArchiveFile,
                                   nullptr,
                                   {ArchiveOpen, ArchiveClose, KivraRead, ArchiveWrite, ArchiveFlush, EntrySize,
                                    ArchiveSetSize, nullptr, nullptr, nullptr, nullptr}};

}  // namespace System_Kivra

// Tests kFileCompressed alone, not the kFileAnyCompression mask that MakeHandler goes by. A null
// file or record gives false.
bool KFileIsCompressed(HKFile file) {
    return file && file->record && (file->record->entry.flags & System_Kivra::kFileCompressed);
}
