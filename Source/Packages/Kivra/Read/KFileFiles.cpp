// Finding a file by name in one archive or in all open archives by
// priority (optionally on disk first), opening it as a stream, reading with
// a retry, loading it whole, and the archive's patch metadata.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Source/Packages/Kivra/Archive/ArchiveState.h"
#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/ArchiveTableLoad.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"
#include "Source/Packages/Kivra/IO/IOHandler.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Read/RepairOnDemand.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Source/Packages/Kivra/Write/ReadWriteHandler.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/Path.h"
#include "Tarnwell/Sys/Thread/Thread.h"

using namespace System_Kivra;

namespace {

namespace File = Tarnwell::File;

constexpr uint32_t kFlagDiskPath = 0x1;
constexpr uint32_t kFlagDiskName = 0x2;
constexpr uint32_t kFlagNoArchives = 0x8;
constexpr uint32_t kFlagAllArchives = 0x10;
// The same bit as kOptionLock, which carries it on when the name turns out to be a plain disk
// file.
constexpr uint32_t kFlagLocked = 0x20;
constexpr uint32_t kFlagWrite = 0x200;
constexpr uint32_t kFlagAfterGiven = 0x1000;
constexpr size_t kPathCapacity = 1024;
constexpr uint64_t kLoadLimit = 1ull << 32;
constexpr uint32_t kOptionLock = 0x20;

bool IsFile(const std::string& path) { return File::GetPathType(path.c_str()) == File::kPathFile; }

std::string BasePath() {
    char base[kArchivePathCapacity];
    (void)KFileGetBasePath(base, sizeof base);  // the buffer holds any base path
    return base;
}

std::string Join(const std::string& folder, const char* name) {
    char joined[kPathCapacity * 2];
    Tarnwell::String::JoinPath(joined, sizeof joined, folder.c_str(), name);
    return joined;
}

// Tries the bare file name in the base folder first, then the name as a path, each only if its
// flag is set. found is written only on success.
bool SearchDisk(uint32_t flags, const char* name, std::string* found) {
    if (flags & kFlagDiskName) {
        const std::string p = Join(BasePath(), Tarnwell::String::GetFileName(name));
        if (IsFile(p)) {
            *found = p;
            return true;
        }
    }
    if (flags & kFlagDiskPath) {
        // A name with a root is used as it stands; others are taken relative to the base folder.
        std::string p = File::GetRootLength(name) > 0 ? std::string(name) : Join(BasePath(), name);
        // At most 1022 characters are kept, which with the terminator fits the 1024 characters a
        // disk path buffer has.
        if (p.size() > kPathCapacity - 2) p.resize(kPathCapacity - 2);
        if (IsFile(p)) {
            *found = p;
            return true;
        }
    }
    return false;
}

// A null or all-zero digest counts as no digest, and the search then goes by name alone.
bool HasDigest(const uint8_t* md5) {
    if (!md5) return false;
    for (int i = 0; i < 16; ++i)
        if (md5[i]) return true;
    return false;
}

// One search's question and its results, passed from archive to archive. FindInAll reuses the same
// object for each, so emptyFolderMissed carries over from one archive to the next.
struct Search {
    const char* name = nullptr;
    // Hash of the bare name, computed once. It serves archives without a prefix; with a prefix the
    // joined name has to be hashed anew.
    uint64_t hash = 0;
    const uint8_t* md5 = nullptr;
    uint32_t flags = 0;
    // Stored size the entry must have; a negative value accepts any size.
    int64_t storedSize = -1;
    // Lowest block index wanted from a digest match; negative means no preference.
    int64_t hint = -1;
    // Set once a folder archive without a prefix lacked the file. Another one would test the very
    // same disk path, so it is skipped.
    bool emptyFolderMissed = false;
    // Results.
    int64_t block = -1;
    std::string diskPath;
};

// The first block with the digest (at or after the hint when one is given,
// else the last of them), from the archive's MD5 index.
int64_t FindInDigestIndex(KvrArchive* a, const uint8_t* md5, int64_t hint) {
    // Held for building and for looking up, so two threads cannot fill the index at once or read
    // it half built.
    std::lock_guard<std::recursive_mutex> lock(a->mutex);
    if (!a->md5IndexBuilt) {
        a->md5Index.clear();
        // Blocks go in by ascending index, and the lookup below relies on equal digests coming out
        // in that order.
        for (uint32_t i = 0; i < a->BlockCount(); ++i) {
            KvrBlockEntry e;
            if (!a->GetBlockEntry(i, &e) || !(e.flags & kFileExists)) continue;
            std::array<uint8_t, 16> key;
            std::memcpy(key.data(), e.md5, 16);
            a->md5Index.emplace(key, i);
        }
        a->md5IndexBuilt = true;
    }
    std::array<uint8_t, 16> key;
    std::memcpy(key.data(), md5, 16);
    const auto range = a->md5Index.equal_range(key);
    int64_t last = -1;
    // If blocks 4, 9 and 15 share the digest, no hint gives 4, a hint of 8 gives 9, and a hint of
    // 20 gives 15, the last one seen.
    for (auto it = range.first; it != range.second; ++it) {
        if (hint < 0 || int64_t(it->second) >= hint) return it->second;
        last = it->second;
    }
    return last;
}

// Both ways follow the same hint rule and return -1 without a match. The index is not rebuilt here
// once its built flag is set, so it suits only archives whose entries stay put.
int64_t FindByDigest(KvrArchive* a, const uint8_t* md5, int64_t hint) {
    // The entries of an archive being changed move under the search: those
    // are walked as they are.
    if (!(a->openFlags & kOpenWritable) && !a->closeHook) return FindInDigestIndex(a, md5, hint);
    int64_t last = -1;
    for (uint32_t i = 0; i < a->BlockCount(); ++i) {
        KvrBlockEntry e;
        if (!a->GetBlockEntry(i, &e) || !(e.flags & kFileExists) || std::memcmp(e.md5, md5, 16) != 0) continue;
        if (hint < 0 || int64_t(i) >= hint) return i;
        last = i;
    }
    return last;
}

// Uses the HET and BET tables only when the archive has no classic hash table. The hash matters
// only there; FindName works from the joined text and yields a slot, which still has to be turned
// into a block index.
int64_t FindInTables(KvrArchive* a, const std::string& joined, uint64_t hash) {
    if (a->het && a->bet && a->hashes.empty()) return a->het->Find(hash, *a->bet);
    uint32_t slot;
    return a->FindName(joined.c_str(), &slot) ? int64_t(a->hashes[slot].blockIndex) : -1;
}

// Returns 0 for no match, 1 for a block in the tables, 2 for a file of a folder archive, 3 for a
// disk file that takes the place of a prefixed name, and 4 for a deletion marker. The block or the
// disk path is left in the search object.
int FindInArchive(KvrArchive* a, Search* s) {
    // Unless the caller asks for all archives, one whose open count is not above zero is passed
    // over.
    if (!(s->flags & kFlagAllArchives) && a->openCount.load() <= 0) return 0;
    KvrArchive* tables = a;
    // A view has no tables of its own to search: lookups go to its base archive, while prefix and
    // stream are still the view's. The guard keeps the base referenced until the function returns,
    // and a view whose base cannot be reached matches nothing.
    ArchivePtrGuard base(a->baseArchive);
    if (a->baseArchive) {
        if (!base) return 0;
        tables = base.Get();
    }
    LoadArchiveTables(tables);
    // The digest is tried first and the name only if that fails. A block found by name must still
    // pass the digest check below.
    int64_t block = HasDigest(s->md5) ? FindByDigest(tables, s->md5, s->hint) : -1;
    if (block < 0 && s->name) {
        const std::string joined = (a->prefix + s->name).substr(0, kPathCapacity);
        // An archive without a base stream stands for a folder on disk, so prefix and name
        // together form a real path, with backslashes turned into slashes for the file test.
        if (!a->baseStream) {
            if (a->prefix.empty() && s->emptyFolderMissed) return 0;
            std::string disk = joined;
            for (char& c : disk)
                if (c == '\\') c = '/';
            if (IsFile(disk)) {
                s->diskPath = disk;
                return 2;
            }
            if (a->prefix.empty()) s->emptyFolderMissed = true;
            return 0;
        }
        if (!a->prefix.empty() && (s->flags & kFlagDiskPath) && SearchDisk(kFlagDiskPath, joined.c_str(), &s->diskPath))
            return 3;
        block = FindInTables(tables, joined, a->prefix.empty() ? s->hash : KvrJenkinsNameHash(joined.c_str()));
    }
    KvrBlockEntry e;
    if (block < 0 || !tables->GetBlockEntry(uint32_t(block), &e)) return 0;
    // A deletion marker has to pass these checks as well, so a search with a stored size can step
    // over a marker whose entry has a different one.
    if ((HasDigest(s->md5) && std::memcmp(e.md5, s->md5, 16) != 0) || !(e.flags & kFileExists) ||
        (s->storedSize >= 0 && uint64_t(s->storedSize) != e.storedSize))
        return 0;
    s->block = block;
    return e.flags & kFileDeleteMarker ? 4 : 1;
}

// Searches the open archives in priority order, from after the given one
// when asked; a deletion marker in a higher archive hides lower copies.
int FindInAll(HKArchive given, Search* s, KvrArchive** out) {
    // The count returned may exceed the array, hence the clamp before it is used as a bound.
    HKArchive handles[kArchiveSlotCount];
    const uint32_t listed = ListOpenArchives(handles, kArchiveSlotCount);
    const uint32_t n = listed > uint32_t(kArchiveSlotCount) ? uint32_t(kArchiveSlotCount) : listed;
    uint32_t i = 0;
    // With handles 7, 5, 3 and 5 given, the search starts at 3. If the given handle is not listed,
    // the index ends past the count and the result is 0.
    if (given && (s->flags & kFlagAfterGiven)) {
        while (i < n && handles[i] != given) ++i;
        ++i;
    }
    for (; i < n; ++i) {
        // This takes a reference. On a match it passes to the caller through out; on a miss it is
        // released before the next archive.
        KvrArchive* a = GetArchivePtr(handles[i], true);
        if (!a) continue;
        const int code = FindInArchive(a, s);
        if (code) {
            *out = a;
            return code;
        }
        ReleaseArchivePtr(a);
    }
    return 0;
}

// The open flags are tested again at unlock, so the writable bit must not change between the
// paired calls.
void LockIfWritable(KvrArchive* a, bool lock) {
    if (a && (a->openFlags & kOpenWritable)) {
        if (lock) a->mutex.lock();
        else a->mutex.unlock();
    }
}

}  // namespace

