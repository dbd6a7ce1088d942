#include <strings.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "Agent/Installer/Conflict/ConflictDisk.h"
#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Conflict/WorkingJournal.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Service/Admin/AdminAgent.h"
#include "Source/Packages/Streaming/Storage/RangeAvailability.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {
namespace Installer {

namespace {

bool FolderToMake(int s) { return s == kFileWillBeReplacedByFolder || s == kFolderWillBeCreated; }

bool FileToMake(int s) {
    return s == kFileWillBeCreated || s == kFileWillBeReplacedByFile || s == kFolderWillBeReplacedByFile;
}

bool FolderToRemove(int s) { return s == kFolderWillBeRemoved || s == kFolderWillBeReplacedByFile; }

bool RemovesSomething(int s) {
    return s == kFileWillBeRemoved || s == kFileWillBeReplacedByFile || s == kFileWillBeReplacedByFolder ||
           s == kFolderWillBeRemoved || s == kFolderWillBeReplacedByFile;
}

std::string Disk(const std::string& path) {
    std::string slashed = InstallerToSlashes(path);
    return slashed.empty() ? "/" : slashed;
}

std::string FolderPart(const std::string& path) {
    std::size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string NameOf(const std::string& path) {
    std::size_t cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A bundle keeps its launch program (and only programs) in Contents/MacOS.
bool InBundlePrograms(const std::string& path) {
    std::string folder = FolderPart(path);
    const std::string tail = ".app\\Contents\\MacOS\\";
    return folder.size() > tail.size() && strcasecmp(folder.c_str() + folder.size() - tail.size(), tail.c_str()) == 0;
}

// The last pass that made the object, none (-1) when a later one removed it.
int LastCreatedPass(const KnownObject* o) {
    int i = -1;
    for (std::size_t k = 0; k < o->passes.size(); ++k) {
        if (o->passes[k].removed) i = -1;
        if (o->passes[k].created) i = static_cast<int>(k);
    }
    return i;
}

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

InstallerStatus Softened(InstallerStatus s, bool optional) {
    if (optional && s.Code() >= kError) return InstallerStatus(kWarning, s.Message());
    return s;
}

void ElevationRefused() { GetInstallerEngine().RequestStop(); }

}  // namespace

ConflictManagerHooks ConflictManagerHooks::Defaults() {
    ConflictManagerHooks h;
    h.tick = [] { return Tarnwell::Time::GetTickMs(); };
    h.sleep = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    h.random = [] { return InstallerRandom(); };
    h.move = [](const std::string& from, const std::string& to) {
        ConflictManager& m = GetConflictManager();
        return ConflictDisk::MoveNoReplace(m.Locate(from), m.Locate(to));
    };
    h.exchange = [](const std::string& a, const std::string& b) {
        ConflictManager& m = GetConflictManager();
        return ConflictDisk::Exchange(m.Locate(a), m.Locate(b));
    };
    h.unlinkFile = [](const std::string& path) { return ConflictDisk::RemoveFile(GetConflictManager().Locate(path)); };
    // The elevated Agent's folder delete removes a whole tree: the manager
    // calls it only for a folder it has just found empty.
    h.elevatedRemoveEmptyFolder = [](const std::string& path) { return Agent::Admin::DeleteFolder(path.c_str()); };
    h.elevatedFixPermissions = [](const std::string& path) { return Agent::Admin::FixFilePermissions(path.c_str()); };
    h.elevatedCreateFolder = [](const std::string& path) { return Agent::Admin::CreateFolder(path.c_str()); };
    h.elevatedMove = [](const std::string& from, const std::string& to) {
        return Agent::Admin::MovePath(from.c_str(), to.c_str());
    };
    h.isStreamed = [](const std::string& path) { return Tarnwell::Streaming::IsStreamedPath(path.c_str()); };
    return h;
}

bool ConflictManager::MakeEmptyFile(int pass, KnownObject* object, std::string& working) {
    PassRecord& r = object->passes[static_cast<std::size_t>(pass)];
    const std::string& own = object->passes[0].name;
    for (int tries = 0; tries < 16; ++tries) {
        working = BuildObjectPath(pass, object);
        int error = ConflictDisk::CreateExclusive(Locate(Disk(working)));
        if (error == 0) return true;
        // Someone took the name since the check: a new random name, never through what stands there.
        if (error != EEXIST || r.name == own || !GetWorkingJournal().Disown(Disk(working))) return false;
        r.name = MakeFormattedString("%s.%08x.temp", own.c_str(), m_hooks.random());
        if (!GetWorkingJournal().Record({Disk(BuildObjectPath(pass, object))})) return false;
    }
    return false;
}

// An object added after another took its name as a working name ("a.temp"
// after "a"): the other moves to a fresh name before anything is made, so
// the commit never swaps the one into the other's place.
void ConflictManager::PartWorkingNames() {
    for (auto& entry : m_objects) {
        KnownObject* o = entry.second.get();
        for (std::size_t p = 1; p < o->passes.size(); ++p) {
            PassRecord& r = o->passes[p];
            if (r.created || !(FolderToMake(r.state) || FileToMake(r.state))) continue;
            if (m_objects.count(FolderPart(o->key) + r.name) == 0) continue;
            const std::string taken = r.name;
            do {
                r.name = MakeFormattedString("%s.%08x.temp", o->passes[0].name.c_str(), m_hooks.random());
            } while (!IsFreeWorkingName(o, r.name, p));
            // Later passes that left it alone see it under the new name.
            for (std::size_t k = p + 1; k < o->passes.size(); ++k) {
                PassRecord& later = o->passes[k];
                if ((later.state != kFileIsHere && later.state != kFolderIsHere) || later.name != taken) break;
                later.name = r.name;
            }
        }
    }
}

bool ConflictManager::RecordWorkingNames() {
    std::vector<std::string> names;
    for (auto& entry : m_objects) {
        KnownObject* o = entry.second.get();
        for (std::size_t p = 1; p < o->passes.size(); ++p) {
            const PassRecord& r = o->passes[p];
            if (!r.created && (FolderToMake(r.state) || FileToMake(r.state))) {
                names.push_back(Disk(BuildObjectPath(static_cast<int>(p), o)));
            }
        }
    }
    return GetWorkingJournal().Record(names);
}

void ConflictManager::SweepWorkingNames() {
    WorkingJournal& journal = GetWorkingJournal();
    std::set<std::string, CaseInsensitiveLess> installed;
    for (auto& entry : m_objects) {
        int s = entry.second->passes.back().state;
        if (FolderToMake(s) || FileToMake(s)) installed.insert(Disk(entry.first));
    }
    // The journal lists a folder before the names in it: below one found
    // missing (a working folder the commit renamed) nothing is looked for.
    std::string missing;
    for (const std::string& name : journal.Names()) {
        if (installed.count(name) != 0) continue;
        if (!missing.empty() && name.compare(0, missing.size() + 1, missing + "/") == 0) continue;
        ConflictDisk::Place place{journal.Base(), name.substr(journal.Base() == "/" ? 1 : journal.Base().size() + 1)};
        if (ConflictDisk::PathType(place) == kKindNothing) {
            missing = name;
            continue;
        }
        if (ConflictDisk::RemoveTree(place, kSearchDepth)) {
            GetInstallLog().AddEntry(MakeFormattedString("Removed the working name %s.", name.c_str()));
        } else {
            GetInstallLog().AddEntry(MakeFormattedString("Failed to remove the working name %s.", name.c_str()));
        }
    }
    journal.Close();
}

bool ConflictManager::CreateObjects(int pass, StatusList& list) {
    if (pass == 0) return true;
    auto index = static_cast<std::size_t>(pass);
    for (auto& entry : m_objects) {
        KnownObject* o = entry.second.get();
        if (o->passes.size() <= index) continue;
        PassRecord& r = o->passes[index];
        if (r.created || r.state > kFolderWillBeReplacedByFile) continue;
        std::string w = BuildObjectPath(pass, o);
        InstallerStatus s;
        bool reported = false;
        if (FolderToMake(r.state)) {
            int error = ConflictDisk::MakeFolder(Locate(Disk(w)));
            if (error == 0) {
                r.created = true;
            } else {
                // Only a permission error is the elevated helper's to solve.
                if (error == EEXIST) GetWorkingJournal().Disown(Disk(w));
                bool permission = IsPermissionError(error);
                int answer = permission && m_hooks.elevatedCreateFolder ? m_hooks.elevatedCreateFolder(Disk(w))
                                                                        : kElevationFailed;
                if (answer == kElevationDone) {
                    r.created = true;
                } else if (answer == kElevationRefused) {
                    ElevationRefused();
                    GetStatusBoard().SetError(Code(AgentError::kElevationCancelled), "");
                    s = InstallerStatus::Cancel("Elevation canceled");
                    reported = true;
                } else {
                    s = InstallerStatus::Error(InstallerFormatLocalized(
                        "{CouldntCreateFolder%s} (ConflictManager::CreateObjects)", Disk(w).c_str()));
                    reported = true;
                }
            }
        } else if (FileToMake(r.state)) {
            if (MakeEmptyFile(pass, o, w)) {
                r.created = true;
            } else {
                s = InstallerStatus::Error(
                    InstallerFormatLocalized("{CouldntCreateFile%s} (ConflictManager::CreateObjects)", Disk(w).c_str()),
                    kDetailWrite);
                reported = true;
            }
        }
        if (!reported) continue;
        s = Softened(s, o->optional);
        list.push_back(s);
        if (!s.IsOk()) return false;
    }
    return true;
}

bool ConflictManager::CreateAllObjects(StatusList& list) {
    ConflictDisk::HeldFolders held;
    m_objectsCreated = true;
    PartWorkingNames();
    // The names are on disk in the journal before any of them is made.
    if (!RecordWorkingNames()) {
        list.push_back(
            InstallerStatus::Error(InstallerFormatLocalized("{CouldntCreateFile%s} (ConflictManager::CreateAllObjects)",
                                                            GetWorkingJournal().Path().c_str()),
                                   kDetailWrite));
        return false;
    }
    bool ok = true;
    int last = LargestGroupIndex();
    for (int p = 0; p <= last && ok; ++p) ok = CreateObjects(p, list);
    return ok;
}

// The hooks may move folders by means of their own: no folder held on the way stays.
void ConflictManager::ForgetBoth(const std::string& a, const std::string& b) {
    ConflictDisk::Forget(Locate(a));
    ConflictDisk::Forget(Locate(b));
}

bool ConflictManager::MergeFolderContents(const std::string& src, const std::string& dst,
                                          std::vector<std::pair<std::string, std::string>>& moves) {
    std::vector<std::string> files, folders;
    if (!ConflictDisk::List(Locate(Disk(src)), files, folders)) return false;
    files.insert(files.end(), folders.begin(), folders.end());
    for (const std::string& n : files) {
        std::string a = dst + "\\" + n, b = src + "\\" + n;
        if (a.size() >= kMaxWorkingPath || b.size() >= kMaxWorkingPath) return false;
        if (ConflictDisk::PathType(Locate(Disk(a))) != kKindNothing) return false;
        ForgetBoth(Disk(b), Disk(a));
        if (m_hooks.move(Disk(b), Disk(a)) != 0) return false;
        moves.emplace_back(b, a);
    }
    return true;
}

// A rename the commit made: the object's working name, its final name and
// the name the old object took ("" when none stood there).
struct ConflictManager::RenameRecord {
    KnownObject* object;
    std::string temporary, final, trash;
};

// A completed step of the commit: a move, or a swap of two names.
struct ConflictManager::CommitStep {
    std::string from, to;
    bool exchanged;
};

// What the commit did so far, to be undone, and the failure that stops it.
struct ConflictManager::CommitLog {
    // What the sync found at a written object's working and final names,
    // just before the renames; only the object's own commit changes them.
    struct Found {
        ObjectKind cur = kKindNothing;
        bool finalSeen = false;
        ObjectKind final = kKindNothing;
    };
    std::map<const KnownObject*, Found> found;
    std::vector<CommitStep> steps;
    std::vector<RenameRecord> renames;
    std::vector<std::string> emptied;
    InstallerStatus status;
};

namespace {

// The tag the commit's messages end with, under the name the install logs
// and their readers have always seen.
constexpr const char kCommitTag[] = "ConflictManager::ResolveConflicts";

// The rename that failed, unless the object is optional: then it is skipped.
void FoldRenameFailure(InstallerStatus& status, const char* step, const std::string& a, const std::string& b,
                       bool optional) {
    if (optional) return;
    status.Fold(InstallerStatus::Error(MakeFormattedString(
        "%s (%s/%s)",
        InstallerFormatLocalized("{CouldntRename%sTo%s} {ContactTechSupport}", Disk(a).c_str(), Disk(b).c_str())
            .c_str(),
        kCommitTag, step)));
}

// A folder that nothing in its records removes or replaces takes what
// stands at its final name: its entries move in.
bool CanMergeFolder(const KnownObject* o, ObjectKind kind) {
    if (kind != kKindFolder) return false;
    for (const PassRecord& r : o->passes) {
        if (RemovesSomething(r.state)) return false;
    }
    return true;
}

}  // namespace

// Nothing of the old tree is renamed before every step that can fail
// without harm (closing the archives, syncing the new files) has passed;
// then the objects take their final names, deepest first, and a failed
// rename undoes every step before it.
bool ConflictManager::CommitAllObjects(StatusList& list) {
    ConflictDisk::HeldFolders held;
    CommitLog log;
    if (!CloseReadArchives(list) || !SyncNewFiles(list, log)) return false;
    for (auto it = m_objects.rbegin(); it != m_objects.rend() && log.status.IsOk(); ++it) {
        CommitObject(it->second.get(), log);
    }
    if (!log.status.IsOk()) {
        list.push_back(log.status);
        RollBack(log, list);
        return false;
    }
    m_committed = true;
    TakeFinalNames(log);
    ClearAway(log, list);
    return true;
}

// Archives read from stay open across the phases; the commit may move
// their very files, so they are closed first.
bool ConflictManager::CloseReadArchives(StatusList& list) {
    InstallerStatus s = GetInstallerState().ClearReuseArchives();
    if (s.IsOk()) s.Fold(GetInstallerState().ClearPatchArchives());
    if (s.IsOk()) return true;
    list.push_back(s);
    return false;
}

// The files' data, and the modes they are committed with, reach the disk
// before their names do.
bool ConflictManager::SyncNewFiles(StatusList& list, CommitLog& log) {
    std::vector<ConflictDisk::WrittenFile> written;
    std::vector<const KnownObject*> writers;
    for (auto& entry : m_objects) {
        KnownObject* o = entry.second.get();
        int i = LastCreatedPass(o);
        if (i < 0) continue;
        std::string cur = BuildObjectPath(i, o);
        ConflictDisk::Place place = Locate(Disk(cur));
        ObjectKind kind = ConflictDisk::PathType(place);
        log.found[o].cur = kind;
        if (kind != kKindFile) continue;
        written.push_back({place, Locate(Disk(FolderPart(cur) + o->passes[0].name)), InBundlePrograms(o->key)});
        writers.push_back(o);
    }
    bool synced = ConflictDisk::SyncWritten(written);
    for (std::size_t k = 0; k < written.size(); ++k) {
        log.found[writers[k]].finalSeen = written[k].finalSeen;
        log.found[writers[k]].final = written[k].finalKind;
    }
    if (synced) return true;
    // Nothing is renamed yet: the old tree stays whole.
    list.push_back(InstallerStatus::Error(
        MakeFormattedString("The new files could not be written to the disk. (%s/sync)", kCommitTag), kDetailWrite));
    return false;
}

// One object from its last working name to its final one, by the first
// way that fits what stands there: nothing, a folder to merge into, or
// anything else (swapped in one step, else moved to a trash name first).
void ConflictManager::CommitObject(KnownObject* o, CommitLog& log) {
    int i = LastCreatedPass(o);
    if (i < 0) return;
    std::string cur = BuildObjectPath(i, o);
    std::string final = FolderPart(cur) + o->passes[0].name;
    ConflictDisk::Place curPlace = Locate(Disk(cur)), finalPlace = Locate(Disk(final));
    auto found = log.found.find(o);
    ObjectKind curType = found != log.found.end() ? found->second.cur : ConflictDisk::PathType(curPlace);
    ObjectKind finalType =
        found != log.found.end() && found->second.finalSeen ? found->second.final : ConflictDisk::PathType(finalPlace);
    if (strcasecmp(cur.c_str(), final.c_str()) == 0) return;
    if (finalType == kKindNothing) return MoveIntoFreeName(o, cur, final, curType, log);
    if (CanMergeFolder(o, curType)) return MergeIntoFolder(o, cur, final, log);
    if (ExchangeWithRetry(cur, final)) {
        // One step: the new object takes the name, the old one the working name.
        log.steps.push_back({cur, final, true});
        log.renames.push_back({o, NameOf(cur), NameOf(final), NameOf(cur)});
        return;
    }
    ReplaceByTrash(o, cur, final, log);
}

void ConflictManager::MoveIntoFreeName(KnownObject* o, const std::string& cur, const std::string& final,
                                       ObjectKind curType, CommitLog& log) {
    if (!MoveKindWithRetry(cur, final, curType)) return FoldRenameFailure(log.status, "1", cur, final, o->optional);
    log.steps.push_back({cur, final, false});
    log.renames.push_back({o, NameOf(cur), NameOf(final), std::string()});
}

// The moved entries are steps of their own, undone one by one; the emptied
// working folder goes once the commit is through.
void ConflictManager::MergeIntoFolder(KnownObject* o, const std::string& cur, const std::string& final,
                                      CommitLog& log) {
    std::vector<std::pair<std::string, std::string>> moved;
    bool merged = MergeFolderContents(cur, final, moved);
    for (const auto& m : moved) log.steps.push_back({m.first, m.second, false});
    if (!merged) return FoldRenameFailure(log.status, "4", cur, final, o->optional);
    log.renames.push_back({o, NameOf(cur), NameOf(final), NameOf(final + ".Trash")});
    log.emptied.push_back(cur);
}

// Where the filesystem cannot swap two names: the old object to a trash
// name (journalled first), then the new one in.
void ConflictManager::ReplaceByTrash(KnownObject* o, const std::string& cur, const std::string& final, CommitLog& log) {
    std::string trash = final + ".Trash";
    while (ConflictDisk::PathType(Locate(Disk(trash))) != kKindNothing) {
        trash = MakeFormattedString("%s.%08x.%s", final.c_str(), m_hooks.random(), "Trash");
    }
    if (!GetWorkingJournal().Record({Disk(trash)}) || !MoveWithRetry(final, trash)) {
        return FoldRenameFailure(log.status, "3", final, trash, o->optional);
    }
    log.steps.push_back({final, trash, false});
    if (!MoveWithRetry(cur, final)) return FoldRenameFailure(log.status, "2", cur, final, o->optional);
    log.steps.push_back({cur, final, false});
    log.renames.push_back({o, NameOf(cur), NameOf(final), NameOf(trash)});
}

// Last step first; a step that cannot be undone is reported and the rest
// are still tried.
void ConflictManager::RollBack(const CommitLog& log, StatusList& list) {
    for (auto m = log.steps.rbegin(); m != log.steps.rend(); ++m) {
        bool back = m->exchanged ? ExchangeWithRetry(m->from, m->to) : MoveWithRetry(m->to, m->from);
        if (back) continue;
        list.push_back(InstallerStatus::Warning(MakeFormattedString(
            "%s (%s/rollback)",
            InstallerFormatLocalized("{CouldntRename%sTo%s}", Disk(m->to).c_str(), Disk(m->from).c_str()).c_str(),
            kCommitTag)));
    }
}

// The records follow the renames: the working name becomes the final one,
// the final one the trash name the old object now has.
void ConflictManager::TakeFinalNames(const CommitLog& log) {
    for (const RenameRecord& r : log.renames) {
        for (PassRecord& p : r.object->passes) {
            if (!r.trash.empty() && strcasecmp(p.name.c_str(), r.final.c_str()) == 0) {
                p.name = r.trash;
            } else if (strcasecmp(p.name.c_str(), r.temporary.c_str()) == 0) {
                p.name = r.final;
            }
        }
    }
}

// After the commit: the emptied working folders, the old objects of every
// pass, then the folders' entries synced.
void ConflictManager::ClearAway(const CommitLog& log, StatusList& list) {
    for (const std::string& folder : log.emptied) DeleteWithRetry(folder);
    int last = LargestGroupIndex();
    for (int p = 0; p <= last; ++p) RemoveObjects(p, list);
    SyncCommitted(list);
}

// The folders whose entries the run changed, so that what it reports as
// installed survives a power cut; the files were synced before their rename.
void ConflictManager::SyncCommitted(StatusList& list) {
    std::set<std::string> folders;
    for (auto& entry : m_objects) {
        bool changed = false;
        for (const PassRecord& r : entry.second->passes) changed = changed || r.created || r.removed;
        if (!changed) continue;
        std::string folder = FolderPart(entry.first);
        folders.insert(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : "\\");
    }
    for (const std::string& folder : folders) {
        if (ConflictDisk::Sync(Locate(Disk(folder)))) continue;
        list.push_back(InstallerStatus::Warning(MakeFormattedString(
            "The folder %s could not be synced to the disk. (ConflictManager::SyncCommitted)", Disk(folder).c_str())));
    }
}

bool ConflictManager::ExchangeWithRetry(const std::string& a, const std::string& b) {
    std::string x = Disk(a), y = Disk(b);
    auto attempt = [&](bool& giveUp) {
        ForgetBoth(x, y);
        int error = m_hooks.exchange(x, y);
        // Only a busy or interrupted swap is worth another try.
        giveUp = error != 0 && error != EBUSY && error != EINTR;
        return error == 0;
    };
    if (!Retry(attempt, a + " with " + b, "Error swapping %s.  Will retry.  (%d attempt(s) in %dms)",
               "Failed to swap %s.  (%d attempt(s) in %dms)")) {
        return false;
    }
    // The resource forks go with their files; the same steps taken again undo them.
    std::string fx = ConflictDisk::ForkSidecar(x), fy = ConflictDisk::ForkSidecar(y);
    bool hasX = ConflictDisk::PathType(Locate(fx)) == kKindFile, hasY = ConflictDisk::PathType(Locate(fy)) == kKindFile;
    if (!hasX && !hasY) return true;
    int error = hasX && hasY ? m_hooks.exchange(fx, fy) : hasX ? m_hooks.move(fx, fy) : m_hooks.move(fy, fx);
    if (error == 0) return true;
    // A file parted from its fork would be damaged: the swap is taken back.
    m_hooks.exchange(x, y);
    return false;
}

void ConflictManager::RemoveObjects(int pass, StatusList& list) {
    if (pass == 0) return;
    auto index = static_cast<std::size_t>(pass);
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
        KnownObject* o = it->second.get();
        if (o->passes.size() <= index) continue;
        PassRecord& r = o->passes[index];
        if (!RemovesSomething(r.state) || r.removed) continue;
        std::string w = BuildObjectPath(pass - 1, o);
        if (DeleteWithRetry(w)) {
            r.removed = true;
            continue;
        }
        const char* format = FolderToRemove(r.state) ? "{ErrorDeletingFolder%s} (ConflictManager::RemoveObjects)"
                                                     : "{ErrorDeletingFile%s} (ConflictManager::RemoveObjects)";
        list.push_back(InstallerStatus::Error(InstallerFormatLocalized(format, Disk(w).c_str())));
    }
}

void ConflictManager::UncreateObjects(int pass, StatusList& list) {
    if (pass == 0) return;
    auto index = static_cast<std::size_t>(pass);
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
        KnownObject* o = it->second.get();
        if (o->passes.size() <= index) continue;
        PassRecord& r = o->passes[index];
        if (!r.created || r.state > kFolderWillBeReplacedByFile) continue;
        std::string w = Disk(BuildObjectPath(pass, o));
        ConflictDisk::Place place = Locate(w);
        if (FolderToMake(r.state) && ConflictDisk::RemoveFolder(place) != 0) {
            list.push_back(InstallerStatus::Warning(
                InstallerFormatLocalized("{ErrorDeletingFolder%s} (ConflictManager::UncreateObjects)", w.c_str())));
        } else if (FileToMake(r.state) && ConflictDisk::RemoveFile(place) != 0) {
            list.push_back(InstallerStatus::Warning(
                InstallerFormatLocalized("{ErrorDeletingFile%s} (ConflictManager::UncreateObjects)", w.c_str())));
        } else if (FileToMake(r.state)) {
            // A resource fork written into the new file goes with it; most files have none.
            int error = ConflictDisk::RemoveFile(Locate(ConflictDisk::ForkSidecar(w)));
            if (error != 0 && error != ENOENT) {
                list.push_back(InstallerStatus::Warning(InstallerFormatLocalized(
                    "{ErrorDeletingFile%s} (ConflictManager::UncreateObjects)", ConflictDisk::ForkSidecar(w).c_str())));
            }
        }
        r.created = false;
    }
}

void ConflictManager::UncreateAllObjects(StatusList& list) {
    // Committed files are the installation now; undoing them would leave neither old nor new.
    if (m_committed) return;
    const std::string& backup = GetInstallerState().writeCacheBackupPath;
    if (!backup.empty() && ConflictDisk::PathType(Locate(Disk(backup))) == kKindFile &&
        ConflictDisk::RemoveFile(Locate(Disk(backup))) != 0) {
        list.push_back(InstallerStatus::Warning(InstallerFormatLocalized(
            "{ErrorDeletingFile%s} (ConflictManager::UncreateAllObjects)", Disk(backup).c_str())));
    }
    for (int p = LargestGroupIndex(); p >= 0; --p) UncreateObjects(p, list);
}

std::uint32_t ConflictManager::Budget() {
    if (m_budget == 0) {
        double ms = static_cast<double>(GetInstallerState().installedBytes) * 0.00006;
        m_budget = static_cast<std::uint32_t>(std::min(300000.0, std::max(5000.0, ms)));
    }
    return m_budget;
}

bool ConflictManager::Retry(const std::function<bool(bool&)>& attempt, const std::string& what, const char* retryFormat,
                            const char* failFormat) {
    std::uint32_t budget = Budget();
    std::uint32_t start = m_hooks.tick();
    std::uint32_t wait = 100;
    int attempts = 0;
    for (;;) {
        bool giveUp = false;
        if (attempt(giveUp)) return true;
        ++attempts;
        std::uint32_t elapsed = m_hooks.tick() - start;
        if (giveUp || attempts >= kMaxAttempts || elapsed > budget) break;
        GetInstallLog().AddEntry(MakeFormattedString(retryFormat, what.c_str(), attempts, static_cast<int>(elapsed)));
        m_hooks.sleep(wait);
        wait += 100;
    }
    GetInstallLog().AddEntry(
        MakeFormattedString(failFormat, what.c_str(), attempts, static_cast<int>(m_hooks.tick() - start)));
    return false;
}

// A file's resource fork lives beside it: it is deleted and moved with the file.
bool ConflictManager::DeleteWithRetry(const std::string& path) {
    // A missing path fails in DeleteEntry, which also knows streamed files.
    if (path.empty()) return false;
    bool file = ConflictDisk::PathType(Locate(Disk(path))) == kKindFile;
    if (!DeleteEntry(path)) return false;
    std::string fork = ConflictDisk::ForkSidecar(Disk(path));
    return !file || ConflictDisk::PathType(Locate(fork)) != kKindFile || DeleteEntry(fork);
}

bool ConflictManager::MoveWithRetry(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    return MoveKindWithRetry(from, to, ConflictDisk::PathType(Locate(Disk(from))));
}

bool ConflictManager::MoveKindWithRetry(const std::string& from, const std::string& to, ObjectKind kind) {
    if (kind == kKindNothing || !MoveFoundEntry(from, to)) return false;
    std::string fork = ConflictDisk::ForkSidecar(Disk(from));
    if (kind != kKindFile || ConflictDisk::PathType(Locate(fork)) != kKindFile) return true;
    if (MoveFoundEntry(fork, ConflictDisk::ForkSidecar(Disk(to)))) return true;
    // A file parted from its fork would be damaged: the move is taken back.
    MoveEntry(to, from);
    return false;
}

bool ConflictManager::DeleteEntry(const std::string& path) {
    std::string disk = Disk(path);
    ConflictDisk::Place place = Locate(disk);
    ObjectKind type = ConflictDisk::PathType(place);
    // A file the streaming storage serves exists even while none of it is local.
    if (type == kKindNothing && m_hooks.isStreamed && m_hooks.isStreamed(disk)) type = kKindFile;
    if (type == kKindNothing) return false;
    auto attempt = [&](bool& giveUp) {
        ConflictDisk::Forget(place);
        if (type == kKindFolder) {
            int error = ConflictDisk::RemoveFolder(place);
            if (error == 0) return true;
            // Content the records do not know (saved games) stays; waiting will not remove it.
            if (error == ENOTEMPTY || error == EEXIST || error == ENOENT || error == ENOTDIR) {
                giveUp = true;
                return false;
            }
            if (!IsPermissionError(error) || !m_hooks.elevatedRemoveEmptyFolder ||
                !ConflictDisk::IsEmptyFolder(place)) {
                return false;
            }
            int answer = m_hooks.elevatedRemoveEmptyFolder(disk);
            if (answer == kElevationRefused) {
                ElevationRefused();
                giveUp = true;
            }
            return answer == kElevationDone;
        }
        int error = m_hooks.unlinkFile(disk);
        if (error == 0 || (m_hooks.isStreamed && m_hooks.isStreamed(disk))) return true;
        if (error == ENOENT) {
            giveUp = true;
            return false;
        }
        if (!IsPermissionError(error) || !m_hooks.elevatedFixPermissions) return false;
        int answer = m_hooks.elevatedFixPermissions(disk);
        if (answer == kElevationRefused) {
            ElevationRefused();
            giveUp = true;
            return false;
        }
        return answer == kElevationDone && m_hooks.unlinkFile(disk) == 0;
    };
    return Retry(attempt, path, "Error deleting %s.  Will retry.  (%d attempt(s) in %dms)",
                 "Failed to delete %s.  (%d attempt(s) in %dms)");
}

bool ConflictManager::MoveEntry(const std::string& from, const std::string& to) {
    return ConflictDisk::PathType(Locate(Disk(from))) != kKindNothing && MoveFoundEntry(from, to);
}

bool ConflictManager::MoveFoundEntry(const std::string& from, const std::string& to) {
    std::string a = Disk(from), b = Disk(to);
    auto attempt = [&](bool& giveUp) {
        ForgetBoth(a, b);
        int error = m_hooks.move(a, b);
        if (error == 0) return true;
        // A name taken at the destination stays taken; never replace it.
        if (error == EEXIST || error == ENOTEMPTY || error == ENOENT) {
            giveUp = true;
            return false;
        }
        if (!IsPermissionError(error) || !m_hooks.elevatedMove) return false;
        int answer = m_hooks.elevatedMove(a, b);
        if (answer == kElevationRefused) {
            ElevationRefused();
            giveUp = true;
        }
        return answer == kElevationDone;
    };
    std::string what = from + " to " + to;
    return Retry(attempt, what, "Error moving %s.  Will retry.  (%d attempt(s) in %dms)",
                 "Failed to move %s.  (%d attempt(s) in %dms)");
}

}  // namespace Installer
}  // namespace Agent
