// The phases of one run of the loaded file list around the conflict
// manager: check, make the new objects, run, commit, report; anything that
// fails before the commit is undone, and a failure after it keeps the
// committed files with a warning.
#pragma once

#include <functional>

#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

// Called before each phase with its name ("validate", "diskspace",
// "conflictcheck", "preflight", "preload", "execute", "commit",
// "postflight"); false fails that phase.
using PhaseGate = std::function<bool(const char* phase)>;

// The checks of a freshly loaded list: validate, then the disk space and
// install durations. False when one failed; its statuses are in `statuses`.
bool InstallerCheckFileList(StatusList& statuses, const PhaseGate& gate = PhaseGate());
// True when the run went through; every status to report is in `statuses`.
// `listChecked`: the list's checks already ran when it was loaded.
bool InstallerRunPhases(StatusList& statuses, const PhaseGate& gate = PhaseGate(), bool listChecked = false);

}  // namespace Installer
}  // namespace Agent
