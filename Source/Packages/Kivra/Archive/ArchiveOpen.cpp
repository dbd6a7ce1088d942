// Opening archives by path, over a stream or as a view of a sub-folder,
// the header search, and closing.
#include <cstdio>
#include <cstring>
#include <string>

#include "Source/Packages/Kivra/Archive/ArchiveState.h"
#include "Source/Packages/Kivra/Archive/KFileReport.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/ArchiveTableLoad.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Read/RepairOnDemand.h"
#include "Source/Packages/Kivra/Write/WriteCacheBackup.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/Path.h"

using namespace System_Kivra;

namespace {

namespace File = Tarnwell::File;

constexpr uint32_t kOpenNoScan = 0x8;
constexpr uint32_t kOpenTakeLast = 0x20;
constexpr uint32_t kOpenLoadTables = 0x800;
constexpr uint32_t kOpenClearSetSize = 0x4000;
constexpr uint32_t kOpenShareWrite = 0x8000;
constexpr uint32_t kWindow = 4096;
constexpr uint64_t kStep = 512;
constexpr int32_t kCategoryFileSystem = 1;
constexpr int32_t kCategoryHttp = 21;
constexpr uint32_t kClosing = 0x80000000u;
constexpr size_t kPrefixCapacity = 1024;

bool ErrorListHas(int32_t category, int32_t code) {
    for (const auto* r = Tarnwell::ErrorList::Get(); r; r = r->next)
        if (r->origin == category && (code < 0 || r->code == code)) return true;
    return false;
}

void ReportNamed(const char* function, uint32_t code, const char* errorName, const char* name) {
    KFileSetLastError(code);
    char text[1400];
    std::snprintf(text, sizeof text, "%s - %s - %s", function, errorName, name);
    ReportText(code, text);
}

void OutOfHandles(const char* function, const char* name) {
    File::SetLastError(KFILE_ERROR_OUT_OF_HANDLES);
    char text[1400];
    std::snprintf(text, sizeof text, "%s - Out of Archive Handles - %s", function, name);
    ReportText(KFILE_ERROR_OUT_OF_HANDLES, text);
}

// 512 stays 512 and 513 becomes 1024.
uint64_t RoundUp(uint64_t v) { return (v + kStep - 1) / kStep * kStep; }

// The stream read in windows of up to 4 KiB.
class Window {
public:
    explicit Window(HKFile stream) : m_stream(stream) {}
    // Bytes available at p (reads a new window when fewer than a header remain).
    size_t At(uint64_t p, const uint8_t** bytes, bool* httpError) {
        // The first test guards the unsigned subtractions after it. A window is reused while a
        // full V3 header still lies inside it, so neighbouring 512-byte steps can share one read.
        if (p < m_start || p - m_start >= m_length || m_length - (p - m_start) < kHeaderSizeV3) {
            uint32_t got = 0;
            m_start = p;
            m_length = 0;
            // A failed read leaves a length of 0, which SearchHeader takes for the end of the
            // data; an HTTP error in the list is flagged apart so that it is not mistaken for that
            // end.
            if (Stream::ReadAt(m_stream, m_data, int64_t(p), kWindow, &got)) m_length = got;
            else if (ErrorListHas(kCategoryHttp, -1)) *httpError = true;
        }
        *bytes = m_data + (p - m_start);
        return size_t(m_length - (p - m_start));
    }
    // The next At reads the stream again.
    void Forget() { m_length = 0; }

private:
    HKFile m_stream;
    uint8_t m_data[kWindow];
    uint64_t m_start = 0;
    uint64_t m_length = 0;
};

struct Found {
    uint64_t position = 0;
    KvrHeader header;
};

enum class Candidate { kValid, kRejected, kUserData };

bool RepairAllowed() { return !GetArchiveOptions().standaloneRepair; }

// Reads the candidate at p; a user-data header gives the next position.
Candidate Examine(KvrArchive* a, const uint8_t* bytes, size_t available, uint64_t p, uint64_t streamSize, Found* found,
                  uint64_t* next) {
    // User data is looked for first, because its header only points on to the archive header. The
    // position of the data is kept, and SearchHeader checks the link before following it.
    KvrUserDataHeader user;
    if (KvrUserDataHeader::Read(bytes, available, &user)) {
        a->userDataPos = p + kUserDataHeaderSize;
        a->userDataSize = user.userDataSize;
        *next = p + user.headerOffset;
        return Candidate::kUserData;
    }
    // Zero-filled, so near the end of the stream ReadHeader still gets a buffer of full V3 size,
    // with zeros behind the real bytes.
    uint8_t copy[kHeaderSizeV3] = {};
    std::memcpy(copy, bytes, std::min(available, sizeof copy));
    HeaderResult r = ReadHeader(copy, sizeof copy, true, &found->header);
    // A streamed archive fetches a damaged header again.
    if (r == HeaderResult::kBadDigest && RepairAllowed() &&
        Tarnwell::Kivra::HandleKVRHeaderV3Error(a, copy, int64_t(p), sizeof copy))
        r = ReadHeader(copy, sizeof copy, true, &found->header);
    if (r == HeaderResult::kBadDigest) {
        char text[1200];
        std::snprintf(text, sizeof text, "%s - Failed to validate archive header hash - %s", "s_OpenArchive", a->name);
        ReportText(KFILE_ERROR_NOT_ARCHIVE, text);
    }
    // The layout is checked against the bytes left from p onwards, not against the whole stream.
    if (r != HeaderResult::kOk || !ValidateHeaderLayout(found->header, streamSize - p)) return Candidate::kRejected;
    found->position = p;
    return Candidate::kValid;
}

bool NotArchive(KvrArchive* a) {
    ReportNamed("OpenArchive", KFILE_ERROR_NOT_ARCHIVE, "KFILE_ERROR_NOT_ARCHIVE", a->name);
    return false;
}

// Walks 512-byte candidate positions (and user-data links, which must move
// strictly forward) until a valid header is found.
bool SearchHeader(KvrArchive* a, Found* found) {
    const int64_t size = Stream::GetSize(a->baseStream);
    if (size < 0) return NotArchive(a);
    const uint64_t s = uint64_t(size);
    Window window(a->baseStream);
    bool takeLast = a->openFlags & kOpenTakeLast;
    bool haveLast = false;
    bool repairTried = false;
    Found last;
    uint64_t p = 0;
    for (;;) {
        const uint8_t* bytes = nullptr;
        bool http = false;
        const size_t available = p < s ? window.At(p, &bytes, &http) : 0;
        // An HTTP error ends the search even when kOpenTakeLast has already found a header.
        if (http) {
            ReportNamed("OpenArchive", KFILE_ERROR_HTTP, "HTTP error", a->name);
            return false;
        }
        // Too few bytes are left for a V1 header, so the search is over. Only with kOpenTakeLast
        // can a header found earlier still answer.
        if (available < kHeaderSizeV1 || p + kHeaderSizeV1 > s) {
            if (takeLast && haveLast) {
                *found = last;
                return true;
            }
            return NotArchive(a);
        }
        uint64_t next = 0;
        switch (Examine(a, bytes, available, p, s, found, &next)) {
            case Candidate::kUserData:
                // A link back or to itself would loop for ever, and one at or past the end leads
                // to no header.
                if (next <= p || next >= s) return NotArchive(a);
                p = next;
                continue;
            case Candidate::kValid:
                if (!takeLast) return true;
                // Keeps this header and goes on behind its archive at the next multiple of 512: p
                // 0 with a size of 1300 continues at 1536. The p + kStep term ensures progress
                // even when archiveSize is 0.
                last = *found;
                haveLast = true;
                p = std::max(p + kStep, RoundUp(p + found->header.archiveSize));
                continue;
            case Candidate::kRejected:
                if (!(a->openFlags & kOpenNoScan)) {
                    p += kStep;
                    continue;
                }
                // A header that must be at the first position is not looked
                // for elsewhere: it is fetched again once, where streaming can.
                if (repairTried || !RepairAllowed() ||
                    !Tarnwell::Kivra::HandleKVRHeaderError(a, int64_t(p), uint32_t(available)))
                    return NotArchive(a);
                // p stays the same, so the window is dropped to make the next pass read these
                // bytes from the stream again; the flag limits this to one attempt.
                repairTried = true;
                window.Forget();
                continue;
        }
    }
}

// Needs a header that SearchHeader accepted; archiveOffset and archiveEnd count from the start of
// the stream. On false the caller releases the archive.
bool FinishOpen(KvrArchive* a, const Found& found) {
    a->header = found.header;
    a->archiveOffset = found.position;
    a->archiveEnd = found.position + found.header.archiveSize;
    a->createOptions.sectorSize = found.header.SectorSize();
    if (a->openFlags & kOpenClearSetSize) a->createOptions.setSizeOnClose = 0;
    a->checksumFlags = kChecksumCrc32 | kChecksumMd5;
    a->compression.assign(1, uint16_t(2));
    a->patchMetadataLoaded = false;
    a->baseStream->record->baseOffset = int64_t(found.position);
    if ((a->openFlags & kOpenLoadTables) && !LoadArchiveTables(a)) {
        ReportNamed("OpenArchive", KFILE_ERROR_INIT_TABLE, "INIT TABLE ERROR", a->name);
        return false;
    }
    return true;
}

void CopyName(char* destination, const char* name) {
    std::snprintf(destination, kArchiveNameCapacity, "%s", name ? name : "");
}

// "maps/town" becomes "maps\town\". An empty path stays empty, so a sub-path can be appended to
// any prefix without adding a separator.
std::string FolderPrefix(const char* path) {
    std::string prefix(path ? path : "");
    if (prefix.size() > kPrefixCapacity) prefix.resize(kPrefixCapacity);
    for (char& c : prefix)
        if (c == '/') c = '\\';
    if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
    return prefix;
}

// Makes an archive with neither stream nor base archive, which is how the enumerator and
// KFileOpenArchiveView recognise a folder on disk.
bool OpenFolder(const char* path, int32_t priority, uint32_t flags, HKArchive* out) {
    KvrArchive* a = KvrArchive::Create(priority);
    a->openFlags = flags;
    a->prefix = FolderPrefix(path);
    if (!RegisterArchive(a)) {
        // RegisterArchive has already reported a bad priority, so only a full table is left to
        // report. The archive never got a slot, so it is deleted directly.
        if (a->priority >= 0 && a->priority <= kMaxArchivePriority) OutOfHandles("KFileOpenArchive", path);
        delete a;
        return false;
    }
    a->openCount.store(1);
    *out = a->handle;
    return true;
}

}  // namespace

