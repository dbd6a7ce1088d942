/*
 * Keeps a partly fetched file and the record of its present chunks in one disk file. Writing puts
 * the bytes in the file, sets bits in memory and widens one dirty range, which FlushDirty later
 * writes out behind the data. OpenPartialFileOnDisk retries until the file is usable, while
 * LoadOrCreateHeader adopts a matching trailer or lets RebuildHeader lay out a new one. Data size
 * and version must be set before a header is loaded.
 */
#include "Source/Packages/Streaming/Partial/PartialFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Source/Packages/Streaming/Partial/BitfieldFactory.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/Thread/Thread.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell::Storage {
namespace {

constexpr std::int32_t kCategoryHeader = 22;
constexpr std::uint32_t kFlushSpacingMs = 28000;
constexpr int kOpenAttempts = 11;
// The wait after each failed attempt, about 55.6 seconds in all. The last is 1 ms because no
// attempt follows it.
constexpr std::uint32_t kOpenWaitsMs[kOpenAttempts] = {100, 500, 1000, 2000, 3000, 5000, 7000, 10000, 12000, 15000, 1};

// The form in memory only. The compiler may pad before dataSize, so Encode and Decode place each
// field at a fixed byte offset instead of copying the struct.
struct Trailer {
    char magic[4];
    std::uint32_t format;
    std::int32_t fileVersion;
    std::int64_t dataSize;
    std::uint32_t chunkSize;
};

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

void Put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::uint64_t Get64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void Encode(const Trailer& t, std::uint8_t out[kTrailerSize]) {
    std::memcpy(out, "ptv3", 4);
    Put32(out + 4, t.format);
    Put32(out + 8, std::uint32_t(t.fileVersion));
    Put64(out + 12, std::uint64_t(t.dataSize));
    Put32(out + 20, t.chunkSize);
}

Trailer Decode(const std::uint8_t in[kTrailerSize]) {
    Trailer t;
    std::memcpy(t.magic, in, 4);
    t.format = Get32(in + 4);
    t.fileVersion = std::int32_t(Get32(in + 8));
    t.dataSize = std::int64_t(Get64(in + 12));
    t.chunkSize = Get32(in + 20);
    return t;
}

bool HasMagic(const Trailer& t) { return std::memcmp(t.magic, "ptv3", 4) == 0; }

bool FileLength(File::FileHandle file, std::int64_t* length, const char** name = nullptr) {
    File::FileInfo info;
    if (!file || !File::GetFileInfo(file, &info)) return false;
    *length = std::int64_t(info.size);
    if (name) *name = info.name;
    return true;
}

bool ReadExactly(File::FileHandle file, void* buffer, std::int64_t offset, std::uint32_t count) {
    std::uint32_t read = count;
    // ReadFileAt reports the bytes it got through the count, so a short read at the end of the
    // file counts as a failure.
    return File::ReadFileAt(file, buffer, offset, &read) && read == count;
}

// The trailer at the end of the file; false when the file is too short.
bool ReadTrailer(File::FileHandle file, Trailer* trailer, std::int64_t* length) {
    std::uint8_t bytes[kTrailerSize];
    if (!FileLength(file, length) || *length <= std::int64_t(kTrailerSize)) return false;
    if (!ReadExactly(file, bytes, *length - kTrailerSize, kTrailerSize)) return false;
    *trailer = Decode(bytes);
    return true;
}

std::int64_t FieldBytesFor(std::int64_t dataSize, std::uint32_t chunkSize) {
    // Both divisions round up: 10000 bytes in chunks of 1000 give 10 chunks and so 2 bytes, and
    // one byte more of data gives 11 chunks, still 2 bytes.
    const std::int64_t chunks = (dataSize + chunkSize - 1) / chunkSize;
    return (chunks + 7) / 8;
}

void Digest(const Util::Bitfield* field, std::uint8_t out[16]) {
    // Without a field the digest is all zero, which lets Close compare digests without a special
    // case.
    if (!field) {
        std::memset(out, 0, 16);
        return;
    }
    MD5::Compute(field->data, std::uint32_t(field->byteLength), out);
}

std::string LockPathFor(const std::string& path) { return path + ".lock"; }

}  // namespace

PartialFile::PartialFile(File::FileHandle handle, std::string path)
    : PartialFileBase(std::move(path)), m_handle(handle) {}

