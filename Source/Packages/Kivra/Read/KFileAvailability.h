// Whether archived files of streamed archives are present locally, how many
// of their bytes are, and asking streaming to make them local. A file maps
// to its region in the archive's file: its stored bytes and, in archives
// with chunk digests, the 16-byte digest of each chunk behind them.
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Streaming/Storage/RequestQueue.h"

[[nodiscard]] bool KFileIsStreamedArchive(const char* archivePath);
// By the archive file's path: 1 present (also while streaming is off or for
// an archive that is not streamed), 0 missing, -1 for a null path.
[[nodiscard]] int KFileIsArchiveRangeAvailable(const char* archivePath, int64_t offset, int64_t length);
// Forgets the range of the archive file, so that its next read fetches it again.
[[nodiscard]] bool KFileMarkArchiveRangeMissing(const char* archivePath, int64_t offset, int64_t length);
// True for an invalid handle; else whether the block's region is present.
[[nodiscard]] bool KFileIsBlockAvailable(HKArchive archive, uint32_t block);
// A patch, unless skipChain, counts as present only with its whole chain.
[[nodiscard]] bool KFileIsOpenFileAvailable(HKFile file, bool skipChain);
// A range of a compressed file is checked by the sectors that hold it.
[[nodiscard]] bool KFileIsOpenFileRangeAvailable(HKFile file, int64_t offset, int64_t length);
// True also when the file cannot be opened.
[[nodiscard]] bool KFileCheckRangeAvailable(HKArchive archive, const char* name, int64_t offset, int64_t length);
// 1 present (or streaming off), 0 missing, -1 not found; a patch is present
// when it and every copy it is built from are.
[[nodiscard]] int KFileCheckAvailable(HKArchive archive, const char* name);
// In the open archive of that name.
[[nodiscard]] int KFileCheckAvailableInArchiveFile(const char* archiveName, const char* name);
[[nodiscard]] int KFileCheckAvailableAnywhere(const char* name);
// Forgets the file's region so that its next read fetches it again.
[[nodiscard]] bool KFileMarkFileMissing(HKArchive archive, const char* name);
[[nodiscard]] bool KFileMarkFileMissingAnywhere(const char* name);

// Making files local. The completion, when given, is taken over: it
// completes with false when the bytes could not be made local. A patch is
// made local whole, with every copy it is built from.
[[nodiscard]] bool KFileMakeOpenFileLocal(HKFile file, bool synchronous, int* outcome,
                                          Tarnwell::Streaming::CompletionCallback* completion, int32_t priority);
// [offset, offset + length) of the named file's bytes with their digests;
// for a compressed file the sectors that hold them.
[[nodiscard]] bool KFileMakeFileRangeLocal(HKArchive archive, const char* name, int64_t offset, int64_t length,
                                           bool synchronous, int* outcome,
                                           Tarnwell::Streaming::CompletionCallback* completion, int32_t priority);
[[nodiscard]] bool KFileMakeOpenFileRangeLocal(HKFile file, int64_t offset, int64_t length, bool synchronous,
                                               int* outcome, Tarnwell::Streaming::CompletionCallback* completion,
                                               int32_t priority);
[[nodiscard]] bool KFileMakeArchiveFileRangeLocal(const char* archiveName, const char* name, int64_t offset,
                                                  int64_t length, bool synchronous, int* outcome,
                                                  Tarnwell::Streaming::CompletionCallback* completion,
                                                  int32_t priority);
// The whole file, found in any archive.
[[nodiscard]] bool KFileMakeFileLocalAnywhere(const char* name, bool synchronous, int* outcome,
                                              Tarnwell::Streaming::CompletionCallback* completion, int32_t priority);

// Adds the file's region to total and its present bytes to local.
[[nodiscard]] bool KFileGetFileLocalBytes(HKFile file, int64_t* local, int64_t* total);
[[nodiscard]] bool KFileGetFileRangeLocalBytes(HKFile file, int64_t offset, int64_t length, int64_t* local,
                                               int64_t* total);
// The same by name; archive 0 searches every archive.
[[nodiscard]] bool KFileGetNamedFileLocalBytes(HKArchive archive, const char* name, int64_t* local, int64_t* total);
[[nodiscard]] bool KFileGetNamedFileRangeLocalBytes(HKArchive archive, const char* name, int64_t offset, int64_t length,
                                                    int64_t* local, int64_t* total);

struct KFileRangeLocal {
    uint32_t complete;  // every byte of the range's region is local
    uint32_t local;     // the low 32 bits of the local byte count
};
KFileRangeLocal KFileCheckRangeLocal(HKArchive archive, const char* name, int64_t offset, int64_t length);

namespace Tarnwell::Streaming {

// [offset, offset + length) of an open archived file, cut to its size and
// moved to its position in the archive's file; false for an empty file.
[[nodiscard]] bool MakeHandleRangeLocal(HKFile file, int64_t offset, int64_t length, bool synchronous, int* outcome,
                                        CompletionCallback* completion, int32_t priority);
// The same for a block of an archive, cut to its region; true for an
// invalid archive handle.
[[nodiscard]] bool MakeArchiveFileRangeLocal(HKArchive archive, uint32_t block, int64_t offset, int64_t length,
                                             bool synchronous);

}  // namespace Tarnwell::Streaming
