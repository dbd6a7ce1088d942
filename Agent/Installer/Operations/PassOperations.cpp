/*
 * Controls the state that other operations run in: the pass number, the nonfatal section and the
 * source path. OpenPass and the nonfatal pair change the shared installer state as their phase
 * methods are called. RequestCD points the source path at a disc or at the data folder, and
 * CloseCD clears it again.
 */
#include "Agent/Installer/Operations/PassOperations.h"

#include "Agent/Installer/Operations/MessageOperations.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

InstallerStatus OpenPass::Create(FileOperation*& out, const char** attributes) {
    InstallerStatus refused = RefuseAttributes(attributes, "OpenPass::Create");
    if (!refused.IsOk()) return refused;
    out = new OpenPass();
    return InstallerStatus();
}

// Conflict checks file their changes under this number, so it has to advance before the checks of
// the operations that belong to the new pass.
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
    // The jobs judged their own failures where they were built.
    InstallerStatus drained = GetInstallerEngine().DrainJobs(false);
    GetInstallerState().EndNonfatal();
    return drained;
}

InstallerStatus RequestCD::Create(FileOperation*& out, const char** attributes) {
    auto text = [](std::string RequestCD::*field) {
        // The member pointer is captured by value because the returned handler lives in the static
        // table, long after this call has ended.
        return [field](RequestCD& op, const char* v) {
            op.*field = GetSymbols().Expand(v);
            return InstallerStatus();
        };
    };
    static const AttributeParser<RequestCD> table{
        {"with_file", text(&RequestCD::checkFile)},
        {"with_title", text(&RequestCD::title)},
        {"name", text(&RequestCD::name)},
    };
    auto* op = new RequestCD();
    out = op;
    return table.ParseAll(*op, attributes);
}

InstallerStatus RequestCD::Validate() {
    if (name.empty()) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("CD name left unspecified. {ContactTechSupport} (RequestCD::Validate)"));
    }
    // Either one is enough to recognise the disc; only when both are empty is there nothing to
    // search by.
    if (title.empty() && checkFile.empty()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "CD title and check file left unspecified. {ContactTechSupport} (RequestCD::Validate)"));
    }
    return InstallerStatus();
}

// Gives the source path a value before Execute has looked for the disc.
InstallerStatus RequestCD::Preload() {
    GetInstallerState().sourcePath = InstallerGetDataFolder();
    return InstallerStatus();
}

// Tries the cheapest source first: a volume already present, then a copy of the check file in the
// data folder, and only then a wait for the disc. The first hit sets the source path and ends the
// search.
InstallerStatus RequestCD::Execute() {
    InstallerState& state = GetInstallerState();
    std::string found = InstallerFindVolume(title, checkFile);
    if (!found.empty()) {
        state.sourcePath = found;
        return InstallerStatus();
    }
    std::string dataFolder = InstallerGetDataFolder();
    // Without a check file this is just the data folder, which is no regular file, so a request by
    // title alone goes on to the wait.
    std::string copy = InstallerToSlashes(InstallerToBackslashes(dataFolder + checkFile));
    if (Tarnwell::File::IsRegularFile(copy.c_str())) {
        state.sourcePath = dataFolder;
        return InstallerStatus();
    }
    found = InstallerWaitForDisc(title, checkFile);
    if (!found.empty()) {
        state.sourcePath = found;
        return InstallerStatus();
    }
    InstallerEngine& engine = GetInstallerEngine();
    // Must be tested before RequestStop below, or a failed request would look like a cancellation.
    // A stop already requested is reported as canceled; otherwise this failure stops the engine
    // itself.
    if (engine.IsStopRequested()) return InstallerStatus(kCancel, InstallerFormatLocalized("{InstallCanceled}"));
    engine.RequestStop();
    return InstallerStatus(kError, InstallerFormatLocalized("{InstallNetworkDownloadFailed}"));
}

InstallerStatus CloseCD::Create(FileOperation*& out, const char**) {
    out = new CloseCD();
    return InstallerStatus();
}

// Until something sets the source path again, paths built on it have an empty root.
InstallerStatus CloseCD::Empty() {
    GetInstallerState().sourcePath.clear();
    return InstallerStatus();
}

}  // namespace Installer
}  // namespace Agent
