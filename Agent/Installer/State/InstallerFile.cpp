/*
 * Reads and writes one disk file at a time through a handle and a position of its own, and turns
 * failures into localized statuses. Open, OpenForWriting and Create end in Opened, which sets the
 * state the other calls work on until Close or Discard ends it. A path that names a resource fork
 * is redirected to an AppleDouble sidecar, whose header is hidden from callers by a base offset
 * and completed on Close. Create may also ask for a permission repair, but only inside the
 * installer's own folders.
 */
#include "Agent/Installer/State/InstallerFile.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Service/Admin/AdminAgent.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {
constexpr std::uint32_t kOpenFlagsFirst = 13;
constexpr std::uint32_t kOpenFlagsSecond = 9;
// A file read whole is refused past this size: installer files are small.
constexpr std::int64_t kMaxWholeFile = 64 * 1024 * 1024;
// The first size that no longer fits in 32 bits, 4294967296.
constexpr std::int64_t kFourGiB = std::int64_t(1) << 32;
// The two answers of the permission repair that Create acts on: a refusal cancels, a repair that
// ran earns one more open. With another answer Create goes on without a retry.
constexpr int kElevationRefused = 1;
constexpr int kElevationRan = 2;

constexpr const char* kForkSuffix = "/..namedfork/rsrc";
// Linux lets ordinary programs set extended attributes only under "user.", hence the prefix before
// the macOS name.
constexpr const char* kFinderInfoName = "user.com.apple.FinderInfo";
constexpr std::size_t kFinderInfoSize = 32;

// The AppleDouble sidecar: magic, version, 16 filler bytes, one entry (the
// resource fork: id 2, offset, length), then the fork's bytes.
constexpr std::int64_t kForkHeaderSize = 38;
constexpr std::uint32_t kAppleDoubleMagic = 0x00051607;
constexpr std::uint32_t kAppleDoubleVersion = 0x00020000;
constexpr std::uint32_t kResourceForkEntry = 2;

// AppleDouble and Finder fields are big-endian whatever the machine is: 0x00051607 is stored as 00
// 05 16 07.
void PutBig32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::uint32_t GetBig32(const std::uint8_t* at) {
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

// The entry count is the 16-bit field at 24, so its low byte is at 25. The entry follows at 26
// (id), 30 (offset) and 34 (length) and ends at 38, where the fork's bytes begin.
std::array<std::uint8_t, kForkHeaderSize> ForkHeader(std::uint32_t length) {
    std::array<std::uint8_t, kForkHeaderSize> h{};
    PutBig32(&h[0], kAppleDoubleMagic);
    PutBig32(&h[4], kAppleDoubleVersion);
    h[25] = 1;  // one entry
    PutBig32(&h[26], kResourceForkEntry);
    PutBig32(&h[30], static_cast<std::uint32_t>(kForkHeaderSize));
    PutBig32(&h[34], length);
    return h;
}

// A fork path "F/..namedfork/rsrc" is kept in "dir/._name" beside F.
bool ForkSidecar(const std::string& path, std::string& sidecar) {
    // "a/Icon/..namedfork/rsrc" gives "a/._Icon", and without a folder "Icon/..namedfork/rsrc"
    // gives "._Icon". The suffix alone names no file and is refused; `sidecar` is untouched when
    // the answer is false.
    std::string suffix = kForkSuffix;
    if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    std::string file = path.substr(0, path.size() - suffix.size());
    std::size_t slash = file.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    sidecar = folder + "._" + file.substr(slash == std::string::npos ? 0 : slash + 1);
    return true;
}

// Links and ".." are resolved by realpath, which needs the path to exist; a path that cannot be
// resolved gives "".
std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return std::string();
    return resolved;
}

// Both sides are compared in resolved form, so a link cannot make an outside path look inside. The
// added "/" keeps "/data/game2" out of "/data/game". A root that cannot be resolved contains
// nothing.
bool IsWithin(const std::string& canonical, const std::string& root) {
    std::string r = Canonical(InstallerToSlashes(root));
    if (r.empty() || canonical.empty()) return false;
    if (r != "/" && !r.empty() && r.back() == '/') r.pop_back();
    return canonical == r || canonical.compare(0, r.size() + 1, r + "/") == 0;
}

}  // namespace