// Shared lookup behind locating and opening, returning the codes of FindInArchive. Disk files come
// first if asked for, then the given archive, or the open ones by priority when no handle is given
// or the search is to start after it. The outputs are reset up front, so they are defined on
// failure too. An archive handed out through foundArchive carries a reference that the caller must
// release.
int GetFileBlockEntry(HKArchive handle, const char* name, const uint8_t* md5, uint32_t flags, HKArchive* foundHandle,
                      KvrArchive** foundArchive, int32_t* blockIndex, char* diskPath, int64_t storedSize) {
    if (foundHandle) *foundHandle = 0;
    if (foundArchive) *foundArchive = nullptr;
    if (diskPath) diskPath[0] = '\0';
    Search s;
    s.name = name;
    s.md5 = md5;
    s.flags = flags;
    s.storedSize = storedSize;
    // blockIndex goes both ways: its incoming value is the hint, and it has to be read before it
    // is overwritten with -1.
    s.hint = blockIndex ? *blockIndex : -1;
    if (blockIndex) *blockIndex = -1;
    ArchivePtrGuard given(handle);
    if (handle && !given) {
        ReportText(KFILE_ERROR_INVALID_HANDLE, "GetFileBlockEntry - Null archive handle");
        return 0;
    }
    LockIfWritable(given.Get(), true);
    int code = 0;
    KvrArchive* found = nullptr;
    // The mask 3 covers the two disk flags. A hit here ends the search before an archive is looked
    // at.
    if ((flags & 3) && name && SearchDisk(flags, name, &s.diskPath)) code = 3;
    if (!code && !(flags & kFlagNoArchives)) {
        s.hash = name ? KvrJenkinsNameHash(name) : 0;
        if (!handle || (flags & kFlagAfterGiven)) {
            code = FindInAll(handle, &s, &found);
        } else if ((code = FindInArchive(given.Get(), &s)) != 0) {
            found = given.Get();
            // FindInAll returns its archive with a reference, so one is added here too, and the
            // code below can treat both cases alike.
            AddArchiveReference(found);
        }
    }
    LockIfWritable(given.Get(), false);
    if (diskPath && (code == 2 || code == 3)) {
        std::strncpy(diskPath, s.diskPath.c_str(), kPathCapacity - 1);
        diskPath[kPathCapacity - 1] = '\0';
    }
    // Code 3 names a plain disk file, so no archive is reported even if one led to it. Code 4
    // reports the archive but leaves the block index at -1.
    if (found && (code == 1 || code == 2 || code == 4)) {
        if (foundHandle) *foundHandle = found->handle;
        if (code == 1 && blockIndex) *blockIndex = int32_t(s.block);
        if (foundArchive) {
            *foundArchive = found;
            // Clearing the pointer marks the reference as handed over; otherwise it is dropped
            // below.
            found = nullptr;
        }
    }
    if (found) ReleaseArchivePtr(found);
    return code;
}

