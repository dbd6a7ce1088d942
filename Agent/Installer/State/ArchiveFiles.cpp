/*
 * Wraps the archive library's handles for files, name lists and whole archives, and turns its
 * failures into InstallerStatus values with localized messages. KVRFile, KVREnumerator and
 * KVRArchive each hold one handle, where null or 0 means nothing is open. ReadArchiveFile runs a
 * KVRFile through open, size and read to return the whole content. InstallerFindArchiveFile only
 * works out the path under which a data file can then be opened.
 */
#include "Agent/Installer/State/ArchiveFiles.h"

#include <vector>

#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/Patch/PatchChain.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {
constexpr std::uint32_t kSearchDisk = 0x1;
// This is 4294967296, the first size that no longer fits in 32 bits. The cast comes before the
// shift because shifting a 32-bit int that far is undefined.
constexpr std::int64_t kFourGiB = std::int64_t(1) << 32;

// Names may be null, and building a std::string from null is undefined, so null becomes empty
// text.
std::string Slashed(const char* text) { return InstallerToSlashes(text ? text : ""); }

int ArchiveError() { return static_cast<int>(KFileGetLastError()); }
}  // namespace

KVRFile::~KVRFile() { Close(); }

// Resets every field, so a second call, such as the destructor's after an explicit Close, does
// nothing more.
void KVRFile::Close() {
    if (m_file != nullptr) KFileCloseUnwritten(m_file);  // a KVRFile only reads
    m_file = nullptr;
    m_archive = 0;
    m_name.clear();
}

InstallerStatus KVRFile::OpenByName(const char* name, HKArchive archive) { return Open(name, nullptr, archive); }

InstallerStatus KVRFile::OpenInAnyArchive(const char* name, const std::uint8_t* md5) { return Open(name, md5, 0); }

// Call it on a KVRFile that is new or closed. A failed open leaves the fields as they were. After
// a success m_archive keeps the argument, not the archive where a search found the file, so a file
// opened with 0 reports "<unknown>" as its archive.
InstallerStatus KVRFile::Open(const char* name, const std::uint8_t* md5, HKArchive archive) {
    HKFile out = nullptr;
    std::uint32_t flags = archive == 0 ? kSearchDisk : 0;
    if (KFileOpenFileEx(archive, name, md5, flags, &out, nullptr, -1) == 0) {
        // Taken before the message is built, because InstallerGetArchiveName calls the library
        // again and could replace the last error.
        int error = ArchiveError();
        return InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dOpening%sInArchive%s} {ContactTechSupport} (KVRFile::OpenFromArchive)",
                                     error, Slashed(name).c_str(),
                                     InstallerToSlashes(InstallerGetArchiveName(archive)).c_str()),
            StatusDetail{kDetailOpen, {}});
    }
    m_file = out;
    m_archive = archive;
    m_name = name ? name : "";
    return InstallerStatus();
}

// A miss is an error status with empty text and only the kDetailOpen detail. No handle is opened,
// and m_archive changes only on success.
InstallerStatus KVRFile::Locate(const char* name, const std::uint8_t* md5, HKArchive archive) {
    HKArchive found = 0;
    if (KFileLocateFileEx(archive, name, md5, 0, &found, nullptr, -1) == 0) {
        return InstallerStatus::Error(std::string(), kDetailOpen);
    }
    m_archive = archive;
    return InstallerStatus();
}

std::string KVRFile::GetFileName() const { return m_file == nullptr ? std::string() : m_name.substr(0, 1023); }

std::string KVRFile::GetArchiveName() const {
    if (m_archive == 0) return "<unknown>";
    char buffer[1024] = {0};
    if (!KFileGetArchiveName(m_archive, buffer, sizeof buffer)) return "<unknown>";
    return buffer;
}