// The file may not exist yet, so the path is shortened until a part of it resolves: for
// "/i/new/a.txt" with only "/i" present, "/i/new" is tried and then "/i". That nearest existing
// folder decides the answer.
bool InstallerMayRepairPermissions(const std::string& path) {
    std::string probe = InstallerToSlashes(path);
    std::string canonical = Canonical(probe);
    while (canonical.empty()) {
        std::size_t slash = probe.rfind('/');
        if (slash == std::string::npos || slash == 0) return false;
        // Cutting off a ".." would change where the path leads: "/i/none/../../etc" would shrink
        // to "/i" and pass, though it means "/etc". Only three characters are compared, so a last
        // name that merely begins with ".." is refused too.
        if (probe.compare(slash, 3, "/..") == 0) return false;
        probe.erase(slash);
        canonical = Canonical(probe);
    }
    const InstallerState& state = GetInstallerState();
    return IsWithin(canonical, state.installLocation) || IsWithin(canonical, state.uninstallFolder) ||
           IsWithin(canonical, InstallerGetTempDataFolder());
}

namespace {

// A refused elevation ends the whole run, not just this file: the engine is asked to stop and the
// board gets the error code. The caller receives a cancel even when the engine ignores the request
// because stopping is blocked.
InstallerStatus ElevationCanceled() {
    GetInstallerEngine().RequestStop();
    GetStatusBoard().SetError(Code(AgentError::kElevationCancelled), std::string());
    return InstallerStatus(kCancel, "Elevation canceled", StatusDetail{kDetailNone, {}});
}

InstallerStatus NotOpen(const char* where, int detail) {
    return InstallerStatus::Error(InstallerFormatLocalized("{CouldntOpenFile} {ContactTechSupport} (%s)", where),
                                  StatusDetail{detail, {}});
}

InstallerStatus AlreadyOpen(const std::string& path, const std::string& current, const char* where) {
    return InstallerStatus::Error(InstallerFormatLocalized("{File%sAlreadyOpenedAs%s} {ContactTechSupport} (%s)",
                                                           path.c_str(), current.c_str(), where));
}
}  // namespace

// An owner that needs the close's answer closes first; here no one is left to tell.
InstallerFile::~InstallerFile() { (void)Close(); }

namespace {

// The sidecar begins with the AppleDouble header of one resource fork entry.
bool HasForkHeader(HKFile h) {
    // Only the magic and the entry id are compared; the version, offset and length are not. A file
    // shorter than the 38 bytes fails here, so an ordinary file named like a sidecar is not taken
    // for a fork.
    std::uint8_t header[kForkHeaderSize];
    std::uint32_t got = 0;
    return System_Kivra::Stream::ReadAt(h, header, 0, kForkHeaderSize, &got) && got == kForkHeaderSize &&
           GetBig32(header) == kAppleDoubleMagic && GetBig32(header + 26) == kResourceForkEntry;
}

}  // namespace

InstallerStatus InstallerFile::OpenHandle(HKFile& handle, const std::string& path, const char* where) {
    handle = nullptr;
    // The second flag set is tried only when the first fails, and the error is reported only when
    // both do.
    if (!KFileOpenFileInArchive(0, path.c_str(), kOpenFlagsFirst, &handle) &&
        !KFileOpenFileInArchive(0, path.c_str(), kOpenFlagsSecond, &handle)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{CouldntOpenFile%s} {ContactTechSupport} (%s)", path.c_str(), where),
            StatusDetail{kDetailOpen, {}});
    }
    return InstallerStatus();
}

InstallerStatus InstallerFile::Open(const char* path) {
    std::string slashed = InstallerToSlashes(path);
    // An open file is never replaced silently: the caller must close it first, and the message
    // names both the wanted and the current path.
    if (IsOpen()) return AlreadyOpen(slashed, m_path, "InstallerFile::Open");
    std::string sidecar;
    bool fork = ForkSidecar(slashed, sidecar);
    HKFile h = nullptr;
    InstallerStatus status = OpenHandle(h, fork ? sidecar : slashed, "InstallerFile::Open");
    if (!status.IsOk()) return status;
    if (fork) {
        if (!HasForkHeader(h)) {
            System_Kivra::Stream::CloseUnwritten(h);
            return InstallerStatus::Error(
                InstallerFormatLocalized("{CouldntOpenFile%s} {ContactTechSupport} (InstallerFile::Open)",
                                         slashed.c_str()),
                StatusDetail{kDetailOpen, {}});
        }
    }
    // With the base at 38 a fork's first read starts right after the header; a plain file starts
    // at 0.
    return Opened(h, slashed, fork ? kForkHeaderSize : 0);
}

