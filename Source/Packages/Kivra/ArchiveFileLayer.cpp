// The archive-file base (mask bit 2): a file inside an archive, moved through
// its io handler. Opening, closing and reading (sector tables, decompression,
// repair) are added by the archive reader; this file holds the handlers that
// only need the stream record.
#include "Source/Packages/Kivra/IOLayer.h"
#include "Source/Packages/Kivra/StreamRecord.h"

namespace System_Kivra {
namespace {

bool ArchiveWrite(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    if (s->writeFn && s->writeFn(s->ioHandler, r->buffer, s->cursor, r->count)) {
        s->cursor += int64_t(int32_t(r->count));
        return true;
    }
    if (s->errorHandler) s->errorHandler->OnWriteFailure(s, r->buffer, s->cursor);
    return false;
}

bool ArchiveFlush(IOLayer*, IORequest* r) {
    return r->stream->ioHandler && r->stream->ioHandler->Flush();
}

bool EntrySize(IOLayer*, IORequest* r) {
    r->position = int64_t(r->stream->entry.fileSize);
    return true;
}

bool ArchiveSetSize(IOLayer*, IORequest* r) {
    StreamRecord* s = r->stream;
    const int64_t old = int64_t(s->entry.fileSize);
    s->entry.fileSize = uint64_t(r->position);
    if (old < r->position) return s->ioHandler && s->ioHandler->Grow(r->position);
    return true;
}

bool ArchiveAdjustRange(IOLayer*, IORequest* r) {
    return r->stream->ioHandler && r->stream->ioHandler->AdjustRange(&r->position, &r->count);
}

}  // namespace

const IOLayer kArchiveFileLayer = {kMaskArchiveFile,
                                   nullptr,
                                   {nullptr, nullptr, nullptr, ArchiveWrite, ArchiveFlush, EntrySize,
                                    ArchiveSetSize, nullptr, nullptr, nullptr, ArchiveAdjustRange}};

// The size-only layer (mask bit 0x200) answers the entry's size; its Open
// and Read, which read a patch file's header first, come with the patch
// reader.
const IOLayer kSizeOnlyLayer = {kMaskSizeOnly,
                                nullptr,
                                {nullptr, nullptr, nullptr, nullptr, nullptr, EntrySize, nullptr,
                                 nullptr, nullptr, nullptr, nullptr}};

}  // namespace System_Kivra
