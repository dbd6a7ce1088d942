// The side file that protects a table write-back: named like the archive
// with ".writeCacheBackup" appended, it holds the header and table region
// as they were before the archive's first change.
#pragma once

namespace System_Kivra {

// Run before every open by path. The backup is applied only when it checks
// (size and MD5) and the header position it records no longer holds a valid
// header (an interrupted change); a backup beside a valid header is stale
// (its deletion failed after a completed write-back) and is only deleted.
// Either way the backup is gone afterwards. True when it was applied.
bool RestoreFromWriteCacheBackup(const char* archivePath);
void DeleteWriteCacheBackup(const char* archivePath);

}  // namespace System_Kivra
