// Lookups that hand out a file's entry and the archive it was found in.
#pragma once

#include <cstdint>
#include <vector>

#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Format/KvrBlockEntry.h"
#include "Tarnwell/Sys/File/File.h"

struct KvrArchive;

struct KvrFileInfo {
    HKArchive archive = 0;
    Tarnwell::File::FileHandle file = nullptr;  // the archive's base file
    KvrBlockEntry entry;
};

// The first slot whose archive name and prefix match, case-blind (no prefix
// counts as an empty one); 0 when none.
HKArchive KFileFindOpenArchiveView(const char* name, const char* prefix);
HKArchive KFileFindOpenArchive(const char* name);
// True when found in an archive's tables: the entry is copied and the
// archive stays referenced for the caller when outArchive is given.
[[nodiscard]] bool GetFileBlockEntryCopy(HKArchive archive, const char* name, const uint8_t* md5, uint32_t flags,
                                         KvrFileInfo* info, KvrArchive** outArchive, KvrBlockEntry* outEntry);
[[nodiscard]] bool GetFileBlockInfo(HKArchive archive, const char* name, const uint8_t* md5, uint32_t flags,
                                    KvrFileInfo* info);
// The entry is a patch: rebuilt from a copy in an older archive.
[[nodiscard]] bool IsPatchEntry(const KvrBlockEntry& entry);
// Where the copy a patch applies to lies: 0 the info's file is no patch;
// 1 info now names that copy (its archive, base file and entry); 2 the
// patch cannot be opened, names no base, or its base is in no later archive.
[[nodiscard]] int CheckFileDigest(KvrFileInfo* info, const char* name);
[[nodiscard]] bool KFileGetArchivePatchMetadata(HKArchive archive, std::vector<uint8_t>* out);
uint64_t KFileGetFileOffset(HKFile file);

struct HKFileHolder {
    // target takes one more reference on source's stream.
    static void Copy(KFileHolder* target, const KFileHolder* source);
};
