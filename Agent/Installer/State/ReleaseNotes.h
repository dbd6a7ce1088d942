// The release notes a patch run shows beside its progress: "Notes.html" of
// the installer data's notes folder, else the data archive's "patch.html"
// copied into the temporary data folder. The engine's notes file names it.
#pragma once

namespace Agent {
namespace Installer {

// False only when a step was cancelled; the notes file stays empty when no
// notes were found.
bool InstallerFindReleaseNotes();

}  // namespace Installer
}  // namespace Agent
