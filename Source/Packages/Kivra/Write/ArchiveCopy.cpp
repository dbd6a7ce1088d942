// Copying a file into an archive: the fast way moves its stored bytes
// unchanged (same sector size, not scrambled, not a patch); the slow way
// reads its content and writes it as a new file, compressed again with the
// target's settings. A failed copy leaves no target file behind.
#include <cstdio>
#include <vector>

#include "Source/Packages/Kivra/Archive/ArchiveLog.h"
#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

using namespace System_Kivra;

namespace {

constexpr uint32_t kPatchFileFlag = 0x00100000;
constexpr uint32_t kPiece = 131072;
// Used with archive 0 to delete a failed copy that was made with kCreateDiskFile.
constexpr uint32_t kDiskDeleteFlags = 9;

// Logs the problem, sets the last error and reports it. The result is always false, so a caller
// can fail and return in one statement.
bool Fail(const char* line, uint32_t code, const char* text) {
    LogArchiveProblem("%s", line);
    KFileSetLastError(code);
    ReportText(code, text);
    return false;
}

// Flushes (which ends the file) and closes; whether both held.
bool CloseWritten(HKFile f) {
    // Two separate statements, so that a failed flush does not skip the close and leave the file
    // open.
    const bool flushed = Stream::Flush(f);
    const bool closed = Stream::Close(f);
    return flushed && closed;
}

// Holds the target's checksum flags at 0 while stored bytes are copied and puts the old value back
// at the end of the scope, on failure as well as on success.
class ChecksumFlagsOff {
public:
    explicit ChecksumFlagsOff(HKArchive target) : m_target(target) {}
    ~ChecksumFlagsOff() {
        // Without a saved value m_old is only its initial 0, and writing that back would wipe the
        // target's real setting.
        if (m_saved) (void)KFileSetChecksumFlags(m_target, m_old);  // the same archive took them before
    }
    bool Switch() {
        if (!KFileGetChecksumFlags(m_target, &m_old))
            return Fail("System_Kivra::CopyFileFast: KFileGetChecksumFlags() failed\n", KFILE_ERROR_NOT_ARCHIVE,
                        "System_Kivra::CopyFileFast - KFILE_ERROR_NOT_ARCHIVE");
        // Set before the flags are changed, so the old value is also put back when the change
        // itself fails.
        m_saved = true;
        if (!KFileSetChecksumFlags(m_target, 0))
            return Fail("System_Kivra::CopyFileFast: KFileSetChecksumFlags() failed\n", KFILE_ERROR_NOT_ARCHIVE,
                        "System_Kivra::CopyFileFast - KFILE_ERROR_NOT_ARCHIVE");
        return true;
    }

private:
    HKArchive m_target;
    uint32_t m_old = 0;
    bool m_saved = false;
};

// Reads from the archive's base stream, not through the source file, so the bytes arrive as stored
// and are not unpacked. 300000 bytes go as 131072, 131072 and 37856; with none stored, the loop
// does not run and the copy succeeds.
bool CopyStoredBytes(KvrArchive* from, uint64_t offset, uint64_t stored, HKFile out) {
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(kPiece, stored)));
    for (uint64_t at = 0; at < stored;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(buffer.size(), stored - at));
        uint32_t got = 0;
        // A short read counts as a failure too, since the rest of the buffer would not be file
        // data.
        if (!Stream::ReadAt(from->baseStream, buffer.data(), int64_t(offset + at), n, &got) || got != n)
            return Fail("System_Kivra::CopyFileFast: Read() failed\n", KFILE_ERROR_COPY_READ_FAILED,
                        "System_Kivra::CopyFileFast - KFILE_ERROR_COPY_READ_FAILED");
        if (!KFileWriteFile(out, buffer.data(), n))
            return Fail("System_Kivra::CopyFileFast: Write() failed\n", KFILE_ERROR_COPY_WRITE_FAILED,
                        "System_Kivra::CopyFileFast - KFILE_ERROR_COPY_WRITE_FAILED");
        at += n;
    }
    return true;
}

