// Files of a writable archive: creating one (an entry reserved and a stream
// to fill it), removing names from the tables, deletion markers, file times,
// copied entry values, and the stream over the user-data area.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Source/Packages/Kivra/Archive/ArchiveState.h"
#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/ArchiveTableLoad.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Source/Packages/Kivra/Write/ReadWriteHandler.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/Path.h"

using namespace System_Kivra;

namespace {

namespace File = Tarnwell::File;

// The sum of the next three bits, 0x400, 0x20 and 0x4: what a caller's flags say about the stream
// and not about the entry.
constexpr uint32_t kStreamOptions = 0x424;
constexpr uint32_t kOptionNoAttributes = 0x400;
constexpr uint32_t kOptionLocked = 0x20;
constexpr uint32_t kModeWrite = 0x4;
constexpr uint32_t kFilePatchFile = 0x00100000;
constexpr uint32_t kUserDataMask = 0x8002;
constexpr size_t kNameCapacity = 1023;
constexpr size_t kPathCapacity = 2048;

// Makes the parent folders first, then opens the file writable. "a/b/c.txt" makes "a/b"; a name
// without a slash, or one directly below the root, has no folder to make.
bool CreateDiskFile(const std::string& path, HKFile* out) {
    const size_t cut = path.find_last_of('/');
    // A folder that could not be made shows as the open's failure.
    if (cut != std::string::npos && cut > 0) (void)File::CreateDirectory(path.substr(0, cut).c_str(), true);
    if (Stream::OpenDisk(path.c_str(), Stream::kOptionWritable, out)) return true;
    KFileSetLastError(KFILE_ERROR_FILE_INVALID);
    return false;
}

std::string Normalised(const char* name) {
    std::string n(name);
    for (char& c : n)
        if (c == '/') c = '\\';
    if (n.size() > kNameCapacity) n.resize(kNameCapacity);
    return n;
}

// The write check goes on the stack only when the archive keeps CRC-32 or MD5 values and the
// caller has not set the no-attributes option. The patch bit comes from the entry's flags, the
// lock from the options.
uint32_t StackMask(const KvrArchive* a, uint32_t options, uint32_t entryFlags) {
    uint32_t mask = kMaskArchiveFile | kMaskNoBaseOffset;
    if ((a->checksumFlags & (kChecksumCrc32 | kChecksumMd5)) && !(options & kOptionNoAttributes))
        mask |= kMaskWriteCheck;
    if (options & kOptionLocked) mask |= kMaskLock;
    if (entryFlags & kFilePatchFile) mask |= kMaskPatchChain;
    return mask;
}

// The stream of a new entry; its bytes go through a chunk digest view in an
// archive with chunk digests.
HKFile OpenNewFileStream(KvrArchive* a, const std::string& name, KvrBlockEntry entry, int32_t block, uint32_t options) {
    // Single unit means nothing for an empty or uncompressed file. The entry is a parameter by
    // value, so the copy already in the block table is not changed here.
    if (entry.fileSize == 0 || !(entry.flags & kFileAnyCompression)) entry.flags &= ~kFileSingleUnit;
    IORequest open;
    open.path = name.c_str();
    // The archive itself travels in this field, not a second path.
    open.secondPath = a;
    open.entry = &entry;
    open.entryIndex = block;
    // The no-attributes option only shapes the stack; in the open mode the
    // same bit would ask for raw, read-only access.
    open.mode = (options & ~kOptionNoAttributes) | kModeWrite;
    StreamRecord* s = Stream::Create(StackMask(a, options, entry.flags), &open);
    if (!s) return nullptr;
    if (a->RawChunkSize() > 0 && (entry.storedSize || entry.fileSize) && s->ioHandler) {
        StreamRecord* view = nullptr;
        if (!Stream::OpenChunkDigestView(s, a->RawChunkSize(), kModeWrite, &view)) {
            // No holder owns the record yet, so it is given one reference and released again in
            // place of a close.
            Stream::AddRef(s);
            Stream::Release(s);
            return nullptr;
        }
        s->ioHandler->SetSource(view);
    }
    HKFile h = Stream::MakeHolder(s);
    if (!h) {
        Stream::AddRef(s);
        Stream::Release(s);
    }
    return h;
}

// Works in a fixed order: backup, old name, space, table entry, stream, and the name record last,
// so a create that fails on the way adds no name to the list.
bool CreateInArchive(KvrArchive* a, const char* given, uint32_t size, uint32_t flags, HKFile* out) {
    const uint32_t options = flags & kStreamOptions;
    // With 0x100400 the options are 0x400 (no write check) and the entry keeps 0x100000, the patch
    // flag.
    uint32_t entryFlags = flags & ~(kStreamOptions | kCreateDiskFile);
    if (!BeginArchiveUpdate(a)) return false;
    const std::string name = Normalised(given);
    const KvrNameKey key = KvrNameKeyOf(name.c_str());
    if (entryFlags & kCreateReplace) {
        // Each successful call removes one hash slot, so the loop ends once every entry of that
        // name is gone. The replace bit is an instruction, not a property of the file, and is
        // cleared before the flags are stored.
        while (DeleteArchiveEntry(a, name.c_str())) {}
        entryFlags &= ~kCreateReplace;
    } else if (a->FindName(key, nullptr)) {
        return false;
    }
    if (!a->ReserveSpace(size)) return false;
    KvrBlockEntry e;
    // No region is assigned yet. DeleteArchiveEntry tests for this value so that it never gives
    // back room the file did not get.
    e.dataOffset = kUnplacedOffset;
    e.fileSize = size;
    e.flags = entryFlags;
    if ((e.flags & kFileCompressed) && !(e.flags & kFileSingleUnit)) e.flags |= kFileSectorChecksums;
    // Taken before the add, because the new entry goes at the end of the block table.
    const int32_t block = int32_t(a->blocks.size());
    if (!a->AddHashEntry(key, e)) return false;
    *out = OpenNewFileStream(a, name, e, block, options);
    // The hash slot and block entry stay behind. An entry without the exists flag and without
    // stored bytes is dropped by the write-back, which then marks its slot deleted.
    if (!*out) {
        ReportError("KFileCreateFile", KFILE_ERROR_FILE_INVALID);
        return false;
    }
    KvrNameRecord r;
    r.name = a->namePool.Add(name.c_str());
    r.blockIndex = block;
    // Grows by a quarter plus 64 to keep spare room small in long lists: 1000 full records become
    // room for 1314. A name the pool could not hold is left out of the list, but the file is still
    // created.
    if (r.name && a->names.size() == a->names.capacity()) a->names.reserve(a->names.size() + a->names.size() / 4 + 64);
    if (r.name) a->names.push_back(r);
    return true;
}

// Null also for an open disk file, which has a record but no archive.
KvrArchive* ArchiveOf(HKFile file) { return file && file->record ? file->record->archive : nullptr; }

}  // namespace

