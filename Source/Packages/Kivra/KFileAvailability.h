// Whether archived files of streamed archives are present locally, how many
// of their bytes are, and asking streaming to make them local. A file maps
// to its region in the archive's file: its stored bytes and, in archives
// with chunk digests, the 16-byte digest of each chunk behind them.
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/KFile.h"
#include "Source/Packages/Streaming/RequestQueue.h"

bool KFileIsStreamedArchive(const char* archivePath);
// True for an invalid handle; else whether the block's region is present.
bool KFileIsBlockAvailable(HKArchive archive, uint32_t block);
bool KFileIsOpenFileAvailable(HKFile file, bool skipChain);
// 1 present (or streaming off), 0 missing, -1 not found.
int KFileCheckAvailable(HKArchive archive, const char* name);
int KFileCheckAvailableAnywhere(const char* name);
// The whole file; completion is taken over as with the streaming requests.
bool KFileMakeOpenFileLocal(HKFile file, bool synchronous, int* outcome,
                            Tarnwell::Streaming::CompletionCallback* completion, int32_t priority);
// [offset, offset + length) of the named file's bytes, with their digests.
bool KFileMakeFileRangeLocal(HKArchive archive, const char* name, int64_t offset, int64_t length, bool synchronous,
                             int* outcome, Tarnwell::Streaming::CompletionCallback* completion, int32_t priority);
// Adds the file's region to total and its present bytes to local.
bool KFileGetFileLocalBytes(HKFile file, int64_t* local, int64_t* total);
bool KFileGetFileRangeLocalBytes(HKFile file, int64_t offset, int64_t length, int64_t* local, int64_t* total);

namespace Tarnwell::Streaming {

// [offset, offset + length) of an open archived file, cut to its size and
// moved to its position in the archive's file; false for an empty file.
bool MakeHandleRangeLocal(HKFile file, int64_t offset, int64_t length, bool synchronous, int* outcome,
                          CompletionCallback* completion, int32_t priority);
// The same for a block of an archive, cut to its region; true for an
// invalid archive handle.
bool MakeArchiveFileRangeLocal(HKArchive archive, uint32_t block, int64_t offset, int64_t length, bool synchronous);

}  // namespace Tarnwell::Streaming