// Reads through the source file's own handle and so gets the file's content, which the target then
// stores in its own way.
bool CopyContent(HKFile source, HKFile out, uint64_t start, uint64_t size) {
    // At least one byte, so the buffer is not empty even for an empty file.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(kPiece, std::max<uint64_t>(size, 1))));
    for (uint64_t at = start; at < size;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(buffer.size(), size - at));
        uint32_t got = 0;
        if (!Stream::ReadAt(source, buffer.data(), int64_t(at), n, &got) || got != n)
            return Fail("InternalCopyFileSlow: Read() failed\n", KFILE_ERROR_COPY_READ_FAILED,
                        "InternalCopyFileSlow - KFILE_ERROR_COPY_READ_FAILED");
        if (!KFileWriteFile(out, buffer.data(), n))
            return Fail("InternalCopyFileSlow: Write() failed\n", KFILE_ERROR_COPY_WRITE_FAILED,
                        "InternalCopyFileSlow - KFILE_ERROR_COPY_WRITE_FAILED");
        at += n;
    }
    return true;
}

}  // namespace

// Stored bytes can only be moved whole, hence no start offset, and they are divided by the sector
// size of their archive, hence the equal sizes. A null source or an archive handle that gives no
// pointer answers false, not an error.
bool KFileCanCopyFileFast(HKFile source, HKArchive target, uint32_t flags, uint64_t startOffset) {
    if ((flags & kPatchFileFlag) || startOffset != 0 || !source || !source->record) return false;
    const StreamRecord* s = source->record;
    if ((s->entry.flags & kFileScrambled) || !s->archive) return false;
    ArchivePtrGuard from(s->archive->handle), to(target);
    return from && to && from->baseStream && to->baseStream && !to->baseArchive &&
           from->createOptions.sectorSize == to->createOptions.sectorSize;
}

// Relies on the caller having asked KFileCanCopyFileFast, as it does not repeat those tests. Once
// the archive pointer is taken there is no early return: failures travel in ok, so the release at
// the end is always reached.
bool System_Kivra::CopyFileFast(HKFile source, HKArchive target, const char* name, uint32_t flags) {
    KvrArchive* owner = source && source->record ? source->record->archive : nullptr;
    if (!owner || !owner->handle)
        return Fail("System_Kivra::CopyFileFast: sourceFile->GetOwnerArchive() returned NULL\n",
                    KFILE_ERROR_NOT_ARCHIVE, "InternalCopyFileFast - KFILE_ERROR_NOT_ARCHIVE");
    const int64_t stored = KFileGetCompressedSize(source);
    if (stored < 0)
        return Fail("System_Kivra::CopyFileFast: sourceFile->GetFileCompressedSize() failed\n",
                    KFILE_ERROR_INVALID_HANDLE, "System_Kivra::CopyFileFast - KFILE_ERROR_INVALID_HANDLE");
    KvrArchive* from = GetArchivePtr(owner->handle, true);
    if (!from) return false;
    const uint64_t offset = source->record->entry.dataOffset;
    // Lives until the function returns, so the flags are still 0 when the new file is written and
    // closed.
    ChecksumFlagsOff flagsOff(target);
    bool ok = flagsOff.Switch();
    HKFile out = nullptr;
    // Created with the stored size and without the single-unit and compressed flags, so that bytes
    // already compressed are not compressed again: a 1000-byte file stored in 400 bytes is created
    // with 400.
    if (ok && !KFileCreateFile(target, name, uint32_t(stored), flags & ~(kFileSingleUnit | kFileCompressed), &out))
        ok = Fail("System_Kivra::CopyFileFast: KFileCreateFile() failed\n", KFILE_ERROR_CANNOT_CREATE_COPY_FILE,
                  "System_Kivra::CopyFileFast - KFILE_ERROR_CANNOT_CREATE_COPY_FILE");
    if (ok) {
        // The stored bytes are only the file with the source's sizes and flags.
        const bool copied = KFileCopyFileInfo(out, source) && CopyStoredBytes(from, offset, uint64_t(stored), out);
        // Closed even when the copying failed, so the handle is gone before the file is deleted.
        const bool closed = CloseWritten(out);
        // Reported only when the copying went well; otherwise the earlier error stays the last
        // one.
        if (copied && !closed)
            Fail("System_Kivra::CopyFileFast: Release() failed\n", KFILE_ERROR_COPY_CLOSE_FAILED,
                 "System_Kivra::CopyFileFast - KFILE_ERROR_COPY_CLOSE_FAILED");
        ok = copied && closed;
        // Reached only if the file was created, so a refused create deletes nothing under that
        // name.
        if (!ok) (void)KFileDeleteFile(target, name, 0);  // the copy has failed already
    }
    ReleaseArchivePtr(from);
    return ok;
}

