// The elements that act on single files and folders of an installation:
// a folder to create, a file or folder to delete (both recorded with the
// conflict manager, which makes and undoes the change), and a path that
// must exist.
#pragma once

#include <string>

#include "Agent/Installer/Conflict/ConflictTypes.h"
#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

class CreateFolder : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CreateFolder"; }
    InstallerStatus Validate() override { return uninstall.ValidateForFolder(); }
    InstallerStatus ConflictCheck() override;
    InstallerStatus Execute() override { return InstallerStatus(); }

    ConflictResolution conflict;
    std::string path;
    UninstallInfo uninstall;
    bool grantEveryone = true;
    bool optional = false;
};

class DeleteFile : public FileOperation {
public:
    enum Type : int { kFile = 0, kFolder = 1, kRecursiveFolder = 2 };
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "DeleteFile"; }
    InstallerStatus Validate() override;
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus ConflictCheck() override;
    InstallerStatus Execute() override { return InstallerStatus(); }

    std::string path;
    InstallerStatus warningStatus;
    bool optional = false;
    bool useSourcePath = false;
    int type = kFile;
};

class MustExist : public FileOperation {
public:
    enum Type : int { kNone = 0, kFile = 1, kFolder = 2 };
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "MustExist"; }
    InstallerStatus Validate() override;
    InstallerStatus ConflictCheck() override;
    InstallerStatus Execute() override { return InstallerStatus(); }

    std::string path;
    int type = kNone;
    InstallerStatus missingStatus;
};

}  // namespace Installer
}  // namespace Agent