// Turns a deletion marker into not found. The found handle may then still name the archive that
// holds the marker.
int KFileLocateFileEx(HKArchive handle, const char* name, const uint8_t* md5, uint32_t flags, HKArchive* found,
                      int32_t* blockIndex, int64_t storedSize) {
    const int code = GetFileBlockEntry(handle, name, md5, flags, found, nullptr, blockIndex, nullptr, storedSize);
    return code == 4 ? 0 : code;
}

namespace {

// Opens a block found by the lookup. Entry and stream belong to the archive that owns the tables,
// which for a view is its base, while the name gets the view's prefix.
bool OpenArchived(KvrArchive* a, HKArchive foundHandle, const char* name, int32_t block, uint32_t flags, HKFile* out) {
    KvrArchive* tables = a->baseArchive ? GetArchivePtr(a->baseArchive, false) : a;
    KvrBlockEntry entry;
    if (!tables || !tables->GetBlockEntry(uint32_t(block), &entry)) return false;
    if (!IsUsableEntry(entry)) {
        KFileSetLastError(KFILE_ERROR_FILE_INVALID);
        return false;
    }
    // The mask gathers what the stream needs: locking and write checks are added only where the
    // flags, or the archive's checksum settings, call for them.
    uint32_t mask = kMaskArchiveFile | kMaskNoBaseOffset;
    if (flags & kFlagLocked) mask |= kMaskLock;
    // Opening for writing begins the archive's update; its answer is not
    // needed here (a refused update leaves the stream without a writer).
    if (flags & kFlagWrite) {
        std::lock_guard<std::recursive_mutex> space(tables->spaceMutex);  // before the archive, as writers take them
        std::lock_guard<std::recursive_mutex> lock(tables->mutex);
        (void)BeginArchiveUpdate(tables);
    }
    if ((flags & kFlagWrite) && (tables->checksumFlags & (kChecksumCrc32 | kChecksumMd5))) mask |= kMaskWriteCheck;
    // A patch file is rebuilt from its chain once its patch information is read.
    if (entry.flags & kFilePatch) mask |= kMaskSizeOnly;
    const std::string joined = a->prefix + name;
    IORequest open;
    open.path = joined.c_str();
    open.secondPath = tables;
    open.entry = &entry;
    open.entryIndex = block;
    // The write bit has done its work above and is not passed on as part of the stream's mode.
    open.mode = flags & ~uint32_t(kFlagWrite);
    StreamRecord* s = Stream::Create(mask, &open);
    if (!s) {
        KFileSetLastError(KFILE_ERROR_FILE_IO_ERROR);
        return false;
    }
    // Only a file opened through a view gets a source archive. The reference added here is the one
    // KFileDetachFromArchive gives back, so the two conditions must stay in step.
    if (foundHandle != tables->handle) {
        s->sourceArchive = foundHandle;
        AddArchiveReference(a);
    }
    *out = Stream::MakeHolder(s);
    if (*out && AttachChunkDigestView(s, tables)) return true;
    KFileSetLastError(KFILE_ERROR_FILE_IO_ERROR);
    if (*out) Stream::CloseUnwritten(*out);
    else Stream::Release(s);
    *out = nullptr;
    return false;
}

}  // namespace

