#include "Agent/Installer/Pipeline/JobAdders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Pipeline/CodecJobs.h"
#include "Agent/Installer/Pipeline/ReadJobs.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/RepackTarget.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Patch/PatchChain.h"
#include "Source/Packages/Kivra/Read/KFileAccessors.h"
#include "Tarnwell/Sys/File/FilePosix.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::uint32_t kSearchDisk = 0x1;

std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// A loose file inside the run's folders is read only where it lies: a link
// on its way that leads out of them (planted, say, to copy a private file
// in) is refused, as it is for a write. Files outside them (the media, the
// data folder) are read where they are.
bool ReadableInPlace(const std::string& name) {
    ConflictDisk::Place place = GetConflictManager().Locate(InstallerToSlashes(name));
    if (place.below.empty()) return true;
    std::string real = RealPath(place.Shown());
    if (real.empty()) return errno == ENOENT;  // the open below reports it missing
    std::string anchor = RealPath(place.anchor);
    return !anchor.empty() && real.compare(0, anchor.size() + 1, anchor + "/") == 0;
}

// The identity of the file a place leads to, opened beneath its anchor with
// no link on the way nor at its end. False when it leads nowhere inside.
bool ConfinedIdentity(const ConflictDisk::Place& place, struct stat& found) {
    const std::string real = RealPath(place.Shown());
    const std::string anchor = RealPath(place.anchor);
    if (real.empty() || anchor.empty() || real.compare(0, anchor.size() + 1, anchor + "/") != 0) return false;
    const int fd = ConflictDisk::OpenFile(ConflictDisk::Place{place.anchor, real.substr(anchor.size() + 1)}, O_RDONLY);
    if (fd < 0) return false;
    const bool statted = ::fstat(fd, &found) == 0;
    ::close(fd);
    return statted;
}

// The check above and the open go by path, so a link swapped in between
// would be read: a loose source inside the run's folders is kept only when
// the file opened is the one found there without following a link.
bool OpenedInPlace(HKFile file, const std::string& name) {
    Tarnwell::File::FileHandle disk = KFileGetDiskFileHandle(file);
    if (disk == nullptr) return true;  // read from an archive
    ConflictDisk::Place place = GetConflictManager().Locate(InstallerToSlashes(name));
    if (place.below.empty()) return true;
    struct stat opened, found;
    return ::fstat(disk->descriptor, &opened) == 0 && ConfinedIdentity(place, found) && opened.st_dev == found.st_dev &&
           opened.st_ino == found.st_ino;
}

InstallerStatus RefusedSource(const std::string& name) {
    return InstallerStatus::Error(InstallerFormatLocalized("{CouldntOpenFile%s} {ContactTechSupport} (OpenSourceFile)",
                                                           SlashedName(name).c_str()),
                                  kDetailOpen);
}

bool AllZero(const std::uint8_t* md5) {
    if (md5 == nullptr) return true;
    for (int i = 0; i < 16; ++i) {
        if (md5[i] != 0) return false;
    }
    return true;
}

}  // namespace

InstallerStatus OpenSourceFile(HKFileJobData& into, const std::string& name, const std::uint8_t* md5, HKArchive archive,
                               std::uint32_t flags, std::int32_t blockHint, std::int64_t size) {
    HKFile file = nullptr;
    if (archive == 0 && !ReadableInPlace(name)) return RefusedSource(name);
    std::uint32_t open = flags | (archive == 0 ? kSearchDisk : 0);
    if (KFileOpenFileEx(archive, name.c_str(), AllZero(md5) ? nullptr : md5, open, &file,
                        blockHint >= 0 ? &blockHint : nullptr, size) == 0) {
        int error = static_cast<int>(KFileGetLastError());
        return InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dOpening%sInArchive%s} {ContactTechSupport} (KVRFile::OpenFromArchive)",
                                     error, SlashedName(name).c_str(),
                                     InstallerToSlashes(InstallerGetArchiveName(archive)).c_str()),
            kDetailOpen);
    }
    if (archive == 0 && !OpenedInPlace(file, name)) {
        (void)KFileCloseFile(file);  // a refused source is only dropped
        return RefusedSource(name);
    }
    into.Adopt(file);
    return InstallerStatus();
}

