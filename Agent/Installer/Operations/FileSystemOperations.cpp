/*
 * Turns "create folder", "delete" and "must exist" elements into operation objects and checks them
 * against the installation. Each Create parses its attributes through a static table, Validate
 * rejects incomplete elements, and ConflictCheck does the real work. CreateFolder and DeleteFile
 * hand theirs to the conflict manager under the current pass number, so their Execute is empty;
 * MustExist only looks. Paths are joined to the target or source path held in the shared installer
 * state at the time of the check, not when the element is parsed.
 */
#include "Agent/Installer/Operations/FileSystemOperations.h"

#include <mutex>
#include <vector>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Script/AttributeHandlers.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

// Read at the moment of the check, so a change is filed under the pass that OpenPass::Next has
// reached by then.
int CurrentPass() { return GetInstallerState().passNumber; }

}  // namespace

InstallerStatus CreateFolder::Create(FileOperation*& out, const char** attributes) {
    // Built on the first call and shared by later ones; the handlers receive the operation as a
    // parameter, so the table holds nothing of a single element.
    static const AttributeParser<CreateFolder> table{
        {"conflict",
         [](CreateFolder& op, const char* v) {
             return ConflictResolution::Parse(op.conflict, GetSymbols().Expand(v).c_str());
         }},
        {"path", ExpandedText(&CreateFolder::path)},
        {"uninstall",
         [](CreateFolder& op, const char* v) { return op.uninstall.SetType(GetSymbols().Expand(v).c_str()); }},
        {"option_message",
         [](CreateFolder& op, const char* v) {
             op.uninstall.message = GetSymbols().Expand(v);
             return InstallerStatus();
         }},
        {"grant_everyone", ExpandedFlag(&CreateFolder::grantEveryone)},
        {"optional", ExpandedFlag(&CreateFolder::optional)},
    };
    return MakeOperation(table, out, attributes);
}

InstallerStatus CreateFolder::ConflictCheck() {
    InstallerStatus result = GetConflictManager().AddFolderOrWarn(CurrentPass(), GetInstallerState().targetPath + path,
                                                                  &uninstall, conflict, false, grantEveryone);
    // An optional folder cannot fail the run: a warning or worse is lowered to success, but its
    // message text is kept.
    if (optional && result.Code() > kMessage) result = InstallerStatus(kSuccess, result.Message());
    return result;
}

InstallerStatus DeleteFile::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<DeleteFile> table{
        {"path", ExpandedText(&DeleteFile::path)},
        {"warning",
         [](DeleteFile& op, const char* v) {
             op.warningStatus = InstallerStatus::Warning(GetSymbols().Expand(v));
             return InstallerStatus();
         }},
        {"optional", ExpandedFlag(&DeleteFile::optional)},
        {"__use_source_path__", ExpandedFlag(&DeleteFile::useSourcePath)},
        {"type",
         [](DeleteFile& op, const char* v) {
             // The keyword is looked up as written, without the symbol expansion the warning text
             // gets. A null value is read as empty text, and an element without a type attribute
             // stays a plain file deletion.
             static const KeywordTable types = [] {
                 KeywordTable t;
                 t.Init("file", kFile, "folder", kFolder, "recursive_folder", kRecursiveFolder,
                        static_cast<const char*>(nullptr));
                 return t;
             }();
             if (!types.Lookup(v ? v : "", op.type)) {
                 return InstallerStatus::Error(
                     MakeFormattedString("Unrecognized delete type \"%s\". (DeleteFile::SetType)", v ? v : ""));
             }
             return InstallerStatus();
         }},
    };
    return MakeOperation(table, out, attributes);
}

// Only the file type insists on a path. For the two folder types an empty path leaves
// ConflictCheck with the bare target or source path.
InstallerStatus DeleteFile::Validate() {
    if (path.empty() && type == kFile) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Path not specified. {ContactTechSupport} (DeleteFile::Validate)"));
    }
    return InstallerStatus();
}

// A deletion claims no disk space and counts with one fixed duration, however much a recursive one
// removes.
InstallerStatus DeleteFile::CalculateDiskSpaceAndInstallDuration() {
    installDuration = 1024.0f;
    diskSpace = 0;
    return InstallerStatus();
}