// Returns 1 for an archived file, 2 for a plain disk file and 0 for failure. Lookup codes 2 and 3
// both become 2, since by then only the disk path matters; a deletion marker counts as not found.
int KFileOpenFileEx(HKArchive handle, const char* name, const uint8_t* md5, uint32_t flags, HKFile* out,
                    const int32_t* blockHint, int64_t storedSize) {
    if (out) *out = nullptr;
    if (!out) return 0;
    HKArchive foundHandle = 0;
    KvrArchive* found = nullptr;
    int32_t block = blockHint ? *blockHint : -1;
    char diskPath[kPathCapacity];
    const int code = GetFileBlockEntry(handle, name, md5, flags, &foundHandle, &found, &block, diskPath, storedSize);
    int result = 0;
    if (code == 1) {
        result = OpenArchived(found, foundHandle, name ? name : "", block, flags, out) ? 1 : 0;
    } else if (code == 2 || code == 3) {
        result = Stream::OpenArchiveFile(diskPath, flags & kOptionLock, nullptr, out) ? 2 : 0;
        if (!result) KFileSetLastError(KFILE_ERROR_FILE_IO_ERROR);
    } else {
        KFileSetLastError(KFILE_ERROR_FILE_NOT_FOUND);
    }
    // Drops the lookup's reference. It has to stay until the open is done, because OpenArchived
    // works on this archive.
    if (found) ReleaseArchivePtr(found);
    if (!result && name && *name) {
        char text[1200];
        std::snprintf(text, sizeof text, "KFileOpenFileEx - %s", name);
        ReportText(KFileGetLastError(), text);
    }
    return result;
}

