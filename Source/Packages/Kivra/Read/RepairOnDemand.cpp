/*
 * Repairs damaged archive bytes by marking their range missing in the streaming storage and
 * reading it again, or, where that cannot be done, by deleting a cached copy and reading the next
 * one. MakeErrorHandler picks the handler for a file; its methods and the free functions turn file
 * or archive positions into positions in the on-disk file and end in MarkRangeRemote, which works
 * under the storage mutex. Marking has to come before the re-read, otherwise the read would return
 * the same bytes. Progress goes to the repair log, and the process-wide hooks hear of detection,
 * failure and success.
 */
#include "Source/Packages/Kivra/Read/RepairOnDemand.h"

#include <strings.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Source/Packages/Kivra/Archive/ArchiveState.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Source/Packages/Streaming/Storage/StorageEntry.h"
#include "Source/Packages/Streaming/Storage/StreamingLayer.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace Tarnwell::Kivra {
namespace {

constexpr int32_t kRepairError = 1006;
constexpr int32_t kCategoryArchive = 4;
constexpr uint32_t kModeStandaloneRepair = 0x800;
// Reads tried after one marking. The range is not marked again between the tries.
constexpr int kReadAttempts = 3;
constexpr uint32_t kHeaderV0Bytes = 32;
// 208 is the 192 hashed bytes plus the 16-byte MD5 that follows them.
constexpr uint32_t kHeaderV3Bytes = 208;
constexpr uint32_t kHeaderHashedBytes = 192;
// Archives a cached copy lives in: writable ones, or ones that may drop
// names from their tables in memory.
constexpr uint32_t kCacheArchiveFlags = 0x10010;
// Passed with an archive's handle, this makes the search begin behind that archive, so
// ReopenInNextArchive does not find the copy it is leaving.
constexpr uint32_t kSearchAfterGiven = 0x1000;

// The hooks may be replaced while other threads repair. The callers below load a hook once into a
// local and test that, so it cannot turn null between the test and the call.
std::atomic<RepairDetected> g_detected{nullptr};
std::atomic<RepairFailed> g_failed{nullptr};
std::atomic<RepairRepaired> g_repaired{nullptr};

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1023 characters is cut off by vsnprintf, which still writes the terminator.
void Record(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ErrorList::Add(kRepairError, text, kCategoryArchive);
}

// The second argument is an archive or file offset for sections but a block index for
// "MD5block_corrupted".
void Detected(const char* tag, int64_t at, int64_t length) {
    if (RepairDetected hook = g_detected.load()) hook(tag, at, length);
}
// The id is a temporary string in the callers or a local one, so a hook that wants to keep it must
// copy the characters before it returns.
void Failed(const std::string& id, int64_t at, int64_t length, const char* error) {
    if (RepairFailed hook = g_failed.load()) hook(id.c_str(), at, length, error);
}
void Repaired(const std::string& id, int64_t at, int64_t length) {
    if (RepairRepaired hook = g_repaired.load()) hook(id.c_str(), at, length);
}

// The record under the archive's own stream supplies the on-disk file handle and the archive's
// start in that file. Null means that there is no archive or no open stream, and the callers treat
// it as not repairable.
const System_Kivra::StreamRecord* ArchiveBase(const KvrArchive* a) {
    return a && a->baseStream ? a->baseStream->record : nullptr;
}

// Kind "S-", archive "a.kvr" and file "x.dat" give "S-A-a.kvr;F-x.dat;". A null archive or file
// leaves its part empty, as in "S-A-;F-;".
std::string RepairId(const char* kind, const KvrArchive* a, const char* file) {
    return std::string(kind) + "A-" + (a ? a->name : "") + ";F-" + (file ? file : "") + ";";
}

std::string RepairId(const char* kind, const System_Kivra::StreamRecord* file) {
    return RepairId(kind, file ? file->archive : nullptr, file ? file->name : nullptr);
}

// Archive positions are relative to the archive's start in its file.
bool MarkArchiveRemote(const KvrArchive* a, int64_t position, int64_t length) {
    // An archive that starts at 512 in its file has its position 100 marked at 612.
    const System_Kivra::StreamRecord* base = ArchiveBase(a);
    return base && MarkRangeRemote(base->file, base->baseOffset + position, length);
}

bool MarkArchiveRemote(const System_Kivra::StreamRecord* file, int64_t position, int64_t length) {
    return MarkArchiveRemote(file ? file->archive : nullptr, position, length);
}

// Takes archive positions, like MarkArchiveRemote, so one value serves for marking and for
// reading. A short read counts as failure, because buffer would then still hold some of the old
// bytes.
bool ReadArchive(const KvrArchive* a, void* buffer, int64_t position, uint32_t length) {
    uint32_t got = 0;
    return a && a->baseStream && System_Kivra::Stream::ReadAt(a->baseStream, buffer, position, length, &got) &&
           got == length;
}

bool ReadArchive(const System_Kivra::StreamRecord* file, void* buffer, int64_t position, uint32_t length) {
    return ReadArchive(file ? file->archive : nullptr, buffer, position, length);
}

void ReportHeaderReread(int64_t offset, uint32_t length) {
    Record("%s - Failed to re-read and verify the bad kvr header: offset = %lld, length = %d", "HandleKVRHeaderV3Error",
           (long long)offset, int(length));
    RepairLog("Failed to re-read and verify the bad kvr header: offset = %lld, length = %d\n", (long long)offset,
              int(length));
}

// The buffer has 33 bytes because snprintf ends each pair with a terminator: the next pair
// overwrites it, and the last one lands in text[32].
std::string Hex(const uint8_t* digest) {
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    return std::string(text, 32);
}

bool MarkOffsetRemote(const System_Kivra::StreamRecord* file, int64_t position, uint32_t length) {
    const bool ok = MarkArchiveRemote(file, position, length);
    if (ok) {
        RepairLog("Succeeded to mark data (offset = %lld, length = %d) remote \n", (long long)position, int(length));
        return true;
    }
    RepairLog("Failed to mark data (offset = %lld, length = %d) remote \n", (long long)position, int(length));
    Record("%s -  Failed to mark data (offset = %lld, length = %d) remote", "MarkOffsetRemote", (long long)position,
           int(length));
    return false;
}

// The sector table (or section) of a file and its sector checksum area.
bool RepairFile(System_Kivra::StreamRecord* file, void* buffer, int64_t offset, uint32_t length) {
    RepairLog("Detected corruption of %s in section: offset = %lld, length = %d\n", file->name ? file->name : "",
              (long long)offset, int(length));
    Detected("Section_corrupted", offset, length);
    const int64_t position = int64_t(file->entry.dataOffset) + offset;
    // A stored size of 0 means that the plain file size gives the length of the data in the
    // archive.
    const uint64_t stored = file->entry.storedSize ? file->entry.storedSize : file->entry.fileSize;
    const uint32_t chunk = file->archive->header.rawChunkSize;
    // One 16-byte digest per started chunk: 10000 stored bytes in chunks of 4096 make 3 chunks and
    // 48 bytes. A chunk size of 0 means no digests, and testing it first also avoids a division by
    // zero.
    const int64_t sums = chunk ? int64_t((stored + chunk - 1) / chunk * 16) : 0;
    // The digests lie directly behind the stored bytes. They are marked along with the section so
    // that both are fetched again, and a failure of either marking fails the repair.
    const bool marked = MarkArchiveRemote(file, position, length) &&
                        (sums == 0 || MarkArchiveRemote(file, int64_t(file->entry.dataOffset + stored), sums));
    if (!marked) {
        RepairLog("Failed to make remote the section: offset = %lld, length = %d\n", (long long)offset, int(length));
        Record("%s - Failed to make remote the section: offset = %lld, length = %d", "RepairFile", (long long)offset,
               int(length));
        // Not handed to the cache repair: it would fill the table's buffer
        // with the next copy's content, not with a sector table.
        return false;
    }
    RepairLog("Successfully made remote the section: offset = %lld, length = %d\n", (long long)offset, int(length));
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        // A try counts as good when all length bytes arrive in buffer, and the first such read
        // ends the loop. A failed try adds its own error record, while the Failed hook fires once,
        // after the last try.
        if (ReadArchive(file, buffer, position, length)) {
            RepairLog("Successfully re-read the bad section: offset = %lld, length = %d\n", (long long)offset,
                      int(length));
            Repaired(RepairId("S-", file), offset, length);
            return true;
        }
        Record("%s - Failed to re-read the bad section: offset = %lld, length = %d", "RepairFile", (long long)offset,
               int(length));
        RepairLog("Failed to re-read the bad section: offset = %lld, length = %d\n", (long long)offset, int(length));
    }
    Failed(RepairId("S-", file), offset, length, "read_error");
    return false;
}