// Takes over the handle, which from now on is closed by Close or Discard. The path kept is the one
// the caller asked for, so messages name the fork and not its sidecar.
InstallerStatus InstallerFile::Opened(HKFile handle, const std::string& path, std::int64_t base) {
    m_handle = handle;
    m_path = path;
    m_base = base;
    m_position = base;
    m_forkWritten = false;
    return InstallerStatus();
}

InstallerStatus InstallerFile::OpenForWriting(const char* path) {
    std::string slashed = InstallerToSlashes(path);
    std::string sidecar;
    const std::string& target = ForkSidecar(slashed, sidecar) ? sidecar : slashed;
    // There is no O_CREAT, so the file must already exist, and O_NOFOLLOW fails when the last part
    // of the path is a link. A failed open passes -1 on, which the overload below reports.
    return OpenForWriting(::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC), path);
}

InstallerStatus InstallerFile::OpenForWriting(int descriptor, const char* path) {
    std::string slashed = InstallerToSlashes(path);
    if (IsOpen()) {
        // The descriptor was handed over with the call, so it must be closed here or it would
        // leak.
        if (descriptor >= 0) ::close(descriptor);
        return AlreadyOpen(slashed, m_path, "InstallerFile::Open");
    }
    std::string sidecar;
    bool fork = ForkSidecar(slashed, sidecar);
    HKFile h = nullptr;
    // For a fork path the descriptor must belong to the sidecar, since the header is checked
    // through it.
    if (descriptor < 0 || !System_Kivra::Stream::OpenDescriptor(descriptor, (fork ? sidecar : slashed).c_str(), &h) ||
        (fork && !HasForkHeader(h))) {
        if (h != nullptr) System_Kivra::Stream::CloseUnwritten(h);
        return InstallerStatus::Error(
            InstallerFormatLocalized("{CouldntOpenFile%s} {ContactTechSupport} (InstallerFile::Open)", slashed.c_str()),
            StatusDetail{kDetailOpen, {}});
    }
    return Opened(h, slashed, fork ? kForkHeaderSize : 0);
}

InstallerStatus InstallerFile::Create(const char* path) {
    std::string slashed = InstallerToSlashes(path);
    if (IsOpen()) return AlreadyOpen(slashed, m_path, "InstallerFile::Create");
    std::string sidecar;
    bool fork = ForkSidecar(slashed, sidecar);
    const std::string target = fork ? sidecar : slashed;
    HKFile h = nullptr;
    // Tried up to three times: at once, after the file's permissions were repaired, and after the
    // folder's were.
    auto open = [&]() {
        return System_Kivra::Stream::OpenDisk(target.c_str(), System_Kivra::Stream::kOptionWritable, &h);
    };
    open();
    // A repair is asked for only when the file is there already and lies within the installer's
    // folders; for a file that does not exist yet the folder step below is the one that can help.
    if (h == nullptr && Tarnwell::File::IsRegularFile(target.c_str()) && InstallerMayRepairPermissions(target)) {
        int answer = Agent::Admin::FixFilePermissions(target.c_str());
        if (answer == kElevationRefused) return ElevationCanceled();
        if (answer == kElevationRan) open();
    }
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    // Also reached when the file repair ran but the second open still failed.
    if (h == nullptr && Tarnwell::File::IsDirectory(folder.c_str()) && InstallerMayRepairPermissions(folder)) {
        int answer = Agent::Admin::FixFolderPermissions(folder.c_str());
        if (answer == kElevationRefused) return ElevationCanceled();
        if (answer == kElevationRan) open();
    }
    if (h == nullptr) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{CouldntCreateFile%s} {ContactTechSupport} (InstallerFile::Create)",
                                     slashed.c_str()),
            StatusDetail{kDetailOpen, {}});
    }
    // A new sidecar gets its header at once with length 0, so that it is valid even if nothing is
    // added and the fork's data starts at 38.
    if (fork) {
        auto header = ForkHeader(0);
        if (!System_Kivra::Stream::WriteAt(h, header.data(), 0, kForkHeaderSize)) {
            System_Kivra::Stream::CloseUnwritten(h);
            return InstallerStatus::Error(
                InstallerFormatLocalized("{ErrorWriting%s} {ContactTechSupport} (InstallerFile::Overwrite)",
                                         slashed.c_str()),
                StatusDetail{kDetailWrite, {}});
        }
    }
    InstallerStatus result = Opened(h, slashed, fork ? kForkHeaderSize : 0);
    // Set after Opened, which clears it. Close then writes the header again even when no data
    // followed.
    m_forkWritten = fork;
    return result;
}