bool KFileOpenArchiveFromStream(HKFile stream, const char* name, int32_t priority, uint32_t flags, HKArchive* out) {
    if (out) *out = 0;
    if (!stream || !stream->record || !out) return false;
    KvrArchive* a = KvrArchive::Create(priority);
    CopyName(a->name, name);
    a->openFlags = flags;
    if (!RegisterArchive(a)) {
        if (a->priority >= 0 && a->priority <= kMaxArchivePriority) OutOfHandles("KFileOpenArchive", a->name);
        delete a;
        return false;
    }
    // The archive makes its own holder on the record; the stream passed in stays the caller's to
    // close.
    a->baseStream = Stream::MakeHolder(stream->record);
    Found found;
    if (!a->baseStream || !SearchHeader(a, &found) || !FinishOpen(a, found)) {
        // Once registered, the archive goes through ReleaseArchivePtr and not a plain delete,
        // because its slot has to be freed too.
        ReleaseArchivePtr(a);
        return false;
    }
    a->openCount.store(1);
    *out = a->handle;
    return true;
}

bool KFileOpenArchive(const char* path, int32_t priority, uint32_t flags, HKArchive* out) {
    if (out) *out = 0;
    if (!path || !out) return false;
    std::string name = path;
    int type = File::GetPathType(name.c_str());
    // A path missing as given is tried again below the base path, unless it has a root of its own.
    if (type == File::kPathMissing && File::GetRootLength(path) == 0) {
        char base[kArchivePathCapacity];
        char joined[2048];
        (void)KFileGetBasePath(base, sizeof base);  // the buffer holds any base path
        Tarnwell::String::JoinPath(joined, sizeof joined, base, path);
        name = joined;
        type = File::GetPathType(name.c_str());
    }
    if (type == File::kPathDirectory) return OpenFolder(name.c_str(), priority, flags, out);
    if (type != File::kPathFile) {
        ReportNamed("KFileOpenArchive", KFILE_ERROR_FILE_NOT_FOUND, "KFILE_ERROR_FILE_NOT_FOUND", path);
        return false;
    }
    uint32_t options = 0;
    if (flags & kOpenWritable) options |= Stream::kOptionArchiveWritable;
    if (flags & kOpenShareWrite) options |= Stream::kOptionShareWrite;
    // Comes before the open, so that the stream is opened on the file as the restore leaves it.
    RestoreFromWriteCacheBackup(name.c_str());
    HKFile stream = nullptr;
    if (!Stream::OpenArchiveFile(name.c_str(), options, nullptr, &stream)) {
        // The path was a file when checked above, so the error list decides which of the two
        // failures is reported.
        if (ErrorListHas(kCategoryFileSystem, 4))
            ReportNamed("KFileOpenArchive", KFILE_ERROR_OPEN_FAILED, "Open Failed", path);
        else ReportNamed("KFileOpenArchive", KFILE_ERROR_FILE_NOT_FOUND, "KFILE_ERROR_FILE_NOT_FOUND", path);
        return false;
    }
    const bool ok = KFileOpenArchiveFromStream(stream, name.c_str(), priority, flags, out);
    Stream::CloseUnwritten(stream);  // the archive holds its own reference
    return ok;
}

