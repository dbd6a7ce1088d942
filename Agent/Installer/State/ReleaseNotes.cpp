/*
 * Finds the notes file for a patch run and stores its path in the engine. The extracted notes
 * folder is tried first, and CopyPatchNotes is the fallback. Only a cancel stops the search with
 * false; other failures lead on to the fallback or to an empty path.
 */
#include "Agent/Installer/State/ReleaseNotes.h"

#include <string>

#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerFile.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

// The data archive's "patch.html" in the temporary data folder; "" when
// there is none. `canceled` tells a cancelled step.
std::string CopyPatchNotes(bool& canceled) {
    KVRArchive archive;
    InstallerStatus status = OpenInstallerDataArchive(archive, kInstallerData, 0);
    std::string bytes;
    if (status.IsOk()) status.Fold(ReadArchiveFile("patch.html", archive.Handle(), bytes));
    std::string path = InstallerToSlashes(InstallerGetTempDataFolder()) + "patch.html";
    if (status.IsOk()) {
        InstallerFile file;
        status.Fold(file.Create(path.c_str()));
        // An empty page skips the write, but its file has been created and its path is still
        // returned.
        if (status.IsOk() && !bytes.empty())
            status.Fold(file.Overwrite(static_cast<std::uint32_t>(bytes.size()), bytes.data()));
        // Closed explicitly so that a failing close counts in the status.
        if (status.IsOk()) status.Fold(file.Close());
    }
    canceled = status.Code() == kCancel;
    return status.Code() <= kMessage ? path : std::string();
}

}  // namespace

bool InstallerFindReleaseNotes() {
    // With this argument set, the engine's notes file is left as it was.
    if (InstallerGetArgument(ArgSkipNotes)[0] != '\0') return true;
    InstallerEngine& engine = GetInstallerEngine();
    InstallerStatus extracted = ExtractInstallerData("InstallCD\\Notes\\", true, kInstallerData, 0);
    if (extracted.Code() == kCancel) return false;
    std::string notes;
    if (extracted.IsOk()) {
        notes = FindInstallerDataFile("Notes.html", extracted);
        // The returned name is kept only if a regular file is there; otherwise the fallback gets
        // its turn.
        if (!Tarnwell::File::IsRegularFile(notes.c_str())) notes.clear();
    }
    if (notes.empty()) {
        bool canceled = false;
        notes = CopyPatchNotes(canceled);
        // Leaves before the assignment below, so a cancel does not change the engine's notes file.
        if (canceled) return false;
    }
    engine.notesFile = notes;
    return true;
}

}  // namespace Installer
}  // namespace Agent