// The length test keeps name + n - 4 inside the string, and a null name counts as length 0. The
// case of the letters does not matter, so "A.WAV" matches.
bool IsWav(const char* name) {
    const size_t n = name ? std::strlen(name) : 0;
    return n >= 4 && strcasecmp(name + n - 4, ".wav") == 0;
}

// The holder's record is replaced by the same name opened in the archives
// after the one it came from; the old record is closed.
bool ReopenInNextArchive(HKFile holder) {
    StreamRecord* old = holder->record;
    HKFile next = nullptr;
    if (!old->archive ||
        !KFileOpenFileEx(old->archive->handle, old->name, nullptr, kSearchAfterGiven, &next, nullptr, -1))
        return false;
    // The new stream takes over the read position, so that the repeated read starts where the
    // failed one did.
    next->record->cursor = old->cursor;
    std::swap(holder->record, next->record);
    KFileCloseUnwritten(next);  // now the old, read-only stream
    return true;
}

// The copy found after the deleted one, read at offset into buffer.
bool ReloadFromNextCopy(const std::string& name, const std::string& id, void* buffer, int64_t offset, uint32_t count) {
    // Needs the damaged copy to be deleted already, since this search starts from no given archive
    // and could otherwise find that copy again.
    HKFile copy = nullptr;
    if (!KFileOpenFileEx(0, name.c_str(), nullptr, 0, &copy, nullptr, -1)) {
        RepairLog("Failed to reopen %s\n", name.c_str());
        Failed(id, offset, count, "open_file_error");
        return false;
    }
    KFileSetFilePosition(copy, offset, 0);
    uint32_t got = 0;
    const bool ok = KFileReadFile(copy, buffer, count, &got) && got == count;
    // Closed before the result is looked at, so that the failing path releases the handle too.
    KFileCloseUnwritten(copy);
    if (!ok) {
        RepairLog("Failed to reload %s\n", name.c_str());
        Failed(id, offset, count, "read_file_error");
        return false;
    }
    RepairLog("Successfully reloaded %s\n", name.c_str());
    Repaired(id, offset, count);
    return true;
}

}  // namespace