InstallerStatus InstallerFile::Overwrite(std::uint32_t count, const void* bytes) {
    if (!IsOpen()) return NotOpen("InstallerFile::Overwrite", kDetailOpen);
    // Nothing to write is a success, and `bytes` is not looked at.
    if (count == 0) return InstallerStatus();
    if (!System_Kivra::Stream::WriteAt(m_handle, bytes, m_position, count)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{ErrorWriting%s} {ContactTechSupport} (InstallerFile::Overwrite)",
                                     m_path.c_str()),
            StatusDetail{kDetailWrite, {}});
    }
    // The position moves only after a successful write, so a failed one can be repeated at the
    // same place. It counts from the start of the sidecar: 10 bytes written at 38 leave it at 48.
    m_position += count;
    if (m_base != 0) m_forkWritten = true;
    return InstallerStatus();
}

InstallerStatus InstallerFile::Read(std::uint32_t count, void* bytes) {
    if (!IsOpen()) return NotOpen("InstallerFile::Read", kDetailOpen);
    std::uint32_t got = 0;
    // Fewer bytes than asked for is an error as well, so a caller that gets OK has the whole
    // block. The position stays put on failure.
    if (!System_Kivra::Stream::ReadAt(m_handle, bytes, m_position, count, &got) || got != count) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{MediaError%dReading%sonDisk%s} {ContactTechSupport} (InstallerFile::Read)",
                                     static_cast<int>(Tarnwell::File::GetLastError()), m_path.c_str(),
                                     InstallerGetDiskName(m_path).c_str()),
            StatusDetail{kDetailRead, m_path});
    }
    m_position += count;
    return InstallerStatus();
}

InstallerStatus InstallerFile::GetFileSize(std::int64_t& size) {
    if (!IsOpen()) return NotOpen("InstallerFile::GetFileSize", kDetailOpen);
    size = KFileGetFileSize(m_handle);
    if (size < 0) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dGettingSizeOf%s} {ContactTechSupport} (InstallerFile::GetFileSize)",
                                     static_cast<int>(Tarnwell::File::GetLastError()), m_path.c_str()),
            StatusDetail{kDetailOpen, {}});
    }
    // Callers see the fork's own size: a sidecar of 138 bytes reports 100, and one shorter than
    // its header reports 0.
    size = size >= m_base ? size - m_base : 0;
    return InstallerStatus();
}

InstallerStatus InstallerFile::GetFileSize(std::uint32_t& size) {
    std::int64_t full = 0;
    InstallerStatus status = GetFileSize(full);
    if (!status.IsOk()) return status;
    if (full >= kFourGiB) {
        // The size is filled in even though a warning is returned, and it is then a cap:
        // 4294967296 bytes and more all give 4294967295.
        size = 0xFFFFFFFFu;
        return InstallerStatus::Warning(InstallerFormatLocalized(
            "{File%sIsOver4GB} {ContactTechSupport} (InstallerFile::GetFileSize)", m_path.c_str()));
    }
    size = static_cast<std::uint32_t>(full);
    return InstallerStatus();
}

