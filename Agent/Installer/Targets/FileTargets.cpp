/*
 * Writes installed files into the working paths the conflict manager gives for the current pass,
 * one open file per target. Each file goes through Open, Write and then Close or Abort, and
 * ReleaseTarget ends the target by deleting it. FileTarget also compares the paths announced
 * through Expect with those that closed without failure, and has the conflict manager keep the
 * prior file for the rest. ForkTarget picks the fork from the input name and takes type, creator
 * and Finder flags from a trailer in the data.
 */
#include "Agent/Installer/Targets/FileTargets.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Tarnwell/Sys/Process/Process.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::uint32_t kVerMagic = 0x5245563A;  // ":VER" read little-endian

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more cannot overflow
// a signed int. The bytes 3A 56 45 52 give 0x5245563A.
std::uint32_t Little32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads a four-character code with its first character highest: "TEXT" gives 0x54455854. Going
// through unsigned bytes keeps characters above 0x7F from being sign-extended.
std::uint32_t Big32(const char* p) {
    const auto* u = reinterpret_cast<const std::uint8_t*>(p);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | std::uint32_t(u[3]);
}

// Whole blocks of 4096: 0 stays 0, 1 and 4096 give 4096, and 4097 gives 8192.
std::uint64_t RoundUp4096(std::uint64_t n) { return (n + 4095) / 4096 * 4096; }

