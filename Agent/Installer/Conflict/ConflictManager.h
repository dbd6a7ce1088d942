// The ledger of every file and folder a run adds, replaces or deletes, per
// pass. Operations record in the conflict check; the manager then makes the
// new objects under temporary names next to the old ones, the executing
// phase writes into them, and the commit (CommitAllObjects, in
// ConflictCommit.cpp) renames them into place, swapped with the old ones in
// one step where it can, or undoes every rename it made.
//
// Disk access is resolved beneath the run's folders and never follows a
// symbolic link out of them: a link is a file object, and removing it
// unlinks the link. Renames never replace what stands at the destination.
// The working names are journalled before they are made (WorkingJournal).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Agent/Installer/Conflict/ConflictDisk.h"
#include "Agent/Installer/Conflict/ConflictTypes.h"
#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

struct PassRecord {
    std::int32_t state = kNothingIsHere;
    const UninstallInfo* uninstall = UninstallInfo::Default();
    bool created = false;
    bool removed = false;
    std::string name;
};

struct KnownObject {
    KnownObject* parent = nullptr;
    bool readOnly = false;
    bool optional = true;
    bool grantEveryone = true;
    bool reusedFolder = false;
    std::vector<PassRecord> passes;
    std::string key;  // its path in the map
};

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct ChangeSets {
    std::map<std::string, const UninstallInfo*, CaseInsensitiveLess> addedFiles, replacedFiles;
    std::set<std::string, CaseInsensitiveLess> removedFiles;
    std::map<std::string, const UninstallInfo*, CaseInsensitiveLess> addedFolders, replacedFolders;
    std::set<std::string, CaseInsensitiveLess> removedFolders;
};

// Answers of the elevated helper: 1 refused by the user, 2 done, else failed.
enum ElevationAnswer : int { kElevationFailed = 0, kElevationRefused = 1, kElevationDone = 2 };

// What the manager asks of the world, replaceable so tests neither wait
// nor need a failing disk.
struct ConflictManagerHooks {
    std::function<std::uint32_t()> tick;
    std::function<void(std::uint32_t)> sleep;
    std::function<std::uint32_t()> random;
    // 0 or the errno of a rename that must not replace.
    std::function<int(const std::string&, const std::string&)> move;
    // 0 or the errno of swapping two names in one step (EINVAL: not here).
    std::function<int(const std::string&, const std::string&)> exchange;
    // 0 or the errno of removing a file (a link itself, never its target).
    std::function<int(const std::string&)> unlinkFile;
    // The elevated Agent, asked only after a permission error: removes an
    // empty folder, fixes a file's permissions, creates a folder, moves a path.
    std::function<int(const std::string&)> elevatedRemoveEmptyFolder;
    std::function<int(const std::string&)> elevatedFixPermissions;
    std::function<int(const std::string&)> elevatedCreateFolder;
    std::function<int(const std::string&, const std::string&)> elevatedMove;
    // The streaming storage serves this path: it counts as deleted even
    // when no local file could be removed.
    std::function<bool(const std::string&)> isStreamed;

    static ConflictManagerHooks Defaults();
};

class ConflictManager {
public:
    using ObjectMap = std::map<std::string, std::unique_ptr<KnownObject>, CaseInsensitiveLess>;
    static constexpr int kSearchDepth = 15;
    static constexpr std::size_t kMaxWorkingPath = 1024;
    static constexpr int kMaxAttempts = 50;

    ConflictManager();

    InstallerStatus AddFolder(int pass, const std::string& path, const UninstallInfo* uninstall,
                              const ConflictResolution& conflict, bool optional, bool grantEveryone);
    InstallerStatus AddFolderOrWarn(int pass, const std::string& path, const UninstallInfo* uninstall,
                                    const ConflictResolution& conflict, bool optional, bool grantEveryone);
    InstallerStatus AddFile(int pass, const std::string& path, const UninstallInfo* uninstall,
                            const ConflictResolution& conflict, bool optional);
    InstallerStatus AddFileOrWarn(int pass, const std::string& path, const UninstallInfo* uninstall,
                                  const ConflictResolution& conflict, bool optional);
    InstallerStatus DeleteFile(int pass, const std::string& path);
    InstallerStatus DeleteFolder(int pass, const std::string& path);
    // A deletion below the source folder (allowed only there and in the run's roots).
    void SetExtraRoot(const std::string& root) { m_extraRoot = root; }

    // Where the object lies in the pass; the path confined, or "" when refused.
    // The writer thread asks this while the install thread runs operations,
    // so the look-up holds the manager's look-up lock.
    std::string GetWorkingPath(int pass, const std::string& path);
    // 0 when the path is unknown in the pass or keeps its state there; 1 when
    // it is to be removed; 2 when something is to be created or replaced.
    int GetChangeClass(int pass, const std::string& path);
    InstallerStatus GetConfinedWorkingPath(int pass, const std::string& path, std::string& working);
    std::string GetPreviousPassPath(int pass, const std::string& path);
    ObjectKind GetObjectKind(int pass, const std::string& path);
    ObjectKind GetPriorObjectKind(int pass, const std::string& path);
    InstallerStatus CheckFolderEmpty(int pass, const std::string& path, bool& empty);
    bool IsChangedInLaterPass(int pass, const std::string& path);
    bool IsAddedInPass(int pass, const std::string& path);
    // A new file of the pass whose data never came: its working file goes
    // and the object keeps what it was before the pass (the old file stays).
    void KeepPrior(int pass, const std::string& path);
    void Clear();

