/*
 * Keeps the installer's numbered text arguments in the one object GetInstallerArguments returns,
 * which the free functions forward to.
 */
#include "Agent/Installer/Script/InstallerArguments.h"

#include "Agent/Installer/State/InstallerObjects.h"

namespace Agent {
namespace Installer {

void InstallerArguments::Clear() {
    for (std::string& s : slots_) s.clear();
    list_.clear();
}

void InstallerArguments::Set(const char* value, int slot) {
    // Slots count from 1, so slot 1 is slots_[0]; a number out of range is ignored.
    if (slot < 1 || slot > kArgumentCount) return;
    std::string v = value ? value : "";
    // Archives add up in the list while the slot keeps the latest: "a" then "b" gives the list a,
    // b and the slot b.
    if (slot == ArgPatchArchive) list_.push_back(v);
    slots_[slot - 1] = v;
}

const char* InstallerArguments::Get(int slot) const {
    if (slot < 1 || slot > kArgumentCount) return "";
    return slots_[slot - 1].c_str();
}

void InstallerClearArguments() { GetInstallerArguments().Clear(); }

void InstallerSetArgument(const char* value, int slot) { GetInstallerArguments().Set(value, slot); }

const char* InstallerGetArgument(int slot) { return GetInstallerArguments().Get(slot); }

std::vector<std::string>& InstallerGetArgumentList() { return GetInstallerArguments().List(); }

}  // namespace Installer
}  // namespace Agent