PartialFile::~PartialFile() {
    // Only a handle opened by OpenPartialFileOnDisk is closed here. It has to happen in this
    // destructor because the base destructor then releases the bit field and the lock that Close
    // still uses. Over a caller's handle nothing is flushed here, so the caller calls Close first.
    if (m_closeWhenDestroyed) Close();
}

bool PartialFile::ReadData(void* buffer, std::int64_t offset, std::uint32_t length) {
    return ReadExactly(m_handle, buffer, offset, length);
}

bool PartialFile::WriteDataBytes(const void* data, std::int64_t offset, std::uint32_t length) {
    return File::WriteFileAt(m_handle, data, offset, length);
}

bool PartialFile::ChunkAligned(std::int64_t offset, std::int64_t length) const {
    if (offset < 0 || chunkSize == 0 || offset % chunkSize != 0 || length <= 0) return false;
    const std::int64_t end = offset + length;
    // A length that is not a multiple of the chunk size must end exactly at the data's end. With
    // chunks of 1000 and 2500 bytes of data, 500 bytes at 2000 pass, while 500 bytes at 1000 and
    // 1000 bytes at 2000 are refused.
    return length % chunkSize != 0 ? end == dataSize : end <= dataSize;
}

bool PartialFile::Write(const void* data, std::int64_t offset, std::uint32_t length) {
    if (!ChunkAligned(offset, length) || !File::WriteFileAt(m_handle, data, offset, length)) return false;
    return MarkWritten(offset, length);
}

bool PartialFile::WriteUnmarked(const void* data, std::int64_t offset, std::uint32_t length) {
    if (!ChunkAligned(offset, length)) return false;
    // Bytes that replace present ones are unknown until claimed again: their
    // bits go before the bytes change, so no crash leaves them claimed.
    if (Span(offset, length) > 0) {
        MarkMissing(offset, length);
        // FlushDirty flushes the file before it writes the bits, not after, so a second flush is
        // needed to get the cleared bits to disk ahead of the new bytes.
        if (!FlushDirty() || !File::Flush(m_handle)) return false;
    }
    return File::WriteFileAt(m_handle, data, offset, length);
}

bool PartialFile::MarkWritten(std::int64_t offset, std::int64_t length) {
    if (!ChunkAligned(offset, length)) return false;
    const std::int64_t first = offset / chunkSize;
    const std::int64_t last = (offset + length - 1) / chunkSize;
    for (std::int64_t i = first; i <= last; ++i) SetChunk(i);
    Dirty(first, last);
    // The spacing lies between 28000 and 32095 ms, depending on the offset. No timer runs: the
    // time is checked only when chunks are marked, so the last bits wait for Close or an explicit
    // FlushDirty. A failed flush here does not fail the call, because the range stays dirty and
    // the next mark tries again.
    const std::uint32_t spacing = std::uint32_t(offset % 4096) + kFlushSpacingMs;
    if (Time::GetTickMs() - m_lastFlushMs >= spacing) FlushDirty();
    return true;
}

bool PartialFile::ReadUnchecked(void* buffer, std::int64_t offset, std::uint32_t length) {
    if (offset < 0 || offset + std::int64_t(length) > dataSize) return false;
    return ReadData(buffer, offset, length);
}

void PartialFile::Dirty(std::int64_t first, std::int64_t last) {
    // One range covers all changes, and -1 means none. Marking chunk 2 and then chunk 9 gives 2 to
    // 9; the bits in between are simply written again from memory.
    if (m_dirtyFirst < 0 || first < m_dirtyFirst) m_dirtyFirst = first;
    if (last > m_dirtyLast) m_dirtyLast = last;
}

bool PartialFile::FlushDirty() {
    if (m_dirtyFirst < 0) return true;
    // The chunks' bytes reach the disk before the bits that claim them.
    if (!File::Flush(m_handle)) return false;
    // On failure the dirty range is kept, so a later flush repeats the whole step.
    if (!WriteBitfieldRange(m_dirtyFirst, m_dirtyLast)) return false;
    m_dirtyFirst = m_dirtyLast = -1;
    m_lastFlushMs = Time::GetTickMs();
    return true;
}

