// The archive library's public interface: archive handles, the last error of
// the calling thread and its codes, the library settings and the small
// queries on an open archive.
//
// An HKArchive names one open archive: bits 0-7 its slot in the library's
// handle table, bits 8-39 its sequence number (bits 40-47 repeat the
// sequence number's top bit), bits 48-63 its priority. Larger handles are
// searched first. 0 means no archive.
#pragma once

#include <cstdint>

struct KFileHolder;
using HKFile = KFileHolder*;
using HKArchive = uint64_t;

// Codes of KFileGetLastError.
enum KFileError : uint32_t {
    KFILE_ERROR_NONE = 0,
    KFILE_ERROR_FILE_NOT_FOUND = 2,
    KFILE_ERROR_INVALID_HANDLE = 6,
    KFILE_ERROR_END_OF_FILE = 38,
    KFILE_ERROR_INVALID_PARAMETER = 87,
    KFILE_ERROR_FILE_IO_ERROR = 104,
    KFILE_ERROR_NOT_ARCHIVE = 108,
    KFILE_ERROR_INVALID_PARAMETERS = 110,
    KFILE_ERROR_BAD_PATHNAME = 161,
    KFILE_ERROR_FILE_INVALID = 1006,
    KFILE_ERROR_NOT_AUTHENTICATED = 1244,
    KFILE_ERROR_CANNOT_CREATE_COPY_FILE = 2001,
    KFILE_ERROR_COPY_READ_FAILED = 2002,
    KFILE_ERROR_COPY_WRITE_FAILED = 2003,
    KFILE_ERROR_COPY_CLOSE_FAILED = 2004,
    KFILE_ERROR_OPEN_FAILED = 2012,
    KFILE_ERROR_HTTP = 2100,
    KFILE_ERROR_INIT_TABLE = 2200,
    KFILE_ERROR_OUT_OF_HANDLES = 2201,
};

// The name the error texts give a code ("KFILE_ERROR_FILE_NOT_FOUND", ...).
const char* KFileErrorName(uint32_t code);

// The last error is kept per thread: a caller reads the code of its own
// failing call, whatever other threads do in between.
uint32_t KFileGetLastError();
uint32_t KFileSetLastError(uint32_t code);

// Library settings.
[[nodiscard]] bool KFileSetBasePath(const char* path);
// Copies the base path (with its trailing separator) into buffer.
[[nodiscard]] bool KFileGetBasePath(char* buffer, uint32_t size);
[[nodiscard]] bool KFileSetNoRepair(bool off);

// Opening and closing. Open flags: 0x8 the header must be at the first
// position, 0x10 writable, 0x20 the last of several archives in one file,
// 0x400 HET/BET tables in memory, 0x800 load the tables during the open.
[[nodiscard]] bool KFileOpenArchive(const char* path, int32_t priority, uint32_t flags, HKArchive* out);
// The archive takes its own reference on the stream.
[[nodiscard]] bool KFileOpenArchiveFromStream(HKFile stream, const char* name, int32_t priority, uint32_t flags,
                                              HKArchive* out);
[[nodiscard]] bool KFileOpenArchiveView(HKArchive base, const char* subPath, int32_t priority, HKArchive* out);
// False when the archive's changes could not be written back.
[[nodiscard]] bool KFileCloseArchive(HKArchive archive);
// Closes an archive that was only read, or whose changes are being given
// up: nothing is written back that anyone depends on.
inline void KFileCloseUnchangedArchive(HKArchive archive) { (void)KFileCloseArchive(archive); }
// Closes without writing changes back; the next open restores the backup.
[[nodiscard]] bool KFileDiscardArchive(HKArchive archive);

// Handles of all open archives, largest first; 256 when buffer is null,
// capacity is 0 or the buffer filled up, else the number copied.
uint32_t ListOpenArchives(HKArchive* buffer, uint32_t capacity);

// Queries and settings on one archive; an invalid handle gives false, 0 or
// null (and last error 6).
[[nodiscard]] bool KFileGetArchiveName(HKArchive archive, char* buffer, uint32_t size);
[[nodiscard]] bool KFileGetArchivePriority(HKArchive archive, int32_t* out);
const char* KFileGetArchiveTag(HKArchive archive);
[[nodiscard]] bool KFileSetArchiveTag(HKArchive archive, const char* tag);
[[nodiscard]] bool KFileSetChecksumFlags(HKArchive archive, uint32_t flags);
[[nodiscard]] bool KFileGetChecksumFlags(HKArchive archive, uint32_t* out);
[[nodiscard]] bool KFileSetCompressionTypes(HKArchive archive, uint32_t count, const uint16_t* codes);
[[nodiscard]] bool KFileGetArchiveStream(HKArchive archive, HKFile* out);
[[nodiscard]] bool KFileReopenArchive(HKArchive archive);
[[nodiscard]] bool KFileFlushArchive(HKArchive archive);
uint32_t KFileGetBlockCount(HKArchive archive);
uint16_t KFileGetFormatVersion(HKArchive archive);
uint32_t KFileGetHeaderSize(HKArchive archive);
uint32_t KFileGetCreationChunkSize(HKArchive archive);
[[nodiscard]] bool KFileArchiveHasPatchBits(HKArchive archive);