// A null argument switches that hook off. The three are stored one after another, so a repair
// running at the same time may see a mix of old and new hooks.
void SetRepairCallbacks(RepairDetected detected, RepairFailed failed, RepairRepaired repaired) {
    g_detected.store(detected);
    g_failed.store(failed);
    g_repaired.store(repaired);
}

void RepairLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Log::VPrintf(0, "Logs/repair-on-demand.log", format, args);
    va_end(args);
}

// Positions here are those of the on-disk file, so archive callers must have added the archive's
// start. The result is false when no storage entry is found or the entry has no backing to mark.
bool MarkRangeRemote(File::FileHandle handle, int64_t offset, int64_t length) {
    const Streaming::StreamedFile* file = Streaming::StreamedFileOf(handle);
    Storage::StorageEntryRef ref;
    Storage::StorageEntry* entry = Storage::StorageEntryRef::Attach(&ref, file ? file->ref.id : 0, true);
    if (!entry) return false;
    // The backing is tested and used under one lock, so it cannot be swapped in between by code
    // that holds the same mutex. The lock is declared after ref and is therefore released before
    // ref goes out of scope.
    std::lock_guard<std::recursive_mutex> storage(Storage::StorageMutex());
    return entry->backing && entry->backing->MarkMissing(offset, length);
}

bool IsRepairable(const StreamRecord* file) { return IsRepairable(file ? file->archive : nullptr); }

// The answer holds for the moment of the call, as the mutex is released on return. MarkRangeRemote
// therefore tests the backing again before it marks.
bool IsRepairable(const KvrArchive* archive) {
    const StreamRecord* base = ArchiveBase(archive);
    const Streaming::StreamedFile* streamed = base ? Streaming::StreamedFileOf(base->file) : nullptr;
    if (!streamed || !streamed->ref.entry) return false;
    std::lock_guard<std::recursive_mutex> storage(Storage::StorageMutex());
    return streamed->ref.entry->backing != nullptr;
}

// Marks the range but reads nothing, so the Repaired hook here means that the bytes will be
// fetched again. Callers that need the content, such as HandleLoadAndVerify, read and check it
// afterwards.
bool RepairChunk(const KvrArchive* archive, int64_t offset, uint32_t length) {
    RepairLog("Detected bad section: offset = %lld, length = %d\n", (long long)offset, int(length));
    Detected("Section_corrupted", offset, length);
    if (MarkArchiveRemote(archive, offset, length)) {
        RepairLog("Repaired bad section: offset = %lld, length = %d\n", (long long)offset, int(length));
        Repaired(RepairId("S-", archive, nullptr), offset, length);
        return true;
    }
    RepairLog("Failed to repair bad section: offset = %lld, length = %d\n", (long long)offset, int(length));
    Failed(RepairId("S-", archive, nullptr), offset, length, "make_remote_error");
    Record("%s - Failed to repair bad section: offset = %lld, length = %d", "RepairChunk", (long long)offset,
           int(length));
    return false;
}