// A plain disk file counts as success too, since any result but 0 does.
bool KFileOpenFileInArchive(HKArchive handle, const char* name, uint32_t flags, HKFile* out) {
    return KFileOpenFileEx(handle, name, nullptr, flags, out, nullptr, -1) != 0;
}

// Handle 0 searches the open archives by priority; with no flags set, no disk lookup comes before
// them.
bool KFileOpenFile(const char* name, HKFile* out) {
    return KFileOpenFileEx(0, name, nullptr, 0, out, nullptr, -1) != 0;
}

bool KFileCloseFile(HKFile file) { return Stream::Close(file); }

// Reads from the record's cursor and moves it on by the bytes obtained. A short read succeeds only
// if the caller passed bytesRead and can therefore see how much arrived; otherwise it returns
// false, with the end-of-file error set in both cases.
bool KFileReadFile(HKFile file, void* buffer, uint32_t count, uint32_t* bytesRead) {
    StreamRecord* s = file ? file->record : nullptr;
    if (!s) return false;
    const int64_t size = Stream::GetSize(file);
    // Kept so that each retry starts at the same place, whatever a failed try did to the cursor.
    const int64_t before = s->cursor;
    if (before >= size) {
        KFileSetLastError(KFILE_ERROR_END_OF_FILE);
        if (!bytesRead) return false;
        *bytesRead = 0;
        return true;
    }
    uint32_t done = 0;
    bool ok = Stream::ReadAt(file, buffer, before, count, &done);
    // While a streamed archive's file can be fetched again (or a cached copy
    // dropped for the next one, which then takes the record's place), up to
    // five more tries with growing pauses; one more try otherwise, unless
    // that is switched off.
    static const uint32_t kRepairPausesMs[] = {100, 200, 500, 1000, 1000};
    bool repairable = false;
    for (uint32_t pause : kRepairPausesMs) {
        if (ok || !Tarnwell::Kivra::RepairOnReadFailure(s, file)) break;
        repairable = true;
        // The repair may have put another record behind the holder, so the old pointer must not be
        // used after it.
        s = file->record;
        ok = Stream::ReadAt(file, buffer, before, count, &done);
        // If all five tries fail, the pauses add up to 2.8 seconds before the error is reported.
        if (!ok) Tarnwell::Thread::Sleep(pause);
    }
    if (!ok && !repairable && Tarnwell::Streaming::GetExtraReadRetry())
        ok = Stream::ReadAt(file, buffer, before, count, &done);
    if (!ok) {
        char text[2400];
        if (s->archive)
            std::snprintf(text, sizeof text, "KFileReadFile - %s - %s", s->archive->name, s->name ? s->name : "");
        else std::snprintf(text, sizeof text, "KFileReadFile - %s", s->name ? s->name : "");
        ReportText(KFileGetLastError(), text);
        return false;
    }
    // Advancing only an unmoved cursor avoids counting the bytes twice.
    if (s->cursor == before) s->cursor += done;  // the archive-file base moves it itself
    if (bytesRead) *bytesRead = done;
    if (done < count) KFileSetLastError(KFILE_ERROR_END_OF_FILE);
    return done == count || bytesRead != nullptr;
}

