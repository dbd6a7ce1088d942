// The installer's process-wide objects (Tables/InstallerObjects.h) returned
// to their first state.
#pragma once

namespace Agent {
namespace Installer {

// Every table emptied, the log, state, engine, board, tracker, conditions
// and arguments back to their first state.
void ResetInstallerObjects();

}  // namespace Installer
}  // namespace Agent
