/*
 * Opens files through the archive library behind KVRFile, which owns one handle at a time and
 * turns a failed open into a localised status. The handle is closed on reopening and on
 * destruction, so one taken from GetHandle is valid only until the next open or the end of the
 * object. Two free functions stand beside it: one names an archive for messages, the other
 * searches the installer's data folders for a file.
 */
#include "Agent/Installer/Pipeline/ArchiveFiles.h"
#include "Agent/Installer/Script/SymbolTable.h"

#include <vector>

#include "Agent/Installer/Pipeline/InstallerObjects.h"
#include "Agent/Installer/Script/InstallerStrings.h"

namespace Agent {
namespace Installer {

namespace {
constexpr std::uint32_t kSearchDisk = 0x1;
}

KVRFile::~KVRFile() {
    Close();
}

void KVRFile::Close() {
    if (file_ != nullptr) KFileCloseFile(file_);
    file_ = nullptr;
}

InstallerStatus KVRFile::OpenByName(const char* name, HKArchive archive) {
    return Open(name, nullptr, archive);
}

InstallerStatus KVRFile::Open(const char* name, const std::uint8_t* md5, HKArchive archive) {
    Close();
    HKFile out = nullptr;
    std::uint32_t flags = archive == 0 ? kSearchDisk : 0;
    if (KFileOpenFileEx(archive, name, md5, flags, &out, nullptr, -1) == 0) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{Error%dOpening%sInArchive%s} {ContactTechSupport} (KVRFile::OpenFromArchive)",
                                     static_cast<int>(KFileGetLastError()), InstallerToSlashes(name ? name : "").c_str(),
                                     InstallerToSlashes(InstallerGetArchiveName(archive)).c_str()),
            kDetailOpen);
    }
    file_ = out;
    archive_ = archive;
    // With 0 given, the library is asked which archive supplied the file; if the value stays 0,
    // GetArchiveName reports "<unknown>".
    if (archive_ == 0) KFileGetFileSourceArchive(file_, &archive_);
    return InstallerStatus();
}

std::string KVRFile::GetArchiveName() const {
    return archive_ == 0 ? "<unknown>" : InstallerGetArchiveName(archive_);
}

std::string InstallerGetArchiveName(HKArchive archive) {
    if (archive == 0) return "<any>";
    char buffer[1024];
    if (!KFileGetArchiveName(archive, buffer, sizeof buffer)) return "<unknown>";
    return buffer;
}

std::string InstallerFindArchiveFile(HKArchive archive, const char* name) {
    if (archive == 0 || name == nullptr) return std::string();
    // The order is the priority: the first folder holding the file wins, so a copy below
    // InstallCD\ALL hides one in the product's folder. The product folder is tried only when the
    // ProductCode symbol is set, since its path is expanded from it.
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