// Loads the file into one malloc block followed by extra zero bytes, to be freed with
// KFileUnloadFile. On failure the buffer and size outputs stay null and 0.
bool KFileLoadFile(HKArchive handle, const char* name, void** buffer, uint32_t* size, uint32_t extra, uint32_t flags) {
    if (buffer) *buffer = nullptr;
    if (size) *size = 0;
    if (!buffer) return false;
    HKFile f = nullptr;
    if (!KFileOpenFileEx(handle, name, nullptr, flags, &f, nullptr, -1)) return false;
    const int64_t length = KFileGetFileSize(f);
    // The size is handed out in 32 bits: a file of 4 GiB or more is refused
    // rather than loaded short.
    if (length < 0 || uint64_t(length) >= kLoadLimit) {
        ReportError("KFileLoadFile", KFILE_ERROR_FILE_INVALID, name);
        KFileCloseUnwritten(f);
        return false;
    }
    // The added byte keeps the request above zero for an empty file with no extra, where malloc
    // could return null and look like a failure. It is not part of the zeroed tail.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size_t(length) + extra + 1));
    uint32_t got = 0;
    // An empty file skips the read, which would only set the end-of-file error. The narrowing of
    // the length loses nothing, as larger files were refused above.
    const bool ok = bytes && (length == 0 || (KFileReadFile(f, bytes, uint32_t(length), &got) && got == length));
    KFileCloseUnwritten(f);
    if (!ok) {
        std::free(bytes);
        return false;
    }
    std::memset(bytes + length, 0, extra);
    *buffer = bytes;
    if (size) *size = uint32_t(length);
    return true;
}

// Must match the malloc in KFileLoadFile; null is accepted because free ignores it.
bool KFileUnloadFile(void* buffer) {
    std::free(buffer);
    return true;
}

