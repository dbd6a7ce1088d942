/*
 * Opens and closes the repack target that the repack elements between the two write into. The
 * installer state holds one current target: InternalExecute releases the old one and installs the
 * new, and CloseCurrentRepackTarget takes it out and releases it. This happens in the estimate, in
 * the conflict check and in the real run, because the repack elements ask the target questions in
 * each of them. Streamed kinds do extra work in Execute, unless Validate has switched streaming
 * off. The target's options and write cache backup path are kept in the state beside it and
 * cleared by the closing element.
 */
#include "Agent/Installer/Archives/RepackTargetOperations.h"

#include <strings.h>

#include <cstdlib>

#include "Agent/Installer/Archives/KVRTarget.h"
#include "Agent/Installer/Archives/StreamingKVRTarget.h"
#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Script/AttributeHandlers.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/KeywordTable.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Targets/FileTargets.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Inode.h"

namespace Agent {
namespace Installer {

namespace {

// The words allowed for "type"; another word makes SetRepackType fail.
const KeywordTable& RepackTypes() {
    static const KeywordTable table = [] {
        KeywordTable t;
        t.Init("kvr", RepackTypeKVR, "file", RepackTypeFile, "fork", RepackTypeFork, "streamkvr", RepackTypeStreamKVR,
               "migratekvr", RepackTypeMigrateKVR, static_cast<const char*>(nullptr));
        return t;
    }();
    return table;
}

// Without a manifest set no path has an entry. The lookup key is computed from the path's text, so
// the path is put into its slash form first.
bool HasManifestEntry(const std::string& path) {
    Tarnwell::Streaming::Manifests::ManifestSet* set = Tarnwell::Streaming::Manifests::GetManifestSet();
    if (set == nullptr) return false;
    const std::uint32_t inode =
        Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(InstallerToSlashes(path).c_str()));
    return set->FindFile(inode) != nullptr;
}

RepackTarget* CurrentTarget() { return GetInstallerState().currentTarget.load(std::memory_order_acquire); }

}  // namespace

// The exchange reads and clears the pointer in one step, so two callers cannot release the same
// target, and nobody can fetch it from the state once its release, which may delete it, has begun.
// With no target open this succeeds, so a repeated close does no harm.
InstallerStatus CloseCurrentRepackTarget() {
    RepackTarget* target = GetInstallerState().currentTarget.exchange(nullptr, std::memory_order_acq_rel);
    return target != nullptr ? target->ReleaseTarget() : InstallerStatus();
}

InstallerStatus OpenRepackTarget::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<OpenRepackTarget> table{
        {"type", [](OpenRepackTarget& op, const char* v) { return op.SetRepackType(v); }},
        {"container", ExpandedText(&OpenRepackTarget::container)},
        {"conflict",
         [](OpenRepackTarget& op, const char* v) {
             return ConflictResolution::Parse(op.conflict, GetSymbols().Expand(v).c_str());
         }},
        {"uninstall",
         [](OpenRepackTarget& op, const char* v) { return op.uninstall.SetType(GetSymbols().Expand(v).c_str()); }},
        {"options", ExpandedText(&OpenRepackTarget::options)},
        {"kvrcopy", ExpandedText(&OpenRepackTarget::kvrCopy)},
        {"size",
         [](OpenRepackTarget& op, const char* v) {
             // "5000?" gives 5000 and marks it as an estimate, because the number parser stops at
             // the question mark.
             const std::string text = GetSymbols().Expand(v);
             op.sizeIsEstimate = !text.empty() && text.back() == '?';
             op.size = static_cast<std::uint64_t>(std::atoll(text.c_str()));
             return InstallerStatus();
         }},
        {"kvrversion",
         [](OpenRepackTarget& op, const char* v) {
             // A null value is read as an empty text and gives version 0.
             op.kvrVersion = std::atoi(v ? v : "");
             return InstallerStatus();
         }},
        {"streamingoptional",
         [](OpenRepackTarget& op, const char* v) {
             // Only a number other than 0 switches this on: "1" does, while a word such as "true"
             // is read as 0.
             op.streamingOptional = std::atoi(v ? v : "") != 0;
             return InstallerStatus();
         }},
    };
    return MakeOperation(table, out, attributes);
}

