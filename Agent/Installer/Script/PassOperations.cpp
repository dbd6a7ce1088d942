/*
 * Script operations that move the run to its next pass or bracket a stretch whose errors need not
 * stop it. BeginNonfatal and EndNonfatal work through the shared InstallerState, and the end
 * operation settles pending jobs before it closes the stretch.
 */
#include "Agent/Installer/Script/PassOperations.h"

#include "Agent/Installer/Pipeline/InstallerEngine.h"
#include "Agent/Installer/Pipeline/InstallerObjects.h"
#include "Agent/Installer/Pipeline/InstallerState.h"
#include "Agent/Installer/Script/MessageOperations.h"

namespace Agent {
namespace Installer {

// On refusal `out` is left untouched and nothing is allocated.
InstallerStatus OpenPass::Create(FileOperation*& out, const char** attributes) {
    InstallerStatus refused = RefuseAttributes(attributes, "OpenPass::Create");
    if (!refused.IsOk()) return refused;
    out = new OpenPass();
    return InstallerStatus();
}

InstallerStatus OpenPass::Next() {
    ++GetInstallerState().passNumber;
    return InstallerStatus();
}

InstallerStatus BeginNonfatal::Create(FileOperation*& out, const char** attributes) {
    InstallerStatus refused = RefuseAttributes(attributes, "BeginNonfatal::Create");
    if (!refused.IsOk()) return refused;
    out = new BeginNonfatal();
    return InstallerStatus();
}

InstallerStatus BeginNonfatal::Execute() {
    GetInstallerState().BeginNonfatal();
    return InstallerStatus();
}

InstallerStatus EndNonfatal::Create(FileOperation*& out, const char**) {
    out = new EndNonfatal();
    return InstallerStatus();
}

InstallerStatus EndNonfatal::Execute() {
    InstallerState& state = GetInstallerState();
    // Must precede state.EndNonfatal(), as the next line still asks whether the stretch is
    // nonfatal.
    InstallerStatus drained = GetInstallerEngine().DrainJobs(false);
    // An error inside the stretch is lowered to a message with the same text; other codes pass
    // unchanged.
    if (drained.Code() == kError && state.IsNonfatal()) drained.Assign(InstallerStatus(kMessage, drained.Message()));
    state.EndNonfatal();
    return drained;
}

}  // namespace Installer
}  // namespace Agent
