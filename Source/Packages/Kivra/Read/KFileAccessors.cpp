/*
 * Reads or changes single values in the stream record behind an open file's holder. The functions
 * hold no state of their own, and those that look at a record test for a missing one first, so a
 * null holder is a valid argument.
 */
#include "Source/Packages/Kivra/Read/KFileAccessors.h"

#include <libdeflate.h>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"

namespace {

using System_Kivra::StreamRecord;

StreamRecord* RecordOf(HKFile file) { return file ? file->record : nullptr; }

}  // namespace

const char* KFileGetFileName(HKFile file) {
    const StreamRecord* s = RecordOf(file);
    return s && s->name ? s->name : "";
}

HKArchive KFileGetSourceArchiveHandle(HKFile file) {
    const StreamRecord* s = RecordOf(file);
    if (!s) return 0;
    // The source handle is set when the file was opened through an archive other than the one
    // whose tables list it, so it wins over the record's own archive.
    if (s->sourceArchive) return s->sourceArchive;
    return s->archive ? s->archive->handle : 0;
}

int64_t KFileSetFilePosition(HKFile file, int64_t distance, int origin) {
    StreamRecord* s = RecordOf(file);
    int64_t from = 0;
    if (s && origin == 1) from = s->cursor;
    if (s && origin == 2) from = KFileGetFileSize(file);
    // With a size of 100, origin 2 and distance -30 give 70, while -130 gives -30 and is stored as
    // 0. There is no upper cap.
    int64_t position = from + distance;
    if (position < 0) position = 0;
    if (s) s->cursor = position;
    return position;
}

uint32_t KFileGetFileFlags(HKFile file) {
    const StreamRecord* s = RecordOf(file);
    return s ? s->entry.flags : 0;
}

uint8_t KFileGetPatchBit(HKFile file) {
    const StreamRecord* s = RecordOf(file);
    return s ? s->entry.extraFlag : 0;
}

Tarnwell::File::FileHandle KFileGetDiskFileHandle(HKFile file) {
    const StreamRecord* s = RecordOf(file);
    return s ? s->file : nullptr;
}

uint32_t ComputeCrc32(const void* data, uint32_t length, uint32_t seed) { return libdeflate_crc32(seed, data, length); }
