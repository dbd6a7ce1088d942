// Questions about open archives and their files: which open archive has a
// name, how an archive is named in messages, where a file's entry is and
// what it says, and loading a file into a caller's buffer.
#include <strings.h>
#include <cstring>

#include "Source/Packages/Kivra/Archive/ArchiveState.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Patch/PatchChain.h"

using namespace System_Kivra;

namespace {

// Lookup flag: the archives after the given one in priority order.
constexpr uint32_t kFlagSearchAfter = 0x1000;

// A view's entries live in its base archive.
bool EntryOf(KvrArchive* a, int32_t block, KvrBlockEntry* out) {
    KvrArchive* tables = a && a->baseArchive ? GetArchivePtr(a->baseArchive, false) : a;
    return tables && block >= 0 && tables->GetBlockEntry(uint32_t(block), out);
}

}  // namespace

HKArchive KFileFindOpenArchiveView(const char* name, const char* prefix) {
    const char* wanted = prefix ? prefix : "";
    for (int i = 0; i < kArchiveSlotCount; ++i) {
        ArchiveSlot& slot = GetArchiveSlots()[i];
        const HKArchive h = slot.handle.load();
        if (!h) continue;
        ArchivePtrGuard a(h);
        if (a && name && strcasecmp(a->name, name) == 0 && strcasecmp(a->prefix.c_str(), wanted) == 0) return h;
    }
    return 0;
}

HKArchive KFileFindOpenArchive(const char* name) { return KFileFindOpenArchiveView(name, nullptr); }

bool GetFileBlockEntryCopy(HKArchive archive, const char* name, const uint8_t* md5, uint32_t flags, KvrFileInfo* info,
                           KvrArchive** outArchive, KvrBlockEntry* outEntry) {
    KvrArchive* found = nullptr;
    HKArchive handle = 0;
    int32_t block = -1;
    const int code = GetFileBlockEntry(archive, name, md5, flags, &handle, &found, &block, nullptr, -1);
    KvrBlockEntry entry;
    if (code != 1 || !EntryOf(found, block, &entry)) {
        if (found) ReleaseArchivePtr(found);
        return false;
    }
    if (outEntry) *outEntry = entry;
    if (info && !info->archive) info->archive = handle;
    if (outArchive) *outArchive = found;
    else ReleaseArchivePtr(found);
    return true;
}

bool GetFileBlockInfo(HKArchive archive, const char* name, const uint8_t* md5, uint32_t flags, KvrFileInfo* info) {
    if (!info) return false;
    KvrArchive* found = nullptr;
    if (!GetFileBlockEntryCopy(archive, name, md5, flags, info, &found, &info->entry)) return false;
    KvrArchive* owner = found->baseArchive ? GetArchivePtr(found->baseArchive, false) : found;
    info->file = owner && owner->baseStream && owner->baseStream->record ? owner->baseStream->record->file : nullptr;
    ReleaseArchivePtr(found);
    return true;
}

bool IsPatchEntry(const KvrBlockEntry& entry) { return entry.extraFlag || (entry.flags & kFilePatch); }

int CheckFileDigest(KvrFileInfo* info, const char* name) {
    if (!info || !IsPatchEntry(info->entry)) return 0;
    // Opening the patch reads its digests and opens the copy it applies to.
    HKFile patch = nullptr;
    if (!info->archive || !KFileOpenFileEx(info->archive, name, nullptr, kOpenRawPatches, &patch, nullptr, -1))
        return 2;
    uint8_t base[16], result[16];
    const bool known = KFileGetPatchDigests(patch, base, result);
    KFileCloseUnwritten(patch);
    if (!known || std::memcmp(base, result, 16) == 0) return 2;
    // The copy's own archive, not the patch's: its bytes are in that file.
    KvrFileInfo next;
    if (!GetFileBlockInfo(info->archive, name, base, kFlagSearchAfter, &next)) return 2;
    *info = next;
    return 1;
}

bool KFileGetArchivePatchMetadata(HKArchive archive, std::vector<uint8_t>* out) {
    ArchivePtrGuard a(archive);
    if (!a || !out) return false;
    const bool loaded = LoadPatchMetadata(a.Get());
    out->assign(a->patchMetadata.begin(), a->patchMetadata.end());
    return loaded;
}

uint64_t KFileGetFileOffset(HKFile file) { return file && file->record ? file->record->entry.dataOffset : 0; }

void HKFileHolder::Copy(KFileHolder* target, const KFileHolder* source) {
    if (!target || !source) return;
    Stream::AddRef(source->record);
    target->record = source->record;
}