bool PartialFile::WriteBitfieldRange(std::int64_t first, std::int64_t last) {
    // Without the right to write, this reports success and leaves the disk alone. The caller
    // carries on with its bits in memory only.
    if (!MayWriteAvailability()) return true;
    if (!bitfield) return false;
    // Bits are written in whole bytes: chunks 3 to 17 touch bytes 0 to 2, placed from dataSize on.
    // Neighbouring bits in those bytes go along with their current values.
    std::int64_t firstByte = first / 8;
    std::int64_t lastByte = last / 8;
    if (lastByte >= bitfield->byteLength) lastByte = bitfield->byteLength - 1;
    // An empty field brings lastByte down to -1, so a file without chunks ends here with nothing
    // to write.
    if (firstByte > lastByte) return true;
    const bool ok = File::WriteFileAt(m_handle, bitfield->data + firstByte, dataSize + firstByte,
                                      std::uint32_t(lastByte - firstByte + 1));
    TouchLock();
    return ok;
}

bool PartialFile::WritePartialFileTrailer(bool flush) {
    std::uint8_t bytes[kTrailerSize];
    Encode({{'p', 't', 'v', '3'}, kTrailerFormat, fileVersion, dataSize, chunkSize}, bytes);
    // The trailer follows the field directly, so the field must already have its final size.
    const std::int64_t at = dataSize + (bitfield ? bitfield->byteLength : 0);
    if (!File::WriteFileAt(m_handle, bytes, at, kTrailerSize)) return false;
    return !flush || File::Flush(m_handle);
}

bool PartialFile::Close() {
    bool ok = true;
    // A file whose header was never loaded or built gets no bits written, so a failed open leaves
    // its old contents to the next attempt.
    if (m_headerLoaded) {
        std::uint8_t now[16];
        Digest(bitfield, now);
        if (std::memcmp(now, m_loadedDigest, sizeof now) != 0) {
            // The digest tells whether the bits differ from those last recorded. If so, the whole
            // field is marked dirty and written, whatever the range was; an unchanged field costs
            // no write.
            Dirty(0, ChunkCount() - 1);
            if (FlushDirty()) std::memcpy(m_loadedDigest, now, sizeof now);
        }
        ok = File::Flush(m_handle);
    }
    if (m_closeWhenDestroyed && m_handle) {
        ok = File::CloseFile(m_handle) && ok;
        m_handle = nullptr;
    }
    // With this flag cleared and an owned handle set to null, the destructor's Close after an
    // explicit one has nothing left to do.
    m_headerLoaded = false;
    return ok;
}

void PartialFile::RecordDigest() { Digest(bitfield, m_loadedDigest); }

bool PartialFile::CreateBitfield(bool all) {
    File::FileInfo info;
    if (!File::GetFileInfo(m_handle, &info)) return false;
    IBitfieldFactory* factory = CurrentBitfieldFactory();
    Util::Bitfield* field = factory->Create(std::uint64_t(ChunkCount()));
    if (!field) return false;
    // This also sets the spare bits of the last byte, past the last chunk. IsComplete looks no
    // further than the last chunk, so they don't matter there.
    if (all) std::memset(field->data, 0xFF, std::size_t(field->byteLength));
    complete = allAvailable = all;
    // Share takes over the new field and may return another one. The member is overwritten without
    // a release, so any earlier field must be released before this call.
    bitfield = factory->Share(info.name ? info.name : DataPath().c_str(), std::uint64_t(ChunkCount()), field);
    return true;
}

bool PartialFile::IsComplete() const {
    if (!bitfield || chunkSize == 0) return false;
    if (dataSize == 0) return true;
    // The index of the last chunk comes from the last byte: 2500 bytes in chunks of 1000 give 2499
    // / 1000 = 2.
    return Util::Bitfield::AllSetThrough(bitfield, (dataSize - 1) / chunkSize);
}