InstallerStatus InstallerFile::Resize(std::uint32_t size) {
    if (!IsOpen()) return NotOpen("InstallerFile::Resize", kDetailOpen);
    // The header is added in 64 bits because the sum can pass 32: a size of 4294967295 plus 38 is
    // split into a low part of 37 and a high part of 1.
    std::int64_t wanted = std::int64_t(size) + m_base;
    if (!KFileSetFileSize(m_handle, static_cast<std::uint32_t>(wanted), static_cast<std::uint32_t>(wanted >> 32))) {
        // Saved before the free space is queried, as that call could replace the last error.
        int error = static_cast<int>(Tarnwell::File::GetLastError());
        std::string folder = m_path.substr(0, m_path.rfind('/') == std::string::npos ? 0 : m_path.rfind('/') + 1);
        std::int64_t free =
            static_cast<std::int64_t>(Tarnwell::File::GetFreeSpace(folder.empty() ? "." : folder.c_str()));
        // The detail text carries how much room is lacking: a size of 1000 with 400 free gives
        // "600", and enough free space gives "0".
        std::int64_t missing = std::int64_t(size) - free;
        if (missing < 0) missing = 0;
        return InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dCreating%sWith%dBytes} {ContactTechSupport} (InstallerFile::Resize)",
                                     error, m_path.c_str(), static_cast<int>(size)),
            StatusDetail{kDetailNoRoom, std::to_string(static_cast<long long>(missing))});
    }
    // The size is measured again, since a successful call is not taken as proof that the file can
    // still be read back at a sensible length. The position is left where it was.
    std::int64_t now = KFileGetFileSize(m_handle) - m_base;
    if (now < 0 || now >= kFourGiB) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dCreating%sWith%dBytes} {ContactTechSupport} (InstallerFile::Resize)",
                                     static_cast<int>(Tarnwell::File::GetLastError()), m_path.c_str(),
                                     static_cast<int>(size)),
            StatusDetail{kDetailOpen, {}});
    }
    if (m_base != 0) m_forkWritten = true;
    return InstallerStatus();
}

void InstallerFile::MoveToEnd() {
    std::int64_t size = IsOpen() ? KFileGetFileSize(m_handle) : -1;
    // Positions include the header, so the raw file size is right here without subtracting the
    // base. A closed file or a failed size query leaves the position alone.
    if (size >= 0) m_position = size;
}

// A written fork's sidecar records the fork's length in its entry.
InstallerStatus InstallerFile::FinishFork() {
    // The length is known only now, after the last write or resize, so the entire header is built
    // again and written at 0 without touching the position.
    std::int64_t size = KFileGetFileSize(m_handle) - m_base;
    if (size < 0) size = 0;
    auto header = ForkHeader(static_cast<std::uint32_t>(size));
    if (!System_Kivra::Stream::WriteAt(m_handle, header.data(), 0, kForkHeaderSize)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{ErrorWriting%s} {ContactTechSupport} (InstallerFile::Overwrite)",
                                     m_path.c_str()),
            StatusDetail{kDetailWrite, {}});
    }
    return InstallerStatus();
}

InstallerStatus InstallerFile::Close() {
    if (!IsOpen()) return InstallerStatus();
    InstallerStatus result;
    if (m_handle != nullptr) {
        // The header must go out while the handle is still open. If it fails, the handle is closed
        // all the same and this first error is the one returned.
        if (m_forkWritten) result = FinishFork();
        if (!System_Kivra::Stream::Close(m_handle) && result.IsOk()) {
            // What was written could not be stored.
            result = InstallerStatus::Error(
                InstallerFormatLocalized("{ErrorWriting%s} {ContactTechSupport} (InstallerFile::Close)",
                                         m_path.c_str()),
                StatusDetail{kDetailWrite, {}});
        }
    }
    // Cleared after a failure too, so the handle cannot be closed twice.
    m_handle = nullptr;
    m_path.clear();
    m_position = 0;
    m_base = 0;
    m_forkWritten = false;
    return result;
}

// Gives up the file without completing the fork header and without reporting anything. The cache
// is dropped first because that needs the live handle; the flag is cleared so that a later Close
// has no header to write.
void InstallerFile::Discard() {
    if (m_handle == nullptr) return;
    (void)KFileDropFileCache(m_handle);  // only memory
    System_Kivra::Stream::CloseUnwritten(m_handle);
    m_handle = nullptr;
    m_forkWritten = false;
}

