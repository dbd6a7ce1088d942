// Status-returning wrappers of the archive library's reading side: one file
// in one archive (or searched in all open archives), an enumeration of an
// archive's names, one open archive, and whole-file reads. Each wrapper owns
// what it opens and closes it when destroyed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace Agent {
namespace Installer {

using Md5 = std::array<std::uint8_t, 16>;

class KVRFile {
public:
    KVRFile() = default;
    ~KVRFile();
    KVRFile(const KVRFile&) = delete;
    KVRFile& operator=(const KVRFile&) = delete;

    // In that archive, or with 0 wherever the library's search finds it; a
    // null or all-zero digest accepts any content.
    InstallerStatus Open(const char* name, const std::uint8_t* md5, HKArchive archive);
    InstallerStatus OpenByName(const char* name, HKArchive archive);
    InstallerStatus OpenInAnyArchive(const char* name, const std::uint8_t* md5);
    // Looks the name up without opening it.
    InstallerStatus Locate(const char* name, const std::uint8_t* md5, HKArchive archive);
    HKFile GetHandle() const { return m_file; }
    // The archive kept by the last open or look-up, 0 for none.
    HKArchive GetArchive() const { return m_archive; }
    bool IsOpen() const { return m_file != nullptr; }
    std::string GetFileName() const;
    // "<unknown>" when the archive kept is 0.
    std::string GetArchiveName() const;
    // All zero when the archive keeps none.
    Md5 GetMD5() const;
    // Installer buffers are 32-bit: 4 GiB or more is refused.
    InstallerStatus GetFileSize(std::uint32_t& size);
    InstallerStatus Read(std::uint32_t count, void* buffer);
    // Read handles only: closing one cannot fail.
    void Close();

private:
    HKArchive m_archive = 0;
    HKFile m_file = nullptr;
    std::string m_name;
};

// Whole file into `bytes`; emptied on failure. Archive 0 searches them all.
InstallerStatus ReadArchiveFile(const char* name, HKArchive archive, std::string& bytes);
InstallerStatus ReadArchiveFileAnywhere(const char* name, std::string& bytes);

class KVREnumerator {
public:
    KVREnumerator() = default;
    ~KVREnumerator();
    KVREnumerator(const KVREnumerator&) = delete;
    KVREnumerator& operator=(const KVREnumerator&) = delete;

    InstallerStatus Open(HKArchive archive, const char* mask, std::uint32_t flags);
    // The next name, "" at the end of the list; `notPresent` tells a name the
    // archive lists without holding its file.
    InstallerStatus Enumerate(std::string& name, bool& notPresent);
    InstallerStatus Enumerate(std::string& name);
    void Close();
    bool IsOpen() const { return m_enumerator != nullptr; }

private:
    HKEnumerator m_enumerator = nullptr;
    HKArchive m_archive = 0;
};

class KVRArchive {
public:
    static constexpr std::uint32_t kOpenFlagAlways = 0x8000;

    KVRArchive() = default;
    ~KVRArchive();
    KVRArchive(const KVRArchive&) = delete;
    KVRArchive& operator=(const KVRArchive&) = delete;

    InstallerStatus Open(const char* path, std::int32_t priority, std::uint32_t flags);
    InstallerStatus Close();
    bool IsOpen() const { return m_archive != 0; }
    HKArchive Handle() const { return m_archive; }
    // After a failed open: whether the path named an existing file or folder.
    bool FileExisted() const { return m_fileExisted; }

private:
    bool m_fileExisted = false;
    HKArchive m_archive = 0;
};

// "<any>" for 0, the archive's file name, else "<unknown>".
std::string InstallerGetArchiveName(HKArchive archive);
// Where the named data file lies inside the installer archive: below
// "InstallCD\ALL", "InstallCD\{ProductCode}" or "InstallCD"; empty when none.
std::string InstallerFindArchiveFile(HKArchive archive, const char* name);

}  // namespace Installer
}  // namespace Agent