// Stored size of an open file (-1 for a null handle; the second form gives
// its low 32 bits); the archive the file was found in (else its owner); the
// owning archive (false for a plain disk file).
int64_t KFileGetCompressedSize(HKFile file);
[[nodiscard]] bool KFileGetFileSourceArchive(HKFile file, HKArchive* out);
[[nodiscard]] bool KFileGetFileArchive(HKFile file, HKArchive* out);

// The open file is stored with the multi-method compressor.
[[nodiscard]] bool KFileIsCompressed(HKFile file);

// Finding and reading files. Flags: 0x1 disk search by the path, 0x2 by the
// last path component (both below the base path), 0x8 no archives, 0x10
// also closing or suspended archives, 0x20 a locked stream, 0x1000 with a
// given archive: the archives after it in priority order.
// Locate codes: 0 not found, 1 in an archive's tables, 2 in a folder
// archive, 3 on disk, 4 a deletion marker (hides the name in lower archives).
[[nodiscard]] int KFileLocateFileEx(HKArchive archive, const char* name, const uint8_t* md5, uint32_t flags,
                                    HKArchive* found, int32_t* blockIndex, int64_t storedSize);
// 0 failure (last error 2, 104 or 1006), 1 opened from an archive, 2 from disk.
[[nodiscard]] int KFileOpenFileEx(HKArchive archive, const char* name, const uint8_t* md5, uint32_t flags, HKFile* out,
                                  const int32_t* blockHint, int64_t storedSize);
[[nodiscard]] bool KFileOpenFileInArchive(HKArchive archive, const char* name, uint32_t flags, HKFile* out);
[[nodiscard]] bool KFileOpenFile(const char* name, HKFile* out);
// False when the layers could not store what the handle wrote (its last
// sectors, its entry).
[[nodiscard]] bool KFileCloseFile(HKFile file);
// Closes a handle that was only read, or whose file is being given up: no
// data depends on it, so a failed close loses nothing.
inline void KFileCloseUnwritten(HKFile file) { (void)KFileCloseFile(file); }
// At the end: last error 38; true with 0 bytes when bytesRead is given.
[[nodiscard]] bool KFileReadFile(HKFile file, void* buffer, uint32_t count, uint32_t* bytesRead);
int64_t KFileGetFileSize(HKFile file);
// The whole file with extra zero bytes behind it (free with KFileUnloadFile);
// a file of 4 GiB or more is refused with last error 1006.
[[nodiscard]] bool KFileLoadFile(HKArchive archive, const char* name, void** buffer, uint32_t* size, uint32_t extra,
                                 uint32_t flags);
[[nodiscard]] bool KFileUnloadFile(void* buffer);

// Authentication by the strong signature behind the archive. Levels: 0 not
// checked, 1 checked and not authentic, 5 authentic. Without a modulus and
// an exponent the built-in key is used.
[[nodiscard]] bool KFileAuthenticateArchiveEx(HKArchive archive, uint32_t* level, const uint8_t* modulus,
                                              uint32_t modulusLength, const uint8_t* exponent, uint32_t exponentLength,
                                              const char* signatureName);
[[nodiscard]] bool KFileAuthenticateArchive(HKArchive archive, uint32_t* level);
// Never authenticates (last error 1244).
[[nodiscard]] bool KFileAuthenticateArchiveCrypto(HKArchive archive, const void* value, uint32_t* level);
[[nodiscard]] bool KFileSetFileSize(HKFile file, uint32_t low, uint32_t high);
[[nodiscard]] bool KFileDropFileCache(HKFile file);
// The open archived file's stored bytes are read from and written to source,
// its data starting at offset there; false when the file has no io handler.
[[nodiscard]] bool KFileAttachSourceStream(HKFile file, HKFile source, uint64_t offset);
// A nameless file of the archive that compresses (or stores) what is written
// to it with the archive's methods, for a source attached to it; flags as
// KFileCreateFile's (0x20 locked, 0x400 no attributes, the rest the entry's).
[[nodiscard]] bool KFileOpenKivraCompressor(HKArchive archive, uint32_t flags, HKFile* out);
