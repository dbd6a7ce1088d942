/*
 * Holds the installer's numbered text arguments in one process-wide object, which the free
 * functions reach through GetInstallerArguments; slots count from 1, the array behind them from 0.
 */
#include "Agent/Installer/Tables/InstallerArguments.h"

#include "Agent/Installer/Tables/InstallerObjects.h"

namespace Agent {
namespace Installer {

void InstallerArguments::Clear() {
    for (std::string& s : m_slots) s.clear();
    m_list.clear();
}

void InstallerArguments::Set(const char* value, int slot) {
    if (slot < 1 || slot > kArgumentCount) return;
    std::string v = value ? value : "";
    // Slot 20 given "a" and then "b" leaves both in the list but only "b" in the slot.
    if (slot == ArgPatchArchive) m_list.push_back(v);
    m_slots[slot - 1] = v;
}

const char* InstallerArguments::Get(int slot) const {
    if (slot < 1 || slot > kArgumentCount) return "";
    // The pointer holds only until the slot is next set or cleared.
    return m_slots[slot - 1].c_str();
}

void InstallerClearArguments() { GetInstallerArguments().Clear(); }

void InstallerSetArgument(const char* value, int slot) { GetInstallerArguments().Set(value, slot); }

const char* InstallerGetArgument(int slot) { return GetInstallerArguments().Get(slot); }

std::vector<std::string>& InstallerGetArgumentList() { return GetInstallerArguments().List(); }

InstallerArguments& GetInstallerArguments() {
    static InstallerArguments arguments;
    return arguments;
}

}  // namespace Installer
}  // namespace Agent