// A folder archive opens the joined path as an archive of its own, a view passes the request on to
// its base, and a stream archive gets a new view over its stream record.
bool KFileOpenArchiveView(HKArchive base, const char* subPath, int32_t priority, HKArchive* out) {
    if (out) *out = 0;
    if (!out) return false;
    ArchivePtrGuard b(base);
    if (!b) return false;
    const std::string sub = subPath ? subPath : "";
    if (!b->baseStream && !b->baseArchive) {
        char joined[2048];
        Tarnwell::String::JoinPath(joined, sizeof joined, b->prefix.c_str(), sub.c_str());
        return KFileOpenArchive(joined, priority, b->openFlags, out);
    }
    // Joins the prefixes so that the new view refers to the underlying archive and not to another
    // view: "maps\" and "town" ask the base for "maps\town".
    if (b->baseArchive) return KFileOpenArchiveView(b->baseArchive, (b->prefix + sub).c_str(), priority, out);
    KvrArchive* v = KvrArchive::Create(priority);
    v->openFlags = b->openFlags;
    CopyName(v->name, b->name);
    if (!RegisterArchive(v)) {
        if (v->priority >= 0 && v->priority <= kMaxArchivePriority) {
            const std::string both = std::string(b->name) + " / " + sub;
            OutOfHandles("KFileOpenArchiveView", both.c_str());
        }
        delete v;
        return false;
    }
    // Keeps the base archive alive as long as the view is open; KFileCloseArchive gives this
    // reference back. Taken after registration, so the failure path above has nothing to undo.
    AddArchiveReference(b.Get());
    v->baseStream = Stream::MakeHolder(b->baseStream->record);
    v->baseArchive = base;
    v->prefix = FolderPrefix(sub.c_str());
    v->openCount.store(1);
    *out = v->handle;
    return true;
}