bool InternalCopyFileSlow(HKFile source, HKArchive target, const char* name, uint32_t flags, bool copyFileTime,
                          uint64_t startOffset) {
    const int64_t size = KFileGetFileSize(source);
    if (size < 0) return false;
    // The size is passed on in 32 bits: 4294967295 still fits, 4294967296 would become 0.
    if (uint64_t(size) >= (1ull << 32))
        return Fail("InternalCopyFileSlow: source file is too large\n", KFILE_ERROR_FILE_INVALID,
                    "InternalCopyFileSlow - KFILE_ERROR_FILE_INVALID");
    HKFile out = nullptr;
    if (!KFileCreateFile(target, name, uint32_t(size), flags, &out))
        return Fail("InternalCopyFileSlow: KFileCreateFile() failed\n", KFILE_ERROR_CANNOT_CREATE_COPY_FILE,
                    "InternalCopyFileSlow - KFILE_ERROR_CANNOT_CREATE_COPY_FILE");
    // A file time that cannot be set is only logged; the content matters more and the copy goes
    // on.
    if (copyFileTime && !KFileSetFileTime(out, source->record->entry.fileTime))
        LogArchiveProblem("InternalCopyFileSlow: KFileSetFileTime() failed\n");
    const bool copied = CopyContent(source, out, startOffset, uint64_t(size));
    // As in the fast copy, the file is closed in either case, and a close error is reported only
    // if no copy error came before it.
    const bool closed = CloseWritten(out);
    if (copied && !closed)
        Fail("InternalCopyFileSlow: Release() failed\n", KFILE_ERROR_COPY_CLOSE_FAILED,
             "InternalCopyFileSlow - KFILE_ERROR_COPY_CLOSE_FAILED");
    if (copied && closed) return true;
    // The copy has failed already: what is left of it goes if it can.
    (void)KFileDeleteFile((flags & kCreateDiskFile) ? 0 : target, name,
                          (flags & kCreateDiskFile) ? kDiskDeleteFlags : 0);
    return false;
}

bool KFileCopyFileFastIfPossible(HKFile source, HKArchive target, const char* name, uint32_t flags,
                                 uint64_t startOffset) {
    // The fast way creates its file in an archive, so a copy to disk is turned away before the
    // archives are compared.
    if ((flags & kCreateDiskFile) || !KFileCanCopyFileFast(source, target, flags, startOffset)) return false;
    return System_Kivra::CopyFileFast(source, target, name, flags);
}

bool KFileCopyFile(HKFile source, HKArchive target, const char* name, uint32_t flags, uint64_t startOffset) {
    // False means either that the fast way does not apply or that it failed. Both lead to the slow
    // way, which can reuse the name because a failed fast copy tries to delete its file first.
    if (KFileCopyFileFastIfPossible(source, target, name, flags, startOffset)) return true;
    return InternalCopyFileSlow(source, target, name, flags, false, startOffset);
}