Md5 KVRFile::GetMD5() const {
    Md5 digest{};
    // The fill clears whatever a failed call may have left in the digest.
    if (m_file == nullptr || !KFileGetFileMD5(m_file, digest.data())) digest.fill(0);
    return digest;
}

// With no file open the size counts as -1 and takes the error path. On either error the caller's
// size is left unchanged.
InstallerStatus KVRFile::GetFileSize(std::uint32_t& size) {
    std::int64_t full = m_file ? KFileGetFileSize(m_file) : -1;
    if (full < 0) {
        return InstallerStatus::Error(InstallerFormatLocalized("{Error%dGettingSizeOf%s} (KVRFile::GetFileSize)",
                                                               ArchiveError(), GetFileName().c_str()));
    }
    if (full >= kFourGiB) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{File%sIsOver4GB} (KVRFile::GetFileSize)", GetFileName().c_str()));
    }
    size = static_cast<std::uint32_t>(full);
    return InstallerStatus();
}

// All or nothing: a read that delivers fewer than count bytes is an error, though the buffer may
// already hold part of the data.
InstallerStatus KVRFile::Read(std::uint32_t count, void* buffer) {
    std::uint32_t got = 0;
    if (m_file != nullptr && KFileReadFile(m_file, buffer, count, &got) && got == count) return InstallerStatus();
    std::string archive = GetArchiveName();
    return InstallerStatus::Error(
        InstallerFormatLocalized("{MediaError%dReading%sin%sonDisk%s} {ContactTechSupport} (KVRFile::Read)",
                                 static_cast<int>(Tarnwell::File::GetLastError()), GetFileName().c_str(),
                                 archive.c_str(), InstallerGetDiskName(archive).c_str()));
}

// Each step stops only on a code above kWarning. A warning is folded into the result and the bytes
// are still returned, so a caller should compare the code rather than expect plain success.
InstallerStatus ReadArchiveFile(const char* name, HKArchive archive, std::string& bytes) {
    bytes.clear();
    KVRFile file;
    InstallerStatus result = file.OpenByName(name, archive);
    if (result.Code() > kWarning) return result;
    std::uint32_t size = 0;
    result.Fold(file.GetFileSize(size));
    if (result.Code() > kWarning) return result;
    bytes.resize(size);
    // An empty file needs no read and succeeds with empty bytes.
    if (size > 0) result.Fold(file.Read(size, &bytes[0]));
    if (result.Code() > kWarning) bytes.clear();
    return result;
}

InstallerStatus ReadArchiveFileAnywhere(const char* name, std::string& bytes) {
    return ReadArchiveFile(name, 0, bytes);
}

KVREnumerator::~KVREnumerator() { Close(); }

InstallerStatus KVREnumerator::Open(HKArchive archive, const char* mask, std::uint32_t flags) {
    if (IsOpen()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "{File%sAlreadyOpenedAs%s} {ContactTechSupport} (KVREnumerator::Open)",
            InstallerGetArchiveName(archive).c_str(), InstallerGetArchiveName(m_archive).c_str()));
    }
    HKEnumerator out = nullptr;
    // A null handle counts as failure even if the call reports success, since IsOpen judges by the
    // handle alone.
    if (!KFileOpenArchiveEnumerator(archive, mask ? mask : "", flags, &out) || out == nullptr) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "{ErrorReading%s} {ContactTechSupport} (KVREnumerator::Open)", InstallerGetArchiveName(archive).c_str()));
    }
    m_enumerator = out;
    m_archive = archive;
    return InstallerStatus();
}

// The name is empty both at the end of the list and after an error, so a loop must check the
// status before taking an empty name as the end.
InstallerStatus KVREnumerator::Enumerate(std::string& name, bool& notPresent) {
    name.clear();
    notPresent = false;
    char buffer[1024] = {0};
    int r = m_enumerator ? KFileEnumeratorNext(m_enumerator, buffer, sizeof buffer) : -1;
    if (r == kEnumDone) return InstallerStatus();
    if (r == kEnumFile || r == kEnumDeletionMarker) {
        name = buffer;
        notPresent = r == kEnumDeletionMarker;
        return InstallerStatus();
    }
    return InstallerStatus::Error(
        InstallerFormatLocalized("{Error%dReading%s} {ContactTechSupport} (KVREnumerator::Enumerate)", r,
                                 InstallerGetArchiveName(m_archive).c_str()));
}

