/*
 * Reduces each known object's chain of pass records to one net change per path, for the install
 * log, and prints the raw records for diagnosis. CheckBalance walks the passes in order and sorts
 * paths into the caller's ChangeSets, and LogChanges turns those sets into localized log lines.
 * DumpKnownObjects skips that reduction and lists the records pass by pass with their working
 * paths. All three read the shared m_objects and leave the records unchanged.
 */
#include <cstdio>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

namespace Agent {
namespace Installer {

namespace {

// What the latest change left at the path; it matters only when the net counts are zero and cannot
// tell a replacement from no change.
enum Target { kNone, kReplacedFiles, kReplacedFolders };

// A path holds at most one object, so its net change over the whole run is -1, 0 or +1.
bool Balanced(int n) { return n >= -1 && n <= 1; }

// The normal type gives an empty string, so the dump shows a word only for special uninstall
// handling.
const char* UninstallName(int type) {
    switch (type) {
        case kUninstallNormal: return "";
        case kUninstallNever: return "skipUninstall";
        case kUninstallOption: return "deferUninstall";
        case kUninstallRecursive: return "recursiveUninstall";
        case kUninstallForceRecursive: return "recursiveForceUninstall";
        default: return "???";
    }
}

}  // namespace

// The unbalanced counts go to the install log: they mean records that break
// the pass chain, a fault worth keeping with the run.
void ConflictManager::CheckBalance(bool includeReused, ChangeSets& sets) {
    // Only the sums over the passes decide the result: a file created in one pass and removed in a
    // later one gives +1-1 = 0 with target kNone, and lands in no set.
    for (const auto& entry : m_objects) {
        const KnownObject& o = *entry.second;
        const std::string& key = entry.first;
        int file = 0, folder = 0, reused = 0;
        Target target = kNone;
        for (const PassRecord& r : o.passes) {
            switch (r.state) {
                case kFileWillBeRemoved:
                    --file;
                    target = kNone;
                    break;
                case kFileWillBeCreated:
                    ++file;
                    target = kReplacedFiles;
                    break;
                // The count stays as it is, since one file goes and one comes; only target records
                // that the content changes.
                case kFileWillBeReplacedByFile: target = kReplacedFiles; break;
                // A change of kind moves one count across: file -1 and folder +1 put the path in
                // both removedFiles and addedFolders, while the sum stays 0.
                case kFileWillBeReplacedByFolder:
                    --file;
                    ++folder;
                    target = kReplacedFolders;
                    break;
                case kFolderWillBeRemoved:
                    --folder;
                    target = kNone;
                    break;
                case kFolderWillBeCreated:
                    ++folder;
                    target = kReplacedFolders;
                    break;
                case kFolderWillBeReplacedByFile:
                    ++file;
                    --folder;
                    target = kReplacedFiles;
                    break;
                // The folder already stands, so the folder count is untouched; reused is kept
                // apart and only tested for being above zero.
                case kFolderIsHere: reused += includeReused && o.reusedFolder ? 1 : 0; break;
                default: break;
            }
        }
        if (!Balanced(file))
            GetInstallLog().AddEntry(MakeFormattedString("Unbalanced file count %d. path=%s", file, key.c_str()));
        if (!Balanced(folder)) {
            GetInstallLog().AddEntry(MakeFormattedString("Unbalanced folder count %d. path=%s", folder, key.c_str()));
        }
        // Catches what the two checks above let pass: file +1 and folder +1 are each balanced, yet
        // their sum of 2 would mean two objects at one path.
        if (!Balanced(file + folder)) {
            GetInstallLog().AddEntry(
                MakeFormattedString("Unbalanced object count %d+%d. path=%s", file, folder, key.c_str()));
        }
        // The last pass decides how the path is uninstalled; back() needs at least one record in
        // the chain.
        const UninstallInfo* info = o.passes.back().uninstall;
        if (file < 0) sets.removedFiles.insert(key);
        if (file > 0) sets.addedFiles.emplace(key, info);
        if (folder < 0) sets.removedFolders.insert(key);
        if (folder > 0 || (folder == 0 && reused > 0)) sets.addedFolders.emplace(key, info);
        // Removed and then created again also ends here: -1+1 = 0 with target kReplacedFiles.
        if (file == 0 && folder == 0 && target == kReplacedFiles) sets.replacedFiles.emplace(key, info);
        if (file == 0 && folder == 0 && target == kReplacedFolders) sets.replacedFolders.emplace(key, info);
    }
}

void ConflictManager::LogChanges() {
    ChangeSets sets;
    // Passing true lists reused folders as installed too. Any unbalanced counts are logged during
    // this call, ahead of the change lines below.
    CheckBalance(true, sets);
    InstallLog& log = GetInstallLog();
    auto each = [&](const auto& collection, const char* format, auto keyOf) {
        for (const auto& e : collection)
            log.AddEntry(InstallerFormatLocalized(format, InstallerToSlashes(keyOf(e)).c_str()));
    };
    // The added and replaced sets map a path to its uninstall info, while the removed sets hold
    // bare paths, hence two ways to get the key.
    auto mapKey = [](const auto& e) { return e.first; };
    auto setKey = [](const std::string& e) { return e; };
    each(sets.addedFolders, "{InstalledFolder%s}", mapKey);
    each(sets.replacedFolders, "{InstalledFolder%s}", mapKey);
    each(sets.addedFiles, "{InstalledFile%s}", mapKey);
    each(sets.replacedFiles, "{InstalledFile%s}", mapKey);
    each(sets.removedFiles, "{DeletedFile%s}", setKey);
    each(sets.removedFolders, "{DeletedFolder%s}", setKey);
}

std::string ConflictManager::DumpKnownObjects() {
    std::string out = "\n\nConflict Manager known objects:\n";
    int last = LargestGroupIndex();
    for (int i = 0; i <= last; ++i) {
        out += MakeFormattedString("\n  ==== PASS %d ====\n", i);
        for (const auto& e : m_objects) {
            const KnownObject& o = *e.second;
            // Chains differ in length; an object without a record for this pass is left out of its
            // section.
            if (static_cast<int>(o.passes.size()) <= i) continue;
            const PassRecord& r = o.passes[static_cast<std::size_t>(i)];
            out += MakeFormattedString("%-120s : %c%c %s %s %s %s (working path = %s)\n", e.first.c_str(),
                                       r.removed ? 'R' : '.', r.created ? 'C' : '.',
                                       r.state > kFolderIsHere ? "???" : ObjectStateName(r.state),
                                       o.readOnly ? "read-only" : "", o.optional ? "optional" : "",
                                       UninstallName(r.uninstall->type), BuildObjectPath(i, &o).c_str());
        }
    }
    return out;
}

}  // namespace Installer
}  // namespace Agent