namespace {

// The test comes first so that a read-only storage file leaves just a log line: RepairChunk would
// raise the Detected and Failed hooks and add an error record.
bool RepairChunkIfWritable(const KvrArchive* archive, int64_t offset, uint32_t length) {
    if (IsRepairable(archive)) return RepairChunk(archive, offset, length);
    RepairLog("Could not repair because the storage file is readonly.\n");
    return false;
}

}  // namespace

bool KvrRepairOnDemandErrorHandler::HandleInitSectorTableError(StreamRecord* file, void* buffer, int64_t offset,
                                                               uint32_t length) {
    RepairLog("Detected KVR sector table error: offset = %lld, length = %d\n", (long long)offset, int(length));
    // RepairFile relies on this check, because it reads the archive's header without testing the
    // pointers.
    if (!file || !file->archive) return false;
    if (!IsRepairable(file)) {
        RepairLog("Could not repair because the storage file is readonly.\n");
        return false;
    }
    return RepairFile(file, buffer, offset, length);
}

// A mismatch may come from a damaged block or a damaged digest, so both are marked and read again,
// the block first. True means that data holds amount fresh bytes and digest 16 fresh ones. After
// false, one or both buffers may still hold the old content.
bool KvrRepairOnDemandErrorHandler::HandleMD5BlockError(StreamRecord* file, uint8_t* data, uint64_t covered,
                                                        uint32_t index, uint32_t chunk, uint32_t amount,
                                                        uint8_t* digest) {
    RepairLog("Detected corruption for MD5 block #%d, amount = %d\n", int(index), int(amount));
    Detected("MD5block_corrupted", index, amount);
    if (file && file->archive && file->name) {
        RepairLog("Corruption in archive = %s, file = %s\n", file->archive->name, file->name);
        Detected("MD5block_corrupted", index, amount);
    }
    if (!file || !file->archive || !IsRepairable(file)) return false;
    const std::string id = RepairId("M-", file);
    // With data at 1000 and chunks of 16384, block 3 starts at 1000 + 49152 = 50152. The index is
    // widened before the multiplication, which could overflow 32 bits in a large file.
    const int64_t at = int64_t(file->entry.dataOffset) + int64_t(index) * chunk;
    if (!MarkOffsetRemote(file, at, amount)) {
        RepairLog("MarkOffsetRemote failed to mark the data as remote (block #%d, amount = %d)\n", int(index),
                  int(amount));
        Failed(id, at, amount, "make_remote_error");
        Record("%s - MarkOffsetRemote error (block #%d, amount = %d)", "HandleMD5BlockError", int(index), int(amount));
        return false;
    }
    if (!ReadArchive(file, data, at, amount)) {
        RepairLog("Failed to re-read data (offset = %lld, length = %u)\n", (long long)at, amount);
        Failed(id, at, amount, "read_data_error");
        Record("%s - Failed to re-read data (offset = %lld, length = %u)", "HandleMD5BlockError", (long long)at,
               amount);
        return false;
    }
    RepairLog("Succeeded to re-read data (offset = %lld, length = %u)\n", (long long)at, amount);
    Repaired(id, at, amount);
    // The digests start behind the covered bytes, 16 for each block. With data at 1000 and 100000
    // bytes covered, the digest of block 3 is at 1000 + 100000 + 48 = 101048.
    const int64_t sum = int64_t(file->entry.dataOffset + covered) + int64_t(index) * 16;
    if (!MarkOffsetRemote(file, sum, 16)) {
        RepairLog("MarkOffsetRemote failed to mark the MD5 as remote (block #%d, amount = %d)\n", int(index),
                  int(amount));
        Failed(id, sum, 16, "make_remote_error");
        Record("%s - Failed to mark the MD5 as remote (block #%d, amount = %d)", "HandleMD5BlockError", int(index),
               int(amount));
        return false;
    }
    if (!ReadArchive(file, digest, sum, 16)) {
        RepairLog("Failed to re-read MD5 (offset = %lld, length = %ud)\n", (long long)sum, 16u);
        Failed(id, sum, 16, "read_md5_error");
        Record("%s - Failed to re-read data (offset = %lld, length = %u)", "HandleMD5BlockError", (long long)sum, 16u);
        return false;
    }
    RepairLog("Succeeded to re-read MD5 (offset = %lld, length = %u)\n", (long long)sum, 16u);
    // Carries a fixed tag and the block index, unlike the Repaired call for the data above, which
    // carries an id and an archive position.
    if (RepairRepaired hook = g_repaired.load()) hook("MD5block_repaired", index, 16);
    return true;
}