// Probes the hash slots linearly from the name's start slot and removes the first match. The mask
// needs a power-of-two table: with 8 slots and start 6 the order is 6, 7, 0, 1. At most n probes
// are made, so a table without an empty slot still ends the search.
bool System_Kivra::DeleteArchiveEntry(KvrArchive* a, const char* name) {
    const size_t n = a->hashes.size();
    if (n == 0) return false;
    const uint32_t checkA = KvrNameHash(name, kHashCheckA), checkB = KvrNameHash(name, kHashCheckB);
    const size_t start = KvrNameHash(name, kHashStartSlot) & (n - 1);
    for (size_t k = 0; k < n; ++k) {
        KvrHashEntry& h = a->hashes[(start + k) & (n - 1)];
        if (h.blockIndex == kHashEntryEmpty) return false;
        if (h.blockIndex == kHashEntryDeleted || h.checkA != checkA || h.checkB != checkB) continue;
        const uint32_t block = h.blockIndex;
        // Backwards, so an erase shifts only records already looked at.
        for (size_t i = a->names.size(); i-- > 0;)
            if (a->names[i].name && strcasecmp(a->names[i].name, name) == 0) a->names.erase(a->names.begin() + i);
        // A slot may become empty only if the next one is. Otherwise a name that started here and
        // was pushed further along could no longer be found, as a search stops at an empty slot
        // but passes a deleted one.
        const bool nextEmpty = a->hashes[(start + k + 1) & (n - 1)].blockIndex == kHashEntryEmpty;
        h.blockIndex = nextEmpty ? kHashEntryEmpty : kHashEntryDeleted;
        KvrBlockEntry e;
        if (!a->GetBlockEntry(block, &e)) return true;
        e.flags &= ~kFileExists;
        const uint64_t region = RegionSize(e.storedSize, a->RawChunkSize());
        // Only room the backup holds is given back at once: an area below it
        // belongs to the state a restore brings back.
        if (e.dataOffset != kUnplacedOffset && e.dataOffset >= a->backupRegionStart &&
            e.dataOffset + region == a->endOfData) {
            // Commits none of the region: with offset 5000, region 300 and end 5300, the end of
            // data returns to 5000. The zeroed size lets the write-back drop the entry; one that
            // keeps its size stays as a free area.
            a->CommitSpace(e.dataOffset, region, 0);
            e.storedSize = e.fileSize = 0;
        }
        a->PutBlockEntry(block, e);
        return true;
    }
    return false;
}