void AddConsumed(std::uint64_t bytes) {
    // Relaxed order is enough for a running sum, as the addition is atomic and publishes no other
    // data.
    GetInstallerState().consumedDiskSpace.fetch_add(RoundUp4096(bytes), std::memory_order_relaxed);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The file is emptied before it is closed, because the resize needs it open; the close is tried
// even when the resize fails.
InstallerStatus AbortFile(InstallerFile& file) {
    InstallerStatus result = file.Resize(0);
    result.Fold(file.Close());
    return result;
}

constexpr const char* kForkSuffix = "/..namedfork/rsrc";

// A working file opened beneath the run's folder it lies in, as the conflict
// manager made it, so that a link planted on the way (a folder above it
// swapped for one) cannot lead the write out of that folder; a fork's
// sidecar the same way.
InstallerStatus OpenWorkingFile(InstallerFile& file, ConflictDisk::KeptFolder& folder, const std::string& path) {
    const std::string slashed = InstallerToSlashes(path);
    const std::string suffix = kForkSuffix;
    // The strict size comparison means a path made of the suffix alone does not count as a fork.
    const bool fork =
        slashed.size() > suffix.size() && slashed.compare(slashed.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string disk =
        fork ? ConflictDisk::ForkSidecar(slashed.substr(0, slashed.size() - suffix.size())) : slashed;
    // The file opened on disk and the name handed over can differ: for "/a/b/..namedfork/rsrc" the
    // sidecar of "/a/b" is opened, while the InstallerFile is given the full fork path.
    return file.OpenForWriting(folder.OpenFile(GetConflictManager().Locate(disk), O_RDWR), slashed.c_str());
}

// The new file's resource fork; its sidecar is made when the file has none yet.
InstallerStatus OpenResourceFork(InstallerFile& file, ConflictDisk::KeptFolder& folder, const std::string& path) {
    std::string fork = InstallerToSlashes(path) + kForkSuffix;
    InstallerStatus opened = OpenWorkingFile(file, folder, fork);
    // Any status other than OK leads to Create, whose status then replaces this one.
    if (opened.IsOk()) return opened;
    return file.Create(fork.c_str());
}

// The file is a member of the target, so it must be discarded before the delete and not touched
// after it. The target's destructor closes whatever is still open.
InstallerStatus ReleaseAndDelete(RepackTarget* target, InstallerFile& file) {
    if (GetInstallerEngine().IsStopRequested()) file.Discard();
    delete target;
    return InstallerStatus();
}

}  // namespace

bool ForkTrailer::Read(const void* data, std::uint32_t count, ForkTrailer& out) {
    if (data == nullptr || count < kSize) return false;
    // The trailer is counted back from the end of the buffer: with 100 bytes it starts at 68, and
    // its flags are read at 76. A false return leaves the output as it was.
    const auto* p = static_cast<const std::uint8_t*>(data) + (count - kSize);
    if (Little32(p) != kVerMagic) return false;
    out.flags = Little32(p + 8);
    out.type = Little32(p + 12);
    out.creator = Little32(p + 16);
    return true;
}

std::string TargetWorkingPath(const std::string& name) {
    return GetConflictManager().GetWorkingPath(GetInstallerState().passNumber, TargetFolderPath(name));
}

// Closed by Close or Abort before; one left open belongs to a run already stopped.
FileTarget::~FileTarget() { (void)m_file.Close(); }

void FileTarget::Expect(const std::string& name) {
    m_pass = GetInstallerState().passNumber;
    // The same full path form is used for m_current in Open, which is what lets ReleaseTarget
    // match expected files with finished ones.
    m_expected.insert(TargetFolderPath(name));
}

InstallerStatus FileTarget::Open(const std::string& name, const std::string&, std::uint32_t, const std::string& options,
                                 std::uint32_t, HKFile& file) {
    // The caller's handle stays null unless the open succeeds.
    file = nullptr;
    const std::string working = TargetWorkingPath(name);
    InstallerStatus result = OpenWorkingFile(m_file, m_folder, working);
    m_current = TargetFolderPath(name);
    // Starts the failure mark afresh for this file; Write can only raise it, so one bad write
    // keeps the file out of m_done even if later writes succeed.
    m_currentFailed = result.Code() > kMessage;
    // Its mode is the commit's to set: the old file's, or the run bit for a program.
    if (result.Code() > kMessage) return result;
    for (const auto& pair : ParseTargetOptions(options)) {
        // The value must be exactly eight characters, four of type and then four of creator, as in
        // "type_and_creator/TEXTttxt". Other options and other lengths are passed over.
        if (pair.first != "type_and_creator" || pair.second.size() != 8) continue;
        InstallerStatus set = m_file.SetTypeAndCreator(Big32(pair.second.data()), Big32(pair.second.data() + 4));
        // The higher status code is kept, so a later success does not hide an earlier problem.
        if (set.Code() > result.Code()) result = set;
    }
    file = m_file.Handle();
    m_written = 0;
    return result;
}

InstallerStatus FileTarget::Write(HKFile, const void* data, std::uint32_t count, std::int64_t) {
    InstallerStatus result = m_file.Overwrite(count, data);
    // Only writes that returned OK count toward the disk space that Close adds.
    if (result.IsOk()) m_written += count;
    m_currentFailed = m_currentFailed || result.Code() >= kWarning;
    return result;
}

InstallerStatus FileTarget::Close(HKFile) {
    // This has to be asked before the close, so that a Close without an open file adds no space.
    if (m_file.IsOpen()) AddConsumed(m_written);
    InstallerStatus closed = m_file.Close();
    // A path is done only when its open, its writes and its close all went well. After an Abort
    // m_current is empty, so a Close that follows cannot mark the file.
    if (!m_current.empty() && !m_currentFailed && closed.IsOk()) m_done.insert(m_current);
    m_current.clear();
    return closed;
}

InstallerStatus FileTarget::Abort(HKFile) {
    // Forgetting the path keeps it out of m_done, so an expected file that was aborted is left to
    // KeepPrior on release.
    m_current.clear();
    return AbortFile(m_file);
}

InstallerStatus FileTarget::PreflightFile(const std::string& name) {
    std::string path = InstallerToSlashes(TargetFolderPath(name));
    // The ledger's passes count from 1 here: the current pass is the one asked.
    if (GetConflictManager().GetChangeClass(GetInstallerState().passNumber, TargetFolderPath(name)) == 0) {
        return InstallerStatus();
    }
    if (!Tarnwell::Process::IsApplicationRunning(path.c_str(), false)) return InstallerStatus();
    InstallerStatusBoard& board = GetStatusBoard();
    const SymbolTable& text = GetInstallerLocalization();
    // Each round shows the message for half a second and blanks it for half a second, so the
    // process is looked for about once a second. A stop request is noticed at the end of a round
    // and returns kCancel.
    do {
        board.SetProgressMessageText(text.Expand("{WaitingForFileClose}"));
        Sleep(500);
        board.SetProgressMessageText(std::string());
        Sleep(500);
        if (GetInstallerEngine().IsStopRequested()) {
            return InstallerStatus(kCancel, text.Expand("{FilesMustBeClosed}"), StatusDetail{kDetailNone, {}});
        }
    } while (Tarnwell::Process::IsApplicationRunning(path.c_str(), false));
    board.SetProgressMessageText(text.Expand("{PreparingToInstall}"));
    return InstallerStatus();
}

InstallerStatus FileTarget::PostflightFile(const std::string& name) {
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    if (strcasecmp(base.c_str(), "Info.plist") != 0) return InstallerStatus();
    std::string path = InstallerToSlashes(TargetFolderPath(name));
    // Two levels up from the plist is the bundle folder: "/Apps/X.app/Contents/Info.plist" gives
    // "/Apps/X.app". A path with too few levels ends without a change.
    for (int up = 0; up < 2; ++up) {
        std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return InstallerStatus();
        path.erase(slash);
    }
    // With null times, utimes sets the folder's access and modification times to now. Its result
    // is ignored, so a failure here does not fail the install.
    if (!path.empty()) utimes(path.c_str(), nullptr);
    return InstallerStatus();
}

InstallerStatus FileTarget::ReleaseTarget() {
    // This must run before the target is deleted, as both path sets are its members.
    for (const std::string& path : m_expected) {
        if (m_done.count(path) == 0) GetConflictManager().KeepPrior(m_pass, path);
    }
    return ReleaseAndDelete(this, m_file);
}

// Closed by Close or Abort before; one left open belongs to a run already stopped.
ForkTarget::~ForkTarget() { (void)m_file.Close(); }

InstallerStatus ForkTarget::Open(const std::string& name, const std::string& input, std::uint32_t size,
                                 const std::string&, std::uint32_t, HKFile& file) {
    file = nullptr;
    m_expected = size;
    std::string path = TargetWorkingPath(name);
    std::size_t slash = input.find_last_of("/\\");
    std::string last = slash == std::string::npos ? input : input.substr(slash + 1);
    // The prefix is matched without regard to case on the last part of the input path, so
    // "Disk/RF.Icon" selects the resource fork. With neither prefix the call fails before a file
    // is opened.
    if (strncasecmp(last.c_str(), "DF.", 3) == 0) {
        m_resourceFork = false;
    } else if (strncasecmp(last.c_str(), "RF.", 3) == 0) {
        m_resourceFork = true;
    } else {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Couldn't identify destination fork of \"%s\"; the destination filename wasn't "
                                     "prefixed with either \"DF.\" or \"RF.\" {ContactTechSupport} (ForkTarget::Open)",
                                     InstallerToSlashes(input).c_str()),
            kDetailGeneral);
    }
    InstallerStatus result =
        m_resourceFork ? OpenResourceFork(m_file, m_folder, path) : OpenWorkingFile(m_file, m_folder, path);
    // A warning still hands out the handle; from kError up it stays null.
    if (result.Code() < kError) file = m_file.Handle();
    return result;
}

