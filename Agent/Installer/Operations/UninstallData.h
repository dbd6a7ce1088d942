// The uninstall file of an installation: written new from what the run
// adds, or rewritten from the old one with this run's changes merged in.
// Every value written is escaped, so the file always parses.
#pragma once

#include <string>
#include <vector>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Script/XMLParser.h"
#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

using UninstallEntries = std::map<std::string, const UninstallInfo*, CaseInsensitiveLess>;

// The attribute text of an entry ("type=\"recursive\" ..."), values escaped.
std::string UninstallAttributes(const UninstallInfo& info);
// One line per uninstallable file, then per folder, each ended by CR LF.
std::string UninstallEntryLines(const UninstallEntries& files, const UninstallEntries& folders);
// The elements registry operations queue for the uninstall file.
std::vector<std::string>& ExtraUninstallElements();
const UninstallInfo* DeferUninstallInfo();

class CreateUninstallData : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CreateUninstallData"; }
    InstallerStatus Validate() override;
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus ConflictCheck() override;
    InstallerStatus Execute() override;
    InstallerStatus Postflight() override;

    std::string path;
};

class UpdateUninstallData : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "UpdateUninstallData"; }
    InstallerStatus Validate() override;
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus ConflictCheck() override;
    InstallerStatus Execute() override;
    InstallerStatus Postflight() override;

    std::string path;
    bool skipped = false;
};

// Copies an old uninstall file, leaving out the entries this run removed
// and adding those it added that the old file lacks.
class UninstallXMLUpdater : public XMLParser {
public:
    UninstallXMLUpdater();
    InstallerStatus StartDocument() override;
    InstallerStatus StartElement(const char* name, const char** attributes) override;
    InstallerStatus CharacterData(const char* text, int length) override;
    InstallerStatus EndElement(const char* name) override;
    InstallerStatus EndDocument() override { return InstallerStatus(); }
    const std::string& Text() const { return m_text; }

private:
    void ClosePending(const char* with);
    bool Writing() const { return static_cast<unsigned>(m_depth) < static_cast<unsigned>(m_skipDepth); }

    std::string m_text;
    bool m_pending = false;
    int m_skipDepth = -1;
    int m_depth = 0;
    ChangeSets m_sets;
    UninstallEntries m_files, m_folders;
};

// Writes the whole text into an existing working file, never through a link.
InstallerStatus InstallerWriteWorkingFile(const std::string& path, const std::string& text);

}  // namespace Installer
}  // namespace Agent
