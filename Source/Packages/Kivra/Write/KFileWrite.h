// The write side of the archive library: creating archives and the files in
// them, deleting files, user data, copying files between archives and
// listing an archive's names. Changes stay in memory until the archive's
// last reference goes; then its tables are written back, protected by the
// ".writeCacheBackup" side file.
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/Archive/KFile.h"

struct KvrArchive;
struct KvrCreateOptions;

struct KvrCreateArchiveParams;

// File creation flags beside the entry flags.
constexpr uint32_t kCreateReplace = 0x1;
constexpr uint32_t kCreateDiskFile = 0x2;
constexpr uint32_t kCreateCompressed = 0x200;

// The installer's options: sectors of 16,384 bytes, the rest as default.
KvrCreateOptions KvrInstallerCreateOptions();

[[nodiscard]] bool KFileCreateArchive(HKFile base, const char* name, int32_t priority, uint32_t userDataSize,
                                      HKArchive* out, const KvrCreateOptions* options);
// The path must not exist yet.
[[nodiscard]] bool KFileCreateArchiveAtPath(const char* path, int32_t priority, uint32_t userDataSize, HKArchive* out,
                                            const KvrCreateOptions* options);
[[nodiscard]] bool KFileCreateArchiveEx(const char* path, HKArchive* out, KvrCreateArchiveParams* params);

// Prepares an opened archive for its first change: backup, zeroed magic,
// write-back hook. False when the archive may not be changed now.
[[nodiscard]] bool BeginArchiveUpdate(KvrArchive* archive);
[[nodiscard]] bool WriteArchiveBackup(KvrArchive* archive);

[[nodiscard]] bool KFileCreateFile(HKArchive archive, const char* name, uint32_t size, uint32_t flags, HKFile* out);
// Writes at the file's position, which advances.
[[nodiscard]] bool KFileWriteFile(HKFile file, const void* buffer, uint32_t count);
[[nodiscard]] bool KFileCreateDeleteMarker(HKArchive archive, const char* name);
// 0 failure, 1 removed from an archive, 2 removed from disk.
[[nodiscard]] int KFileDeleteFile(HKArchive archive, const char* name, uint32_t flags);
[[nodiscard]] bool KFileSetFileTime(HKFile file, uint64_t fileTime);
[[nodiscard]] bool KFileCopyFileInfo(HKFile target, HKFile source);
// Completes a written file's space accounting and releases the archive's
// allocation lock its writes took.
[[nodiscard]] bool KFileCommitFileSpace(HKFile file);

// The close hook that stores every change; then the backup goes.
[[nodiscard]] bool WriteArchiveChanges(KvrArchive* archive);

[[nodiscard]] bool KFileCopyFile(HKFile source, HKArchive target, const char* name, uint32_t flags,
                                 uint64_t startOffset);
[[nodiscard]] bool KFileCopyFileFastIfPossible(HKFile source, HKArchive target, const char* name, uint32_t flags,
                                               uint64_t startOffset);
[[nodiscard]] bool KFileCanCopyFileFast(HKFile source, HKArchive target, uint32_t flags, uint64_t startOffset);
[[nodiscard]] bool InternalCopyFileSlow(HKFile source, HKArchive target, const char* name, uint32_t flags,
                                        bool copyFileTime, uint64_t startOffset);
namespace System_Kivra {
[[nodiscard]] bool CopyFileFast(HKFile source, HKArchive target, const char* name, uint32_t flags);
// Removes one entry of the name (any locale) from the tables and the name
// list; false when there is none.
[[nodiscard]] bool DeleteArchiveEntry(KvrArchive* archive, const char* name);
}  // namespace System_Kivra

// Enumeration flags and the codes of KFileEnumeratorNext.
enum KFileEnumFlags : uint32_t {
    kEnumRecursive = 0x1,
    kEnumFiles = 0x2,
    kEnumFolders = 0x4,
    kEnumDeletionMarkers = 0x8,
    kEnumBlockOrder = 0x10,
};
enum KFileEnumResult : int {
    kEnumDone = 0,
    kEnumDoneNamesFailed = 1,
    kEnumFile = 2,
    kEnumFolder = 3,
    kEnumDeletionMarker = 4,
    kEnumNameTooLong = 6,
};

namespace Tarnwell::Kivra {
class Enumerator;
}
using HKEnumerator = Tarnwell::Kivra::Enumerator*;

[[nodiscard]] bool KFileOpenArchiveEnumerator(HKArchive archive, const char* prefix, uint32_t flags, HKEnumerator* out);
[[nodiscard]] int KFileEnumeratorNext(HKEnumerator enumerator, char* buffer, uint32_t size);
[[nodiscard]] bool KFileCloseArchiveEnumerator(HKEnumerator enumerator);