InstallerStatus ForkTarget::Write(HKFile, const void* data, std::uint32_t count, std::int64_t) {
    InstallerStatus result;
    ForkTrailer trailer;
    if (!m_resourceFork && ForkTrailer::Read(data, count, trailer)) {
        // Read has checked that count is at least 32, so this cannot wrap: 132 bytes become 100 of
        // data. Without the flag the trailer is written to the file as well, though its other
        // flags still apply.
        if (trailer.flags & ForkTrailer::kNotData) count -= ForkTrailer::kSize;
        if (trailer.flags & ForkTrailer::kSetTypeAndCreator) {
            result.Fold(m_file.SetTypeAndCreator(trailer.type, trailer.creator));
            if (result.Code() >= kError) return result;
        }
        if (trailer.flags & ForkTrailer::kSetFinderFlags) {
            // The Finder flags are the upper half of the word: 0x0400000B has all three flag bits
            // set and carries 0x0400.
            result.Fold(m_file.SetFinderFlags(std::uint16_t(trailer.flags >> 16)));
            if (result.Code() >= kError) return result;
        }
    }
    InstallerStatus wrote = m_file.Overwrite(count, data);
    if (wrote.Code() > result.Code()) result = wrote;
    return result;
}

InstallerStatus ForkTarget::Close(HKFile) {
    // Counts the size given to Open, not the bytes written.
    if (m_file.IsOpen()) AddConsumed(m_expected);
    return m_file.Close();
}

InstallerStatus ForkTarget::Abort(HKFile) { return AbortFile(m_file); }

InstallerStatus ForkTarget::ReleaseTarget() { return ReleaseAndDelete(this, m_file); }

}  // namespace Installer
}  // namespace Agent