bool KFileCloseArchive(HKArchive handle) {
    // A temporary reference next to the one from opening; the two releases at the end give back
    // both.
    KvrArchive* a = GetArchivePtr(handle, true);
    if (!a) return false;
    std::atomic<uint32_t>& word = GetArchiveSlots()[handle & 0xFF].word;
    uint32_t w = word.load();
    // A successful exchange leaves w unchanged, so a kClosing bit in w afterwards means another
    // close came first. The later call then drops only its own temporary reference.
    while (!(w & kClosing) && !word.compare_exchange_weak(w, kClosing)) {}
    if (w & kClosing) {
        File::SetLastError(KFILE_ERROR_INVALID_HANDLE);
        char text[1200];
        std::snprintf(text, sizeof text, "KFileCloseArchive - Stale Archive Handle - %s", a->name);
        ReportText(KFILE_ERROR_INVALID_HANDLE, text);
        return ReleaseArchivePtr(a);
    }
    bool ok = true;
    // Releases the reference the view took on its base, through a pointer fetched without adding
    // another.
    if (a->baseArchive) ok = ReleaseArchivePtr(GetArchivePtr(a->baseArchive, false));
    a->openCount.fetch_sub(1);
    // The call stands left of && so that it runs even when ok is already false. Enumerators or
    // guards still holding references keep the archive alive past both releases.
    ok = ReleaseArchivePtr(a) && ok;
    return ReleaseArchivePtr(a) && ok;
}

bool KFileDiscardArchive(HKArchive handle) {
    {
        // The inner block ends the guard's lock and reference before the close, whose last release
        // may delete the archive.
        ArchivePtrGuard a(handle);
        if (!a) return false;
        // Without a hook the last release runs no close step and counts as successful.
        a->closeHook = nullptr;
        if (a->baseStream && a->baseStream->record) {
            IORequest drop;
            drop.code = IoFreeCache;
            drop.stream = a->baseStream->record;
            Dispatch(a->baseStream->record, &drop);
        }
    }
    return KFileCloseArchive(handle);
}
