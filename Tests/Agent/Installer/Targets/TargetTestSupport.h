// An install folder for target tests: the run's folders set to a private
// folder, names registered with the conflict manager and their new files
// made, so targets can open them as a run's writers do.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Targets/RepackTarget.h"

namespace InstallerTest {

class TargetFolder : public CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_root = m_home.Dir().Path() + "/inst";
        std::filesystem::create_directories(m_root);
        auto& state = Agent::Installer::GetInstallerState();
        state.installLocation = Agent::Installer::InstallerToBackslashes(m_root) + "\\";
        state.targetPath = state.installLocation;
        state.passNumber = 1;
    }
    // Registers every name with the target and makes their new files.
    bool Prepare(Agent::Installer::RepackTarget& target, const std::vector<std::string>& names) {
        for (const auto& n : names) {
            Agent::Installer::InstallerStatus s = target.ConflictCheckFile(n);
            if (!s.IsOk()) {
                ADD_FAILURE() << s.Message();
                return false;
            }
        }
        bool made = Agent::Installer::GetConflictManager().CreateAllObjects(m_statuses);
        for (const auto& s : m_statuses) ADD_FAILURE() << s.Message();
        return made;
    }
    // Where the new file of a name is until the commit.
    std::string Working(const std::string& name) {
        auto& state = Agent::Installer::GetInstallerState();
        return Agent::Installer::InstallerToSlashes(
            Agent::Installer::GetConflictManager().GetWorkingPath(state.passNumber, state.targetPath + name));
    }

    std::string m_root;
    Agent::Installer::StatusList m_statuses;
};

}  // namespace InstallerTest
