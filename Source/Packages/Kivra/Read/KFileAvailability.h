// Whether archived files of streamed archives are present locally, how many
// of their bytes are, and asking streaming to make them local. A file maps
// to its region in the archive's file: its stored bytes and, in archives
// with chunk digests, the 16-byte digest of each chunk behind them.
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Streaming/Storage/RequestQueue.h"

[[nodiscard]] bool KFileIsStreamedArchive(const char* archivePath);
// True for an invalid handle; else whether the block's region is present.
[[nodiscard]] bool KFileIsBlockAvailable(HKArchive archive, uint32_t block);
// A patch, unless skipChain, counts as present only with its whole chain.
[[nodiscard]] bool KFileIsOpenFileAvailable(HKFile file, bool skipChain);
// 1 present (or streaming off), 0 missing, -1 not found; a patch is present
// when it and every copy it is built from are.
[[nodiscard]] int KFileCheckAvailable(HKArchive archive, const char* name);

// Making files local. The completion, when given, is taken over: it
// completes with false when the bytes could not be made local. A patch is
// made local whole, with every copy it is built from.
[[nodiscard]] bool KFileMakeOpenFileLocal(HKFile file, bool synchronous, int* outcome,
                                          Tarnwell::Streaming::CompletionCallback* completion, int32_t priority);