InstallerStatus AddLinkedJob(JobList& list, const Tarnwell::Jobs::RefPtr<InstallerJob>& job, std::int32_t previous,
                             std::int32_t slot, std::int32_t& index) {
    std::int32_t added = list.AddJob(Tarnwell::Jobs::RefPtr<Tarnwell::Jobs::Job>(job.get()));
    if (previous >= 0 && !list.Connect(previous, added, slot))
        return WiringError("Failed to connect jobs", kDetailGeneral);
    index = added;
    return InstallerStatus();
}

InstallerStatus AddReadJob(JobList& list, std::int32_t& index, HKFileJobData* source, std::uint32_t line) {
    Tarnwell::Jobs::RefPtr<InstallerJob> job(new ReadJob(line));
    job->SetInput(0, source);
    return AddLinkedJob(list, job, -1, 0, index);
}

InstallerStatus AddMigrationReadJob(JobList& list, std::int32_t& index, HKFileJobData* source, std::uint32_t line) {
    Tarnwell::Jobs::RefPtr<InstallerJob> job(new MigrationReadJob(line));
    job->SetInput(0, source);
    return AddLinkedJob(list, job, -1, 0, index);
}

InstallerStatus AddDecompressJob(JobList& list, std::int32_t& previous, HKFileJobData& source, HKArchive archive,
                                 std::int32_t slot, std::uint32_t line) {
    Tarnwell::Jobs::RefPtr<HKFileJobData> plain(new HKFileJobData);
    HKFile file = source.Handle();
    std::string name = KFileGetFileName(file);
    std::uint8_t md5[16] = {0};
    bool digest = KFileGetFileMD5(file, md5);
    HKArchive holder = KFileGetSourceArchiveHandle(file);
    if (holder == 0) holder = archive;
    InstallerStatus opened = OpenSourceFile(*plain, name, digest ? md5 : nullptr, holder, kOpenPlain, -1, -1);
    if (opened.Code() > kMessage) return opened;
    // It reads from memory from now on, whatever happens to the archive.
    KFileDetachFromArchive(plain->Handle()->record);
    Tarnwell::Jobs::RefPtr<InstallerJob> job(new DecompressJob(line));
    job->SetInput(0, plain.get());
    return AddLinkedJob(list, job, previous, slot, previous);
}

InstallerStatus AddCompressJob(JobList& list, std::int32_t& previous, RepackTarget* target, std::uint32_t sizeHint,
                               std::uint32_t flags, std::int32_t slot, std::uint32_t line) {
    if (!target->IsArchive()) return InstallerStatus();
    Tarnwell::Jobs::RefPtr<HKFileJobData> compressor(new HKFileJobData);
    HKFile stream = nullptr;
    InstallerStatus opened = target->OpenCompressor(sizeHint, flags, stream);
    compressor->Adopt(stream);
    if (opened.Code() > kMessage) return opened;
    Tarnwell::Jobs::RefPtr<InstallerJob> job(new CompressJob(line));
    job->SetInput(0, compressor.get());
    return AddLinkedJob(list, job, previous, slot, previous);
}

InstallerStatus AddBlockEntryJob(JobList& list, std::int32_t& previous, HKFileJobData* source, std::int32_t slot,
                                 std::uint32_t line) {
    Tarnwell::Jobs::RefPtr<InstallerJob> job(new BlockEntryJob(line));
    job->SetInput(0, source);
    return AddLinkedJob(list, job, previous, slot, previous);
}

InstallerStatus AddWriteJob(JobList& list, std::int32_t& previous, RepackTarget* target, WriteJobSettings settings,
                            std::int32_t slot, std::uint32_t line) {
    Tarnwell::Jobs::RefPtr<InstallerJob> job(new WriteJob(std::move(settings), line));
    job->SetInput(0, new RepackTargetData(target));
    return AddLinkedJob(list, job, previous, slot, previous);
}

}  // namespace Installer
}  // namespace Agent
