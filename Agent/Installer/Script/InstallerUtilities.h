// Helpers the driver, the product rules and operations share: path tests,
// the folder proposed for a new install, install paths earlier installs left
// in the preferences store, the data layout level, the free-space check,
// the removable-media test, tree listing and the removal of left-over
// folders, and the marks of archive entries already taken over in a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

void InstallerStripRoEAppBundle(std::string& path);
bool InstallerIsDirectory(const std::string& path);
// Whether folder + relative (either separator) is a regular file; on an
// exact miss each name below the folder is matched ignoring case, the way
// data written for a case-insensitive disk name their files.
bool InstallerIsRegularFileIgnoringCase(const std::string& folder, const std::string& relative);
std::string InstallerFindExistingFolder(const std::string& path);

std::string InstallerReadRegistryPath(const std::string& key, const std::string& valueName, std::uint32_t root);
std::string InstallerReadRegistryPathByKey(const std::string& text, std::uint32_t root);

int InstallerGetDataLayoutVersion(const std::string& installFolder);
InstallerStatus InstallerCheckDiskSpace(const std::string& path, const std::string& displayName, const char* messageKey,
                                        std::uint64_t needed);

// Paths below the folder, files and folders apart; a link is a file and is
// never descended. False past the depth or for a folder that cannot be read.
bool InstallerListTree(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>& folders,
                       int depth);
// Deletes every entry named `name` below the folder; a folder named so goes
// with its contents, links unlinked and never followed. The folder must lie
// in the run's folders.
InstallerStatus InstallerDeleteNamedEntries(const std::string& folder, const std::string& name, int depth);

void InstallerMarkEntry(const std::string& archive, std::uint32_t index, std::uint32_t count);
bool InstallerIsEntryMarked(const std::string& archive, std::uint32_t index);
void InstallerClearEntryMarks();

}  // namespace Installer
}  // namespace Agent