bool KFileCreateFile(HKArchive handle, const char* name, uint32_t size, uint32_t flags, HKFile* out) {
    if (out) *out = nullptr;
    // Line breaks are refused because "(listfile)" holds one name per line.
    if (!name || !out || std::strpbrk(name, "\r\n")) return false;
    if (flags & kCreateDiskFile) {
        char base[kArchivePathCapacity];
        char joined[kPathCapacity];
        std::string path = name;
        if (!File::IsAbsolutePath(name)) {
            (void)KFileGetBasePath(base, sizeof base);  // the buffer holds any base path
            Tarnwell::String::JoinPath(joined, sizeof joined, base, name);
            path = joined;
        }
        return CreateDiskFile(path, out);
    }
    ArchivePtrGuard a(handle, ArchivePtrGuard::kSpaceThenArchive);
    if (!a) return false;
    std::string full = a->prefix + name;
    // Checked on prefix and name together, at 1024 bytes, and again at each base archive as
    // prefixes add up.
    if (full.size() > kPathCapacity / 2) return false;
    if (a->baseArchive) {
        // Read before the guard lets the archive go; the base archive then takes its own locks in
        // the nested call.
        const HKArchive base = a->baseArchive;
        a.Reset(0);
        return KFileCreateFile(base, full.c_str(), size, flags, out);
    }
    // An archive without a stream is a folder on disk: the prefixed name is the path, and size and
    // flags have no effect.
    if (!a->baseStream) {
        for (char& c : full)
            if (c == '\\') c = '/';
        return CreateDiskFile(full, out);
    }
    return CreateInArchive(a.Get(), full.c_str(), size, flags, out);
}

bool KFileCreateDeleteMarker(HKArchive handle, const char* name) {
    {
        // The guard ends with this block, since KFileCreateFile takes the locks itself.
        ArchivePtrGuard a(handle);
        if (!a || !a->baseStream) return false;
    }
    HKFile f = nullptr;
    // Without the replace flag an existing name makes this fail, so the caller deletes the file
    // first.
    if (!KFileCreateFile(handle, name, 0, 0, &f)) return false;
    // The exists flag keeps the write-back from dropping an entry that has no stored bytes.
    f->record->entry.flags |= kFileExists | kFileDeleteMarker;
    // No write will ever place this file, and the write-back's placing of empty files passes over
    // markers, so the offset is set here.
    f->record->entry.dataOffset = 0;
    bool ok = StoreStreamEntry(f->record);
    // Flush and close run even after a failure, so the stream is not left open.
    ok = Stream::Flush(f) && ok;
    return Stream::Close(f) && ok;
}

bool KFileSetFileTime(HKFile file, uint64_t fileTime) {
    KvrArchive* a = ArchiveOf(file);
    if (!a) return false;
    std::lock_guard<std::recursive_mutex> space(a->spaceMutex);  // before the archive, as writers take them
    std::lock_guard<std::recursive_mutex> lock(a->mutex);
    // Without a backup the archive must stay as it is.
    if (!BeginArchiveUpdate(a)) return false;
    file->record->entry.fileTime = fileTime;
    return StoreStreamEntry(file->record);
}

// Copies everything but the data offset, which stays the target's own. The sizes, digests and
// flags are true of the target only if its region holds the same stored bytes as the source.
bool KFileCopyFileInfo(HKFile target, HKFile source) {
    if (!source || !source->record || !ArchiveOf(target)) return false;
    const KvrBlockEntry& from = source->record->entry;
    KvrBlockEntry& to = target->record->entry;
    to.storedSize = from.storedSize;
    to.fileSize = from.fileSize;
    to.crc32 = from.crc32;
    std::memcpy(to.md5, from.md5, sizeof to.md5);
    to.fileTime = from.fileTime;
    to.flags = from.flags;
    to.digestFlag = from.digestFlag;
    to.extraFlag = from.extraFlag;
    return StoreStreamEntry(target->record);
}

// Finishing the file commits its region into the archive's space and
// releases the allocation lock its first placed write took.
bool KFileCommitFileSpace(HKFile file) {
    if (!ArchiveOf(file)) return false;
    return Stream::Flush(file);
}