InstallerStatus DeleteFile::ConflictCheck() {
    InstallerState& state = GetInstallerState();
    ConflictManager& manager = GetConflictManager();
    int pass = CurrentPass();
    // Starts from the element's own warning, so that text is reported even when the deletion
    // raises no problem.
    InstallerStatus result = warningStatus;
    std::string full = (useSourcePath ? state.sourcePath : state.targetPath) + path;
    // Only a deletion below the source folder may reach into it.
    manager.SetExtraRoot(useSourcePath ? state.sourcePath : std::string());
    // A local copy, because an empty folder moves on from step 1 to step 2 below; type keeps its
    // parsed value. The order of the three blocks matters, since the folder block must come before
    // the recursive one it can lead into.
    int step = type;
    if (step == kFile) {
        // When an optional file is not there, the result is replaced rather than folded, so the
        // element's warning is dropped too: nothing was deleted, nothing is said.
        if (optional && manager.GetObjectKind(pass, full) != kKindFile) result = InstallerStatus();
        else result.Fold(manager.DeleteFile(pass, full));
    }
    if (step == kFolder) {
        bool empty = true;
        result.Fold(manager.CheckFolderEmpty(pass, full, empty));
        // An empty folder is deleted by the recursive step. A folder with content is refused, or
        // passed over when optional. If the check itself fails while empty is still true and the
        // element is not optional, no branch applies and the folded status is returned as it
        // stands.
        if (result.Code() <= kWarning && empty) {
            step = kRecursiveFolder;
        } else if (optional) {
            result = InstallerStatus();
        } else if (!empty) {
            result = InstallerStatus(
                kError,
                InstallerFormatLocalized(
                    "{ErrorDeletingFolder%s} {ContactTechSupport} (DeleteFile::ConflictCheck/not empty)",
                    InstallerToSlashes(full).c_str()),
                StatusDetail{103, {}});
        }
    }
    if (step == kRecursiveFolder) {
        if (optional && manager.GetObjectKind(pass, full) != kKindFolder) result = InstallerStatus();
        else result.Fold(manager.DeleteFolder(pass, full));
    }
    // The conflict manager is shared, so the extra root has to be cleared before the next
    // operation uses it. The blocks above have no early return, which is what guarantees this line
    // is reached; keep it so.
    manager.SetExtraRoot(std::string());
    return result;
}

// The "warning" and "error" handlers write the same missingStatus, so with both present the one
// handled last decides how a missing item is reported.
InstallerStatus MustExist::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<MustExist> table{
        {"path", ExpandedText(&MustExist::path)},
        {"type",
         [](MustExist& op, const char* v) {
             static const KeywordTable types = [] {
                 KeywordTable t;
                 t.Init("file", kFile, "folder", kFolder, static_cast<const char*>(nullptr));
                 return t;
             }();
             if (!types.Lookup(v ? v : "", op.type)) {
                 return InstallerStatus::Error(InstallerFormatLocalized(
                     "Unrecognized item type \"%s\". {ContactTechSupport} (MustExist::SetItemType)", v ? v : ""));
             }
             return InstallerStatus();
         }},
        {"warning",
         [](MustExist& op, const char* v) {
             op.missingStatus = InstallerStatus::Warning(GetSymbols().Expand(v));
             return InstallerStatus();
         }},
        {"error",
         [](MustExist& op, const char* v) {
             op.missingStatus = InstallerStatus::Error(GetSymbols().Expand(v));
             return InstallerStatus();
         }},
    };
    return MakeOperation(table, out, attributes);
}

InstallerStatus MustExist::Validate() {
    if (path.empty()) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Path not specified. {ContactTechSupport} (MustExist::Validate)"));
    }
    if (type == kNone) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Type not specified. {ContactTechSupport} (MustExist::Validate)"));
    }
    // Neither a warning nor an error was given, so a missing item becomes an error naming the
    // path. This must run before ConflictCheck, which returns missingStatus unchanged and would
    // otherwise let a missing item pass. The type was checked above, so anything but a file is a
    // folder here.
    if (missingStatus.Code() <= kMessage) {
        const char* format = type == kFile ? "{RequiredFile%sMissing}" : "{RequiredFolder%sMissing}";
        missingStatus =
            InstallerStatus::Error(InstallerFormatLocalized(format, InstallerToSlashes(path).c_str()), kDetailOpen);
    }
    return InstallerStatus();
}

// With archives to search (the reuse and patch archives are open in this
// phase) the item is looked for in them only, never on disk.
InstallerStatus MustExist::ConflictCheck() {
    InstallerState& state = GetInstallerState();
    std::vector<HKArchive> archives;
    {
        // The lock covers only the copying of the handles; the lookups below run without it.
        std::lock_guard<std::mutex> lock(state.searchMutex);
        for (const ArchiveEntry* entry : state.GetSearchArchives(0)) archives.push_back(entry->handle);
    }
    if (!archives.empty()) {
        if (type != kFile) {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "Only 'file' type is supported with an archive. {ContactTechSupport} (MustExist::ConflictCheck)"));
        }
        // One archive holding the path is enough, and the path is used without the target folder
        // in front. Zero handles are skipped but still count as archives: if all are zero, the
        // item is reported missing and the disk is not consulted.
        for (HKArchive archive : archives) {
            KVRFile file;
            if (archive != 0 && file.Locate(path.c_str(), nullptr, archive).IsOk()) return InstallerStatus();
        }
        return missingStatus;
    }
    std::string full = InstallerToSlashes(state.targetPath + path);
    if (type == kFile && !Tarnwell::File::IsRegularFile(full.c_str())) return missingStatus;
    if (type == kFolder && !Tarnwell::File::IsDirectory(full.c_str())) return missingStatus;
    return InstallerStatus();
}

}  // namespace Installer
}  // namespace Agent