    bool CreateAllObjects(StatusList& list);
    bool CreateObjects(int pass, StatusList& list);
    // Renames every new object into its final place, then removes the old
    // ones. True when the renames went through (removal failures may still
    // be in the list); false, with every rename undone, when one failed.
    bool CommitAllObjects(StatusList& list);
    void RemoveObjects(int pass, StatusList& list);
    void UncreateObjects(int pass, StatusList& list);
    void UncreateAllObjects(StatusList& list);
    bool DeleteWithRetry(const std::string& path);
    bool MoveWithRetry(const std::string& from, const std::string& to);
    bool ExchangeWithRetry(const std::string& a, const std::string& b);
    // Where a disk path (slash form) lies: beneath the longest of the run's
    // folders, under any name the manager gave that folder, holding it;
    // an ancestor of them all as a trusted path.
    ConflictDisk::Place Locate(const std::string& disk);
    // Removes what the journal of the install folder records from earlier
    // runs (or this one), then the journal; names of installed objects stay.
    void SweepWorkingNames();
    bool ObjectsCreated() const { return m_objectsCreated; }
    bool Committed() const { return m_committed; }

    void CheckBalance(bool includeReused, ChangeSets& sets);
    void LogChanges();
    std::string DumpKnownObjects();

    InstallerStatus ResolveConflictsAgainstFolderContents(int pass, const std::string& path,
                                                          const ConflictResolution& conflict, bool warn);
    InstallerStatus FindObjectsRecursive(int pass, const std::string& path, int depth);

    void SetHooks(const ConflictManagerHooks& hooks) { m_hooks = hooks; }
    const ObjectMap& Objects() const { return m_objects; }
    int LargestGroupIndex() const;

private:
    struct RenameRecord;
    struct CommitStep;
    struct CommitLog;

    KnownObject* GetKnownObject(int pass, const std::string& path);
    void ExtendPasses(KnownObject* object, int pass);
    bool InsideMissingFolder(const KnownObject* parent, const std::string& parentKey) const;
    std::string BuildObjectPath(int pass, const KnownObject* object) const;
    bool IsFreeWorkingName(const KnownObject* object, const std::string& candidate, std::size_t pass);
    void MakeTemporaryName(int pass, KnownObject* object, const char* suffix);
    void PartWorkingNames();
    InstallerStatus CreateFoldersForPath(int pass, const std::string& path, const UninstallInfo* uninstall,
                                         KnownObject*& out);
    InstallerStatus Confine(const std::string& path, std::string& resolved) const;
    bool MakeEmptyFile(int pass, KnownObject* object, std::string& working);
    void ForgetBoth(const std::string& a, const std::string& b);
    bool MergeFolderContents(const std::string& src, const std::string& dst,
                             std::vector<std::pair<std::string, std::string>>& moves);
    bool DeleteEntry(const std::string& path);
    bool MoveEntry(const std::string& from, const std::string& to);
    // The same for an entry the caller found there just before.
    bool MoveFoundEntry(const std::string& from, const std::string& to);
    bool MoveKindWithRetry(const std::string& from, const std::string& to, ObjectKind kind);
    bool RecordWorkingNames();
    // The commit's steps, in the order it takes them; a failed rename folds
    // its error into the log's status.
    bool CloseReadArchives(StatusList& list);
    bool SyncNewFiles(StatusList& list, CommitLog& log);
    void CommitObject(KnownObject* object, CommitLog& log);
    void MoveIntoFreeName(KnownObject* object, const std::string& cur, const std::string& final, ObjectKind curType,
                          CommitLog& log);
    void MergeIntoFolder(KnownObject* object, const std::string& cur, const std::string& final, CommitLog& log);
    void ReplaceByTrash(KnownObject* object, const std::string& cur, const std::string& final, CommitLog& log);
    void RollBack(const CommitLog& log, StatusList& list);
    void TakeFinalNames(const CommitLog& log);
    void ClearAway(const CommitLog& log, StatusList& list);
    // A folder that does not sync adds a warning: the commit is done by then.
    void SyncCommitted(StatusList& list);
    std::uint32_t Budget();
    bool Retry(const std::function<bool(bool&)>& attempt, const std::string& what, const char* retryFormat,
               const char* failFormat);

    ObjectMap m_objects;
    std::recursive_mutex m_lookupMutex;
    bool m_objectsCreated = false;
    bool m_committed = false;
    std::uint32_t m_budget = 0;
    std::string m_extraRoot;
    ConflictManagerHooks m_hooks;
};

ConflictManager& GetConflictManager();

}  // namespace Installer
}  // namespace Agent