// The type changes only when the keyword is found; after an error it is still what it was.
InstallerStatus OpenRepackTarget::SetRepackType(const char* keyword) {
    int code = 0;
    if (!RepackTypes().Lookup(keyword ? keyword : "", code)) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Unrecognized repack type \"%s\". {ContactTechSupport} (OpenRepackTarget::SetRepackType)",
            keyword ? keyword : ""));
    }
    type = code;
    return InstallerStatus();
}

// Without a target folder the container is used as it was written, otherwise it is joined to the
// folder.
std::string OpenRepackTarget::TargetPath() const {
    const std::string& folder = GetInstallerState().targetPath;
    return folder.empty() ? container : InstallerJoinPath(folder, container);
}

InstallerStatus OpenRepackTarget::Validate() {
    // Tested first, since the later passes choose the target class by this value.
    if (type == RepackTypeUnset) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Repack type left unspecified. {ContactTechSupport} (OpenRepackTarget::Validate)"));
    }
    if (IsStreamedKind()) {
        const std::string shown = InstallerToSlashes(container);
        if (size == kSizeAbsent) {
            return InstallerStatus::Warning(
                MakeFormattedString("No size was given for \"%s\". (OpenRepackTarget::Validate)", shown.c_str()));
        }
        if (!Tarnwell::Streaming::IsStreamingInitialized() && !streamingOptional) {
            return InstallerStatus::Error(MakeFormattedString(
                "Stream tag for \"%s\" encountered and Installer is not streaming ready. (OpenRepackTarget::Validate)",
                shown.c_str()));
        }
        // The manifest is asked for the container as written, without the target folder that
        // TargetPath adds.
        if (!HasManifestEntry(container)) {
            if (!streamingOptional) {
                return InstallerStatus::Error(InstallerFormatLocalized(
                    "{UnableToFindStreamingInfoFor%s} (OpenRepackTarget::Validate)", shown.c_str()));
            }
            // An optional archive without an entry is not an error. The later passes still make
            // its target, but skip its estimate, its conflict check and the streamed work.
            streaming = false;
        }
    }
    return uninstall.ValidateForFile();
}

InstallerStatus OpenRepackTarget::CalculateDiskSpaceAndInstallDuration() {
    diskSpace = 0;
    // The target is made in this pass too, because the repack elements that follow ask it for
    // their space and duration factors.
    InstallerStatus status = InternalExecute();
    // Other kinds count nothing here: their space and time come from the repack elements inside
    // the target.
    if (!IsStreamedKind() || !streaming) return status;
    if (size == kSizeAbsent) {
        diskSpace = 1;
        installDuration = 1.0f;
        return status;
    }
    Conditions& conditions = GetConditions();
    // The full size is counted for an upgrade or clean install, or when the path type comes back
    // as 0. In other cases the space stays at the 0 set above, while the duration below is still
    // worked out.
    if (conditions.IsSet("UpgradeInstall") || conditions.IsSet("CleanInstall") ||
        Tarnwell::File::GetPathType(InstallerToSlashes(TargetPath()).c_str()) == 0) {
        diskSpace = size;
    }
    // For a size of 1000, a kvrcopy element takes 1000 * 0.2 * 6 = 1200, any other 1000 * 1.5 * 6
    // = 9000.
    const float factor = strcasecmp(kvrCopy.c_str(), "true") == 0 ? 0.2f : 1.5f;
    installDuration = static_cast<float>(size) * factor * 6.0f;
    return status;
}

InstallerStatus OpenRepackTarget::ConflictCheck() {
    InstallerStatus status = InternalExecute();
    // Left out are migrations, and streamed archives for which Validate switched streaming off.
    const bool checks = type == RepackTypeKVR || type == RepackTypeFile || type == RepackTypeFork ||
                        (type == RepackTypeStreamKVR && streaming);
    RepackTarget* target = CurrentTarget();
    if (status.Code() < kError && checks && target != nullptr) status.Assign(target->ConflictCheckTarget());
    return status;
}

