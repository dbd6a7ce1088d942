// "pad_install_size": a fixed number of megabytes added to the disk space
// the installation needs; nothing else.
#pragma once

#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

class PadInstallSize : public FileOperation {
public:
    static constexpr unsigned kMaxMegabytes = 4000;

    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "PadInstallSize"; }
    // 0 to 4000 MB; missing or negative is refused.
    InstallerStatus Validate() override;
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus Execute() override { return InstallerStatus(); }

private:
    int m_megabytes = -1;
};

}  // namespace Installer
}  // namespace Agent