bool PartialFile::LoadOrCreateHeader() {
    std::int64_t length = 0;
    if (m_headerLoaded || !FileLength(m_handle, &length)) return false;
    // A file exactly as long as the data has no room for a trailer, so it is taken as finished
    // data: all bits are set and the field and trailer are appended.
    if (length == dataSize) {
        if (!CreateBitfield(true)) return false;
        return RebuildHeader();
    }
    Util::Bitfield* field = nullptr;
    std::uint32_t c = 0;
    std::int64_t d = 0;
    std::int32_t version = 0;
    // The version matches by magnitude, so -5 on disk fits 5 asked for. Widening to 64 bits first
    // keeps the absolute value of the smallest 32-bit number in range.
    if (ReadPartialFileHeader(m_handle, &field, &c, &d, &version) && field && d == dataSize &&
        std::abs(std::int64_t(version)) == std::abs(std::int64_t(fileVersion))) {
        ReleaseBitfield();
        bitfield = field;
        chunkSize = c;
        RecordDigest();
        complete = IsComplete();
        return true;
    }
    // A field that was read but belongs to another size or version is given back here, since
    // nothing else holds it.
    if (field) CurrentBitfieldFactory()->Release(field);
    ReleaseBitfield();
    chunkSize = kStreamingChunkSize;
    if (!CreateBitfield(false) || IsUnlocked()) return false;
    // Space is asked for the whole layout at once: 2500 data bytes in chunks of 1000 need 2500 + 1
    // + 24 = 2525 bytes.
    m_targetLength = dataSize + FieldBytes() + kTrailerSize;
    if (m_preallocation.spare == 0) {
        m_preallocation.size = std::uint64_t(m_targetLength);
        if (!File::PreallocateHandle(m_handle, &m_preallocation)) return false;
    }
    return RebuildHeader();
}

bool PartialFile::FailRebuild() {
    if (File::GetLastError() == File::kErrorDiskFull)
        ErrorList::Add(File::kErrorDiskFull, "Failed to create data archive - Insufficient disk space",
                       kCategoryHeader);
    // Recorded under kCategoryHeader, which HeaderWriteFailedSince looks for to make
    // OpenPartialFileOnDisk stop retrying.
    ErrorList::Add(0, "Storage::PartialFile::RebuildHeader - Failed to write to disk", kCategoryHeader);
    return false;
}

bool PartialFile::RebuildHeader() {
    if (IsUnlocked()) return false;
    m_targetLength = dataSize + (bitfield ? bitfield->byteLength : 0) + kTrailerSize;
    std::int64_t length = 0;
    if (!FileLength(m_handle, &length)) return FailRebuild();
    // The length must match exactly, shorter or longer, because a reader finds the trailer by
    // counting back from the end of the file.
    if (length != m_targetLength && !File::SetFileSize(m_handle, m_targetLength)) {
        (void)File::Flush(m_handle);  // the rebuild fails whatever the flush gives
        return FailRebuild();
    }
    // Field first, trailer last: until the trailer is in place a reopen
    // finds no valid trailer and starts with every chunk missing.
    const bool field = WriteBitfieldRange(0, ChunkCount() - 1);
    const bool trailer = field && WritePartialFileTrailer(false);
    const bool flushed = File::Flush(m_handle);
    if (!trailer || !flushed) return FailRebuild();
    // Taken after the write, so that Close compares against what is on disk.
    RecordDigest();
    return true;
}

// The sizes and version are set only on success. With a null field pointer just the trailer is
// checked, and neither the bit field nor the exact file length.
bool ReadPartialFileHeader(File::FileHandle file, Util::Bitfield** field, std::uint32_t* chunkSize,
                           std::int64_t* dataSize, std::int32_t* fileVersion) {
    Trailer t;
    std::int64_t length = 0;
    // The data lies before the bit field and the trailer: a size the file
    // cannot hold is refused before any sum is made of it.
    if (!ReadTrailer(file, &t, &length) || t.chunkSize == 0 || !HasMagic(t) || t.format != kTrailerFormat ||
        t.dataSize < 0 || t.dataSize > length - std::int64_t(kTrailerSize))
        return false;
    if (field) {
        *field = nullptr;
        const std::int64_t bytes = FieldBytesFor(t.dataSize, t.chunkSize);
        const std::int64_t chunks = (t.dataSize + t.chunkSize - 1) / t.chunkSize;
        // Data, field and trailer must fill the file exactly, for example 2500 + 1 = 2525 - 24, so
        // a cut or extended file is refused.
        if (t.dataSize + bytes != length - std::int64_t(kTrailerSize)) return false;
        IBitfieldFactory* factory = CurrentBitfieldFactory();
        Util::Bitfield* read = factory->Create(std::uint64_t(chunks));
        if (!read) return false;
        const char* name = nullptr;
        std::int64_t ignored = 0;
        if ((bytes > 0 && !ReadExactly(file, read->data, t.dataSize, std::uint32_t(bytes))) ||
            !FileLength(file, &ignored, &name)) {
            factory->Release(read);
            return false;
        }
        *field = factory->Share(name ? name : "", std::uint64_t(chunks), read);
        // Share has taken over the field by now, so there is nothing to release here, unlike in
        // the failure above.
        if (!*field) return false;
    }
    *chunkSize = t.chunkSize;
    *dataSize = t.dataSize;
    *fileVersion = t.fileVersion;
    return true;
}

