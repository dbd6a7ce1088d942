// The installer's handle on one disk file, opened through the archive
// library's file layer so that readers treat disk and archive files alike.
// This holds what the readers, the line writer and the logs use: open,
// create, size, read, write at the position, close. The permission repair
// through the elevated Agent and the Finder-information calls come with the
// install targets.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/Pipeline/InstallerStatus.h"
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
    // An existing file opened for reading and writing.
    InstallerStatus OpenForWriting(const char* path);
    // Created or truncated, for writing.
    InstallerStatus Create(const char* path);
    // Writes at the position, which advances.
    InstallerStatus Overwrite(std::uint32_t count, const void* bytes);
    InstallerStatus Read(std::uint32_t count, void* bytes);
    InstallerStatus GetFileSize(std::int64_t& size);
    InstallerStatus Close();
    bool IsOpen() const { return !path_.empty(); }
    void MoveToEnd();

    HKFile Handle() const { return handle_; }
    const std::string& Path() const { return path_; }

private:
    InstallerStatus Opened(HKFile handle, const std::string& path);

    HKFile handle_ = nullptr;
    std::string path_;
    std::int64_t position_ = 0;
};

// Reads a whole file; the buffer is emptied on failure.
InstallerStatus ReadInstallerFile(const char* path, std::string& bytes);

}  // namespace Installer
}  // namespace Agent