// buffer must have room for length bytes and expected must point to 16. The range is marked once,
// then read and hashed up to three times. After false, buffer may hold bytes that did not pass the
// check, so the caller must not use them.
bool HandleLoadAndVerify(const KvrArchive* archive, void* buffer, int64_t offset, uint32_t length,
                         const uint8_t* expected) {
    RepairLog("Detected Kivra B/H table error: offset = %lld, length = %d\n", (long long)offset, int(length));
    if (!RepairChunkIfWritable(archive, offset, length)) return false;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (ReadArchive(archive, buffer, offset, length)) {
            uint8_t actual[16];
            MD5::Compute(buffer, length, actual);
            // A mismatch records both digests and then shares the log line below with a failed
            // read, so either one uses up a try.
            if (std::memcmp(actual, expected, 16) == 0) {
                RepairLog("Successfully re-read and verify the bad section: offset = %lld, length = %d\n",
                          (long long)offset, int(length));
                return true;
            }
            Record("%s - fail md5 verification %s %s", "HandleLoadAndVerify", Hex(expected).c_str(),
                   Hex(actual).c_str());
        }
        RepairLog("Failed to re-read and verify the bad section: offset = %lld, length = %d\n", (long long)offset,
                  int(length));
    }
    return false;
}

bool HandleKVRHeaderV3Error(const KvrArchive* archive, uint8_t* buffer, int64_t offset, uint32_t length) {
    RepairLog("Detected Kivra v3 header error: offset = %lld, length = %d\n", (long long)offset, int(length));
    // The length is tested first, so a window too short for the digest is refused before anything
    // is marked. The byte accesses below rely on it, as they reach up to byte 207.
    if (length < kHeaderV3Bytes || !RepairChunkIfWritable(archive, offset, length)) return false;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (!ReadArchive(archive, buffer, offset, length)) {
            ReportHeaderReread(offset, length);
            continue;
        }
        // Both fields are put together from little-endian bytes, which works for any alignment of
        // buffer. Bytes D0 00 00 00 at 4 give a size of 208.
        const uint16_t version = uint16_t(buffer[12] | buffer[13] << 8);
        const uint32_t size =
            uint32_t(buffer[4]) | uint32_t(buffer[5]) << 8 | uint32_t(buffer[6]) << 16 | uint32_t(buffer[7]) << 24;
        // Such a header is not taken as one with a digest at byte 192, so the try is used up
        // without hashing.
        if (version < 2 || size < kHeaderV3Bytes) continue;
        uint8_t digest[16];
        MD5::Compute(buffer, kHeaderHashedBytes, digest);
        if (std::memcmp(digest, buffer + kHeaderHashedBytes, 16) == 0) {
            RepairLog("Successfully re-read and verify the bad kvr header: offset = %lld, length = %d\n",
                      (long long)offset, int(length));
            return true;
        }
        ReportHeaderReread(offset, length);
    }
    return false;
}

// An archived file lies inside its archive's on-disk file, whereas a loose one has its own handle
// and starts at 0. An archived file whose archive has no open stream gets a null handle and fails.
bool MarkFileRemote(const StreamRecord* file) {
    const KvrArchive* a = file ? file->archive : nullptr;
    const StreamRecord* base = ArchiveBase(a);
    const File::FileHandle handle = a ? (base ? base->file : nullptr) : (file ? file->file : nullptr);
    if (!file || !handle) return false;
    const uint64_t stored = file->entry.storedSize ? file->entry.storedSize : file->entry.fileSize;
    const uint32_t chunk = a ? a->header.rawChunkSize : 0;
    // Loose files have chunk 0 and so no digests. An archived file of 10000 stored bytes in chunks
    // of 4096 is marked over 10048 bytes.
    const int64_t length = int64_t(stored + (chunk ? (stored + chunk - 1) / chunk * 16 : 0));
    const int64_t position = (base ? base->baseOffset : 0) + int64_t(a ? file->entry.dataOffset : 0);
    const bool ok = MarkRangeRemote(handle, position, length);
    RepairLog("Repair of %s: %s, %lld, %lld\n", file->name ? file->name : "", ok ? "success" : "failed",
              (long long)position, (long long)stored);
    return ok;
}