// Gives back the view's reference, if the file was opened through one, and then the record's own.
// A second call does nothing, because the archive pointer is already null.
void KFileDetachFromArchive(StreamRecord* s) {
    if (!s || !s->archive) return;
    KvrArchive* a = s->archive;
    if (s->sourceArchive && s->sourceArchive != a->handle) ReleaseArchivePtr(GetArchivePtr(s->sourceArchive, false));
    s->sourceArchive = 0;
    // Cleared before the release, so the record never points to an archive that may be gone.
    s->archive = nullptr;
    ReleaseArchivePtr(a);
}

// Reads the metadata once and keeps it in the archive. The loaded flag is set only after success,
// so a failed read is tried again on the next call; the mutex keeps two threads from loading at
// once.
bool LoadPatchMetadata(KvrArchive* a) {
    std::lock_guard<std::recursive_mutex> lock(a->patchMutex);
    if (a->patchMetadataLoaded) return true;
    LoadArchiveTables(a);
    std::vector<uint8_t> bytes;
    // The limit passed is 64 MiB.
    if (!ReadArchivedFile(a, "(patch_metadata)", 64u << 20, &bytes)) {
        a->patchMetadata.clear();
        return false;
    }
    a->patchMetadata.assign(bytes.begin(), bytes.end());
    a->patchMetadataLoaded = true;
    return true;
}

bool KFileSetFileSize(HKFile file, uint32_t low, uint32_t high) {
    // High is widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1
    // and low 5 give 4294967301.
    return file && Stream::SetSize(file, int64_t(uint64_t(high) << 32 | low));
}

bool KFileAttachSourceStream(HKFile file, HKFile source, uint64_t offset) {
    StreamRecord* s = file ? file->record : nullptr;
    if (!s || !s->ioHandler || !source || !source->record) return false;
    // Source and offset are both in place before Rebase is called; keep that order.
    s->ioHandler->SetSource(source->record);
    s->entry.dataOffset = offset;
    s->ioHandler->Rebase();
    return true;
}

// Opens a stream that belongs to an archive but has neither a name nor a table entry: the offset
// is marked unplaced and the block index is the one for no block.
bool KFileOpenKivraCompressor(HKArchive handle, uint32_t flags, HKFile* out) {
    constexpr uint32_t kStreamOptions = 0x4 | kOptionLock | 0x400;
    constexpr uint32_t kPatchFile = 0x00100000;
    if (out) *out = nullptr;
    ArchivePtrGuard a(handle);
    if (!a || !out) return false;
    KvrBlockEntry entry;
    entry.dataOffset = kUnplacedOffset;
    // Stream options and the two lowest bits are not entry flags. Flags of 0x00100025 leave
    // 0x00100000 in the entry.
    entry.flags = flags & ~kStreamOptions & ~3u;
    uint32_t mask = kMaskArchiveFile | kMaskNoBaseOffset;
    if (a->checksumFlags & (kChecksumCrc32 | kChecksumMd5)) mask |= kMaskWriteCheck;
    if (flags & kOptionLock) mask |= kMaskLock;
    if (entry.flags & kPatchFile) mask |= kMaskPatchChain;
    IORequest open;
    open.path = "";
    open.secondPath = a.Get();
    open.entry = &entry;
    open.entryIndex = kNoBlockIndex;
    // Of the stream options 0x400 is dropped and 0x4 is set in any case, so both 0x25 and 0x420
    // give a mode of 0x24.
    open.mode = (flags & kStreamOptions & ~0x400u) | 0x4;
    StreamRecord* s = Stream::Create(mask, &open);
    *out = s ? Stream::MakeHolder(s) : nullptr;
    if (*out) return true;
    if (s) {
        Stream::AddRef(s);
        Stream::Release(s);
    }
    ReportError("KFileOpenKivraCompressor", KFILE_ERROR_FILE_INVALID);
    return false;
}

// Sends the request through the record's handlers and returns their answer; a file without a
// record is refused.
bool KFileDropFileCache(HKFile file) {
    if (!file || !file->record) return false;
    IORequest drop;
    drop.code = IoFreeCache;
    drop.stream = file->record;
    return Dispatch(file->record, &drop);
}
