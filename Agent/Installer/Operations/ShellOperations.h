// The Windows shell registrations of a file list (games explorer, its
// tasks, file associations, firewall exceptions): parsed and validated so
// a list that holds them loads, and without effect on this platform.
#pragma once

#include <string>

#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

class ShellOperation : public FileOperation {
public:
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus Execute() override { return InstallerStatus(); }
};

class RegisterInGamesExplorer : public ShellOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "RegisterInGamesExplorer"; }
    std::string executable;
};

class GamesExplorerTask : public ShellOperation {
public:
    GamesExplorerTask();
    virtual InstallerStatus Register() { return InstallerStatus(); }
    std::string name, file, guid;
    bool allUsers = true;
};

class GamesExplorerPlayTask : public GamesExplorerTask {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "GamesExplorerPlayTask"; }
    std::string arguments, workingFolder;
};

class GamesExplorerSupportTask : public GamesExplorerTask {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "GamesExplorerSupportTask"; }
};

class RegisterFileAssociation : public ShellOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "RegisterFileAssociation"; }
    std::string extension, fileType, executable, iconIndex;
};

class WindowsFirewallAddApp : public ShellOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "WindowsFirewallAddApp"; }
    InstallerStatus Validate() override;
    std::string displayName, executable;
};

// A task's name and file: the symbols, then the product data when nothing
// was replaced, then the page texts when that gave nothing.
std::string ExpandTaskText(const char* text);

}  // namespace Installer
}  // namespace Agent