// Marking is tried first because it keeps the file in its archive; deleting the cached copy is the
// fallback. After true, file may already be closed, so a caller that passed a holder must go on
// with holder->record.
bool RepairOnReadFailure(StreamRecord* file, HKFile holder) {
    if (!file || System_Kivra::GetArchiveOptions().standaloneRepair) return false;
    // Tested before any marking or deleting, so a record that is not valid loses no data here.
    if (!file->valid) {
        RepairLog("Repair of %s: failed due to incomplete patch chain.\n", file->name ? file->name : "");
        return false;
    }
    StreamRecord* repaired = file;
    // The holder is checked before the purge, so that no copy is deleted unless its reader can be
    // moved to another one.
    if (!MarkFileRemote(file)) {
        // The next try must read another copy: the dropped one is gone.
        if (!holder || holder->record != file || !PurgeCachedFile(file)) return false;
        // Comes after the purge, which still needs the old record's archive and name; this call
        // closes that record.
        if (!ReopenInNextArchive(holder)) return false;
        repaired = holder->record;
    }
    // Set on the record that the next read will use, which is the new one after a reopen.
    repaired->repaired = 1;
    return true;
}

bool PurgeCachedFile(const StreamRecord* file) {
    const KvrArchive* a = file ? file->archive : nullptr;
    // Either of the two flag bits is enough. Archives with neither keep their files, so this never
    // deletes from them.
    if (!a || !(a->openFlags & kCacheArchiveFlags) || !file->name) return false;
    const bool deleted = KFileDeleteFile(a->handle, file->name, 0) != 0;
    RepairLog("Cache Purge of %s: %s\n", file->name, deleted ? "success" : "failed");
    return deleted;
}

bool RepairCacheFile(StreamRecord* file, void* buffer, int64_t offset, uint32_t count) {
    if (!file || !file->archive || !file->name) return false;
    // Name and id are copied before the delete, so that the later steps no longer read from file.
    const std::string name = file->name;
    const std::string id = RepairId("", file->archive, file->name);
    const bool deleted = KFileDeleteFile(file->archive->handle, name.c_str(), 0) != 0;
    // A WAV file gives false even when its deletion worked, since buffer is not filled. The Failed
    // hook is not raised for it.
    if (IsWav(name.c_str())) {
        if (deleted) RepairLog("Deleted and skipped reloading cached WAV file %s\n", name.c_str());
        else Record("%s -  Failed to delete %s", "RepairCacheFile", name.c_str());
        return false;
    }
    if (!deleted) {
        RepairLog("Failed to delete %s\n", name.c_str());
        Failed(id, offset, count, "delete_file_error");
        Record("%s -  Error in deleting %s", "RepairCacheFile", name.c_str());
        return false;
    }
    RepairLog("Successfully deleted %s\n", name.c_str());
    return ReloadFromNextCopy(name, id, buffer, offset, count);
}

// Marks without reading; a window under 32 bytes is refused before anything is marked.
bool HandleKVRHeaderError(const KvrArchive* archive, int64_t offset, uint32_t length) {
    RepairLog("Detected Kivra header error: offset = %lld, length = %d\n", (long long)offset, int(length));
    return length >= kHeaderV0Bytes && RepairChunkIfWritable(archive, offset, length);
}

bool KvrRepairOnDemandErrorHandler::HandleNonStreamableFileError(StreamRecord* file, void* buffer, int64_t offset,
                                                                 uint32_t count) {
    return RepairCacheFile(file, buffer, offset, count);
}

// The mode bit wins over the file's archive and the options. Without memory the result is null,
// which the caller has to expect.
KvrErrorHandler* MakeErrorHandler(const StreamRecord* file, uint32_t openMode) {
    if (openMode & kModeStandaloneRepair) return new (std::nothrow) KvrStandaloneRepairErrorHandler;
    const KvrArchive* a = file ? file->archive : nullptr;
    // Repair on demand works on chunks and their digests, so an archive with chunk size 0 gets the
    // plain handler, as does a loose file.
    if (a && a->header.rawChunkSize > 0 && !System_Kivra::GetArchiveOptions().standaloneRepair)
        return new (std::nothrow) KvrRepairOnDemandErrorHandler;
    return new (std::nothrow) KvrErrorHandler;
}

}  // namespace Tarnwell::Kivra