namespace {
// kNoEffect means the filesystem keeps no such attributes; both callers treat it as success.
// `error` is set only with kRead and kWrite.
enum class FinderStep { kOk, kNoEffect, kRead, kWrite };

// Reads the 32 bytes (zeros when absent), lets `change` edit them, writes
// them back; a filesystem without user attributes leaves the file as it is.
template <typename Change>
FinderStep ChangeFinderInfo(const std::string& path, Change change, int& error) {
    std::uint8_t info[kFinderInfoSize] = {0};
    ssize_t got = getxattr(path.c_str(), kFinderInfoName, info, sizeof info);
    if (got < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) return FinderStep::kNoEffect;
    // ENODATA means the attribute was never set, and the zeros prepared above are the starting
    // point.
    if (got < 0 && errno != ENODATA) {
        error = errno;
        return FinderStep::kRead;
    }
    change(info);
    // All 32 bytes go back, so the fields one setter does not touch survive: type and creator use
    // bytes 0 to 7, the flags bytes 8 and 9.
    if (setxattr(path.c_str(), kFinderInfoName, info, sizeof info, 0) != 0) {
        if (errno == ENOTSUP || errno == EOPNOTSUPP) return FinderStep::kNoEffect;
        error = errno;
        return FinderStep::kWrite;
    }
    return FinderStep::kOk;
}
}  // namespace

InstallerStatus InstallerFile::SetTypeAndCreator(std::uint32_t type, std::uint32_t creator) {
    if (!IsOpen()) return NotOpen("InstallerFile::SetTypeAndCreator", kDetailWrite);
    int error = 0;
    FinderStep step = ChangeFinderInfo(
        m_path,
        [&](std::uint8_t* info) {
            PutBig32(info, type);
            PutBig32(info + 4, creator);
        },
        error);
    // A failure is only a warning here, while SetFinderFlags reports the same failures as errors.
    if (step == FinderStep::kRead || step == FinderStep::kWrite) {
        const char* format = step == FinderStep::kRead
                                 ? "{Error%dReading%s} {ContactTechSupport} (InstallerFile::SetTypeAndCreator)"
                                 : "{Error%dWriting%s} {ContactTechSupport} (InstallerFile::SetTypeAndCreator)";
        return InstallerStatus::Warning(InstallerFormatLocalized(format, error, m_path.c_str()));
    }
    return InstallerStatus();
}

InstallerStatus InstallerFile::SetFinderFlags(std::uint16_t flags) {
    if (!IsOpen()) return NotOpen("InstallerFile::SetFinderFlags", kDetailOpen);
    int error = 0;
    FinderStep step = ChangeFinderInfo(
        m_path,
        [&](std::uint8_t* info) {
            // Big-endian by hand: 0x1234 is stored as 12 34.
            info[8] = static_cast<std::uint8_t>(flags >> 8);
            info[9] = static_cast<std::uint8_t>(flags);
        },
        error);
    if (step == FinderStep::kRead) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dReading%s} {ContactTechSupport} (InstallerFile::SetFinderFlags)", error,
                                     m_path.c_str()),
            StatusDetail{kDetailOpen, {}});
    }
    if (step == FinderStep::kWrite) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dWriting%s} {ContactTechSupport} (InstallerFile::SetFinderFlags)", error,
                                     m_path.c_str()),
            StatusDetail{kDetailWrite, {}});
    }
    return InstallerStatus();
}

// Each step runs only while the result is still OK, and the local file is closed by its
// destructor. An empty file gives OK with empty bytes, so callers must tell it from a failure by
// the status.
InstallerStatus ReadInstallerFile(const char* path, std::string& bytes) {
    bytes.clear();
    InstallerFile file;
    InstallerStatus result = file.Open(path);
    std::uint32_t size = 0;
    if (result.IsOk()) result.Fold(file.GetFileSize(size));
    // Checked before the buffer grows, so a huge file costs no memory. Exactly 67108864 bytes
    // still pass.
    if (result.IsOk() && size > kMaxWholeFile) {
        result.Fold(InstallerStatus::Error(
            InstallerFormatLocalized("{File%sIsTooLarge} (ReadInstallerFile)", file.Path().c_str()),
            StatusDetail{kDetailOpen, {}}));
    }
    if (result.IsOk()) {
        bytes.resize(size);
        if (size > 0) result.Fold(file.Read(size, &bytes[0]));
    }
    // A failed read may have filled part of the buffer; callers never see that part.
    if (!result.IsOk()) bytes.clear();
    return result;
}

}  // namespace Installer
}  // namespace Agent
