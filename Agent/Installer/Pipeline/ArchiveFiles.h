// Status-returning wrappers of the archive library's files, and the
// look-ups of the installer's own data files inside its data archive. This
// holds what the readers use (open by name, the file's handle and digest
// queries); the enumerator and archive wrappers come with the targets.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/Pipeline/InstallerStatus.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

class KVRFile {
public:
    KVRFile() = default;
    ~KVRFile();
    KVRFile(const KVRFile&) = delete;
    KVRFile& operator=(const KVRFile&) = delete;

    // In that archive, or with 0 wherever the library's search finds it.
    InstallerStatus OpenByName(const char* name, HKArchive archive);
    InstallerStatus Open(const char* name, const std::uint8_t* md5, HKArchive archive);
    HKFile GetHandle() const { return file_; }
    bool IsOpen() const { return file_ != nullptr; }
    std::string GetArchiveName() const;

private:
    void Close();
    HKFile file_ = nullptr;
    HKArchive archive_ = 0;
};

// "<any>" for 0, the archive's file name, else "<unknown>".
std::string InstallerGetArchiveName(HKArchive archive);
// Where the named data file lies inside the installer archive: below
// "InstallCD\ALL", "InstallCD\{ProductCode}" or "InstallCD"; empty when none.
std::string InstallerFindArchiveFile(HKArchive archive, const char* name);

}  // namespace Installer
}  // namespace Agent