// Makes the target for the element's type and puts it in place for the elements that follow; the
// work of the streamed kinds is not started here.
InstallerStatus OpenRepackTarget::InternalExecute() {
    InstallerState& state = GetInstallerState();
    RepackTarget* target = nullptr;
    switch (type) {
        case RepackTypeKVR: {
            // The target gets the final path, but the backup lies beside the working file: a
            // working path "w/a.kvr" gives "w/a.kvr.writeCacheBackup".
            const std::string path = TargetPath();
            target = new KVRTarget(path, kvrVersion, conflict, &uninstall, options);
            state.writeCacheBackupPath =
                GetConflictManager().GetWorkingPath(state.passNumber, path) + ".writeCacheBackup";
            break;
        }
        case RepackTypeStreamKVR: {
            const std::string path = TargetPath();
            target = new StreamingKVRTarget(path, conflict, &uninstall);
            state.writeCacheBackupPath =
                GetConflictManager().GetWorkingPath(state.passNumber, path) + ".writeCacheBackup";
            break;
        }
        case RepackTypeMigrateKVR: {
            // Migration rewrites the file where it stands, backup beside it.
            const std::string path = TargetPath();
            target = new StreamingKVRTarget(path, conflict, &uninstall);
            state.writeCacheBackupPath = path + ".writeCacheBackup";
            break;
        }
        // File and fork targets get no container path, as they do not stand for one archive.
        case RepackTypeFile: target = new FileTarget(conflict, &uninstall); break;
        case RepackTypeFork: target = new ForkTarget(conflict, &uninstall); break;
        default: break;
    }
    // This returns before the old target is released, so a failure here leaves the current target
    // in place.
    if (target == nullptr) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Unable to create a RepackTarget! {ContactTechSupport} (OpenRepackTarget::InternalExecute)"));
    }
    // A target a previous element left open (a list without the element's end) goes first.
    InstallerStatus released = CloseCurrentRepackTarget();
    // Has to come after the release above, which would otherwise take out and release the target
    // just made.
    SetCurrentRepackTarget(target);
    state.repackTargetOptions = options;
    // An error from closing the previous target is reported by this element, though the new target
    // is already in place.
    return released;
}

InstallerStatus OpenRepackTarget::Execute() {
    InstallerStatus status = InternalExecute();
    // True only when the product data has the Web_Install entry and there is no reuse archive to
    // take files from. It is set ahead of the streamed work below.
    webInstall = GetInstallerState().ReuseArchives().empty() && GetInstallerProductData().Has("Web_Install");
    // The streamed work runs whatever the release of the previous target returned; both results
    // are folded into one status.
    if (type == RepackTypeStreamKVR && streaming) status.Fold(ExecuteStreamed(TargetPath()));
    if (type == RepackTypeMigrateKVR && streaming) status.Fold(ExecuteMigration(TargetPath()));
    return status;
}

// The parser table is empty because the closing element has no attributes of its own.
InstallerStatus CloseRepackTarget::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<CloseRepackTarget> table{};
    return MakeOperation(table, out, attributes);
}

// Closing costs no space or time of its own, but the estimate has opened a real target that must
// be released in the same pass.
InstallerStatus CloseRepackTarget::CalculateDiskSpaceAndInstallDuration() {
    diskSpace = 0;
    installDuration = 0.0f;
    return CloseTarget();
}

// Both strings belong to the target that is going, so they are cleared with it. The release comes
// last and its status is the result.
InstallerStatus CloseRepackTarget::CloseTarget() {
    GetInstallerState().writeCacheBackupPath.clear();
    GetInstallerState().repackTargetOptions.clear();
    return CloseCurrentRepackTarget();
}

}  // namespace Installer
}  // namespace Agent
