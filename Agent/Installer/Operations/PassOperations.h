// "pass" numbers the passes of an installation; "nonfatal" marks a stretch
// whose execute errors do not stop the run; "disc" makes the installation
// medium (or its copy in the data folder) the current source folder.
#pragma once

#include <string>

#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

// Every phase that walks past it raises the installer state's pass number.
class OpenPass : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "OpenPass"; }
    InstallerStatus Validate() override { return Next(); }
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override { return Next(); }
    InstallerStatus ConflictCheck() override { return Next(); }
    InstallerStatus Preflight() override { return Next(); }
    InstallerStatus Preload() override { return Next(); }
    InstallerStatus Execute() override { return Next(); }
    InstallerStatus Postflight() override { return Next(); }

private:
    static InstallerStatus Next();
};

class BeginNonfatal : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "BeginNonfatal"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus Execute() override;
};

// Waits for the block's jobs itself (no wait before Execute), so the depth
// falls even when that wait fails: a failure inside the block never leaves
// the rest of the run nonfatal. The jobs judged their failures themselves.
class EndNonfatal : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "EndNonfatal"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus Execute() override;
    int GetFlags() override { return 0; }
};

class RequestCD : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "RequestCD"; }
    InstallerStatus Validate() override;
    InstallerStatus Preload() override;
    InstallerStatus Execute() override;

    std::string checkFile, title, name;
};

class CloseCD : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CloseCD"; }
    InstallerStatus Validate() override { return InstallerStatus(); }
    InstallerStatus Preload() override { return Empty(); }
    InstallerStatus Execute() override { return Empty(); }

private:
    static InstallerStatus Empty();
};

}  // namespace Installer
}  // namespace Agent