bool CheckPartialFileHeader(File::FileHandle file, std::int64_t dataSize, std::int32_t fileVersion) {
    Trailer t;
    std::int64_t length = 0;
    // The version must match with its sign here, whereas LoadOrCreateHeader accepts either sign.
    return ReadTrailer(file, &t, &length) && HasMagic(t) && t.dataSize == dataSize && t.fileVersion == fileVersion;
}

PartialFile* OpenPartialFile(File::FileHandle handle, bool create, bool lock) {
    File::FileInfo info;
    if (!handle || !File::GetFileInfo(handle, &info)) return nullptr;
    auto* file = new PartialFile(handle, info.name ? info.name : "");
    bool ok = true;
    if (create) {
        file->dataSize = std::int64_t(info.size);
        // Only the field in memory is made; no trailer is written and the chunk size keeps its
        // default.
        ok = file->CreateBitfield(false);
    } else {
        ok = ReadPartialFileHeader(handle, &file->bitfield, &file->chunkSize, &file->dataSize, &file->fileVersion);
        file->m_headerLoaded = ok;
        if (ok) file->complete = file->IsComplete();
    }
    // A lock that was asked for and not obtained fails this open. The delete below leaves the
    // caller's handle open.
    if (ok && lock) ok = file->TakeLock(LockPathFor(file->DataPath()));
    if (!ok) {
        delete file;
        return nullptr;
    }
    return file;
}

namespace {

std::int32_t NewestErrorIndex() {
    const ErrorList::Record* head = ErrorList::Get();
    return head ? head->index : -1;
}

// A header write failed since the record numbered after.
bool HeaderWriteFailedSince(std::int32_t after) {
    // The list runs from the newest record back, so the walk stops at the first one that existed
    // before the open began.
    for (const ErrorList::Record* r = ErrorList::Get(); r && r->index > after; r = r->next)
        if (r->origin == kCategoryHeader) return true;
    return false;
}

}  // namespace

bool LinkAtTheName() { return File::GetSystemError() == ELOOP; }

PartialFile* OpenPartialFileOnDisk(const char* path, std::int64_t dataSize, std::int32_t fileVersion,
                                   const PartialFileSettings& settings) {
    if (!path || dataSize < 0 || dataSize > kMaxPartialDataSize) return nullptr;
    const File::Mode mode = File::kModeRead | File::kModeWrite | File::kModeShareRead | File::kModeShareWrite |
                            File::kModePreallocateFast | File::kModePreallocateSlow;
    const std::int32_t before = NewestErrorIndex();
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Checked once per attempt and not during the sleep, so a stop may take up to 15 seconds
        // to be noticed.
        if (settings.stopped && settings.stopped->load()) return nullptr;
        File::FileHandle handle = nullptr;
        // Cleared so that an ELOOP left by an earlier call is not taken for this open's result.
        File::SetSystemError(0);
        const bool opened = File::OpenFile(path, mode, &handle);
        if (!opened && LinkAtTheName()) return nullptr;
        if (opened) {
            auto* file = new PartialFile(handle, path);
            // The result is not needed: without the lock the file still opens, and
            // WriteBitfieldRange asks again before writing bits.
            file->TakeLock(LockPathFor(path));
            file->dataSize = dataSize;
            file->fileVersion = fileVersion;
            file->m_preallocation = settings.preallocation;
            file->m_targetLength = dataSize + kTrailerSize;
            // Set before the header is loaded, so that deleting the object after a failure also
            // closes the handle before the next attempt.
            file->m_closeWhenDestroyed = true;
            if (file->LoadOrCreateHeader()) {
                file->m_headerLoaded = true;
                return file;
            }
            delete file;
            // A failed header write ends the open at once; other failures are waited out and tried
            // again.
            if (HeaderWriteFailedSince(before)) return nullptr;
        }
        Thread::Sleep(kOpenWaitsMs[attempt]);
    }
    return nullptr;
}

}  // namespace Tarnwell::Storage