// Drops the marker, so a name listed without its file looks like any other name here.
InstallerStatus KVREnumerator::Enumerate(std::string& name) {
    bool notPresent = false;
    return Enumerate(name, notPresent);
}

void KVREnumerator::Close() {
    if (m_enumerator != nullptr) (void)KFileCloseArchiveEnumerator(m_enumerator);  // only frees it
    m_enumerator = nullptr;
    m_archive = 0;
}

// An owner that needs the close's answer closes first; here no one is left to tell.
KVRArchive::~KVRArchive() { (void)Close(); }

InstallerStatus KVRArchive::Open(const char* path, std::int32_t priority, std::uint32_t flags) {
    if (IsOpen()) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{File%sAlreadyOpenedAs%s} {ContactTechSupport} (KVRArchive::Open)",
                                     Slashed(path).c_str(), InstallerGetArchiveName(m_archive).c_str()));
    }
    HKArchive out = 0;
    if (!KFileOpenArchive(path, priority, flags | kOpenFlagAlways, &out) || out == 0) {
        // Saved first, because the path check below touches the file system and might disturb the
        // error.
        int error = ArchiveError();
        m_fileExisted = Tarnwell::File::GetPathType(path) != 0;
        return InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dOpening%s} {ContactTechSupport} (KVRArchive::Open)", error,
                                     Slashed(path).c_str()),
            StatusDetail{kDetailOpen, {}});
    }
    m_archive = out;
    return InstallerStatus();
}

// Closing an archive that is not open succeeds. The handle is forgotten even when the library's
// close fails, so the error is reported once and the destructor does not try again.
InstallerStatus KVRArchive::Close() {
    if (!IsOpen()) return InstallerStatus();
    // The name is fetched while the handle is still valid, for use in the message after the close.
    std::string name = InstallerGetArchiveName(m_archive);
    InstallerStatus result;
    if (!KFileCloseArchive(m_archive)) {
        result = InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dClosing%s} {ContactTechSupport} (KVRArchive::Close/KFileCloseArchive)",
                                     ArchiveError(), name.c_str()),
            StatusDetail{kDetailOpen, {}});
    }
    m_archive = 0;
    return result;
}

std::string InstallerGetArchiveName(HKArchive archive) {
    if (archive == 0) return "<any>";
    char buffer[1024];
    if (!KFileGetArchiveName(archive, buffer, sizeof buffer)) return "<unknown>";
    return buffer;
}

// The first hit wins. With ProductCode "nd", the name "a.xml" is tried as "InstallCD\ALL\a.xml",
// "InstallCD\nd\a.xml" and "InstallCD\a.xml", so a copy in ALL hides a product's own. Without a
// ProductCode symbol the middle folder is left out. Archive 0 gives an empty result and does not
// search the open archives.
std::string InstallerFindArchiveFile(HKArchive archive, const char* name) {
    if (archive == 0 || name == nullptr) return std::string();
    std::vector<std::string> folders{"InstallCD\\ALL"};
    if (GetSymbols().Has("ProductCode")) folders.push_back("InstallCD\\" + GetSymbols().Expand("{ProductCode}"));
    folders.push_back("InstallCD");
    for (const std::string& folder : folders) {
        std::string candidate = folder + "\\" + name;
        HKArchive found = 0;
        if (KFileLocateFileEx(archive, candidate.c_str(), nullptr, 0, &found, nullptr, -1) == 1) return candidate;
    }
    return std::string();
}

}  // namespace Installer
}  // namespace Agent
