// The installer's handle on one disk file, opened through the archive
// library's file layer so that readers treat disk and archive files alike.
// A path ending in "/..namedfork/rsrc" names the file's resource fork, kept
// beside it as an AppleDouble "._name" file; Finder information lives in the
// "user.com.apple.FinderInfo" extended attribute.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

class InstallerFile {
public:
    InstallerFile() = default;
    virtual ~InstallerFile();
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;

    // An existing file; the position is its start.
    InstallerStatus Open(const char* path);
    // An existing file (or an existing fork's sidecar) opened for reading and
    // writing, never through a link at its name.
    InstallerStatus OpenForWriting(const char* path);
    // The same over `descriptor`, that file (or sidecar) opened for reading
    // and writing by the caller, or -1 when it could not be; the descriptor
    // is this file's from now on, and closed when this fails.
    InstallerStatus OpenForWriting(int descriptor, const char* path);
    // Created or truncated, for writing. A file or folder the user may not
    // write inside the run's folders is repaired through the elevated Agent
    // and the create tried once more.
    InstallerStatus Create(const char* path);
    // Writes at the position, which advances.
    InstallerStatus Overwrite(std::uint32_t count, const void* bytes);
    InstallerStatus Read(std::uint32_t count, void* bytes);
    InstallerStatus GetFileSize(std::int64_t& size);
    // 4 GiB or more gives 4294967295 and a warning.
    InstallerStatus GetFileSize(std::uint32_t& size);
    InstallerStatus Resize(std::uint32_t size);
    InstallerStatus Close();
    // Drops unwritten cached data and closes the handle; the path stays.
    void Discard();
    // Platforms without Finder information succeed without effect.
    InstallerStatus SetTypeAndCreator(std::uint32_t type, std::uint32_t creator);
    InstallerStatus SetFinderFlags(std::uint16_t flags);
    std::string GetPathOrUnknown() const { return m_path.empty() ? "<unknown>" : m_path; }
    bool IsOpen() const { return !m_path.empty(); }
    void MoveToEnd();

    HKFile Handle() const { return m_handle; }
    const std::string& Path() const { return m_path; }

private:
    InstallerStatus Opened(HKFile handle, const std::string& path, std::int64_t base);
    InstallerStatus OpenHandle(HKFile& handle, const std::string& path, const char* where);
    InstallerStatus FinishFork();

    HKFile m_handle = nullptr;
    std::string m_path;
    std::int64_t m_position = 0;
    // Where the data starts: past the header of a fork's sidecar.
    std::int64_t m_base = 0;
    bool m_forkWritten = false;
};

// The elevated permission repair is asked only for a canonical path (the
// deepest existing folder resolved, no link leading out, no "..") inside the
// run's install, uninstall or temporary folder.
bool InstallerMayRepairPermissions(const std::string& path);

// Reads a whole file; the buffer is emptied on failure.
InstallerStatus ReadInstallerFile(const char* path, std::string& bytes);

}  // namespace Installer
}  // namespace Agent
