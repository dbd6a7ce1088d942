// Fuzz target: any bytes as an old "Uninstall.xml" rewritten with a run's
// changes; what the rewrite gives must itself read as an uninstall file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Agent/Installer/Operations/UninstallData.h"
#include "Agent/Installer/Run/ResetObjects.h"

using namespace Agent::Installer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetInstallerObjects();
    UninstallXMLUpdater updater;
    if (updater.LoadXMLFromMemory(reinterpret_cast<const char*>(data), static_cast<int>(size)).IsOk()) {
        const std::string written = updater.Text();
        UninstallXMLUpdater again;
        if (again.LoadXMLFromMemory(written.data(), static_cast<int>(written.size())).IsError()) std::abort();
    }
    ResetInstallerObjects();
    return 0;
}
