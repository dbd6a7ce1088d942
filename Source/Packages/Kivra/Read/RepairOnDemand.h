// Repair on demand for archives installed by streaming: damaged bytes are
// marked missing in the archive's partial file, fetched again by the next
// read and checked again. Every step goes to "Logs/repair-on-demand.log".
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/IO/IOHandler.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Tarnwell/Sys/File/File.h"

struct KvrArchive;

namespace Tarnwell::Kivra {

using System_Kivra::StreamRecord;

class KvrRepairOnDemandErrorHandler : public KvrErrorHandler {
public:
    bool HandleInitSectorTableError(StreamRecord* file, void* buffer, int64_t offset, uint32_t length) override;
    bool HandleMD5BlockError(StreamRecord* file, uint8_t* data, uint64_t covered, uint32_t index, uint32_t chunk,
                             uint32_t amount, uint8_t* digest) override;
    bool HandleNonStreamableFileError(StreamRecord* file, void* buffer, int64_t offset, uint32_t count) override;
};

// The handler an archived file gets at its open.
KvrErrorHandler* MakeErrorHandler(const StreamRecord* file, uint32_t openMode);

// Process-wide hooks; unset ones are skipped.
using RepairDetected = void (*)(const char* tag, int64_t offsetOrBlock, int64_t length);
using RepairFailed = void (*)(const char* id, int64_t offset, int64_t length, const char* error);
using RepairRepaired = void (*)(const char* idOrTag, int64_t offset, int64_t length);
void SetRepairCallbacks(RepairDetected detected, RepairFailed failed, RepairRepaired repaired);

void RepairLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Marks [offset, offset + length) of the on-disk file missing in its
// partial file, so that the next read through streaming fetches it again.
bool MarkRangeRemote(File::FileHandle handle, int64_t offset, int64_t length);
// True when the archive's on-disk file is a streamed file with a partial file.
bool IsRepairable(const StreamRecord* file);
bool IsRepairable(const KvrArchive* archive);
// A damaged section of the archive's file (archive positions) is marked missing.
bool RepairChunk(const KvrArchive* archive, int64_t offset, uint32_t length);
// An archived file's whole region (its stored bytes and chunk digests) is
// marked missing, with a line in the repair log.
bool MarkFileRemote(const StreamRecord* file);
// Between the tries of a failed read: true when the next try may succeed,
// because the file was marked missing (the try fetches it again) or its
// cached copy was dropped and holder now reads the next copy instead.
// Without a holder a dropped copy cannot be replaced: false.
bool RepairOnReadFailure(StreamRecord* file, HKFile holder = nullptr);
// A cache archive's copy of the file is deleted from it; true when it went.
bool PurgeCachedFile(const StreamRecord* file);
// A file that streaming cannot fetch again: its copy is deleted from its
// archive and count bytes at offset are read into buffer from the next copy
// the search finds. A ".wav" is not reloaded (it is made again from its source).
bool RepairCacheFile(StreamRecord* file, void* buffer, int64_t offset, uint32_t count);
// A header that failed its checks at offset: the window of length bytes is
// marked missing, so that the search reads it fetched again.
bool HandleKVRHeaderError(const KvrArchive* archive, int64_t offset, uint32_t length);
// A version 3 header whose MD5 differs: fetched again into buffer (at
// least 208 bytes) and checked, up to three times.
bool HandleKVRHeaderV3Error(const KvrArchive* archive, uint8_t* buffer, int64_t offset, uint32_t length);
// A table whose MD5 differs: fetched again into buffer and checked, up to three times.
bool HandleLoadAndVerify(const KvrArchive* archive, void* buffer, int64_t offset, uint32_t length,
                         const uint8_t* expected);

}  // namespace Tarnwell::Kivra
