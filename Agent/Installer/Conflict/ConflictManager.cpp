/*
 * Plans what the passes of an install will create, replace or remove. Paths are confined to the
 * run's roots and become backslash keys into m_objects, where an object's entry 0 records what the
 * disk showed at the first lookup and entry n its state and working name in pass n. Add and Delete
 * calls change the state in their own pass, and later passes start from that outcome. Conflict
 * handling first loads a folder's disk contents into the map, then scans the map by key prefix.
 * Writers ask for a working path, so new data can sit under a temporary name until the commit.
 */
#include "Agent/Installer/Conflict/ConflictManager.h"

#include <strings.h>

#include "Agent/Installer/Conflict/ConflictDisk.h"
#include "Agent/Installer/Conflict/PathConfinement.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

namespace Agent {
namespace Installer {

namespace {

std::string Shown(const std::string& path) { return InstallerToSlashes(path); }

// The folder part of a key without its separator; "" for a child of the top.
std::string ParentKey(const std::string& key) {
    // A cut at 0 is a first-level key: "\Apps\Foo" gives "\Apps", "\Apps" gives "", and "" gives
    // "" again. Loops that climb with this must therefore stop at the empty key themselves.
    std::size_t cut = key.rfind('\\');
    return cut == std::string::npos || cut == 0 ? std::string() : key.substr(0, cut);
}

std::string LastComponent(const std::string& key) {
    std::size_t cut = key.rfind('\\');
    return cut == std::string::npos ? key : key.substr(cut + 1);
}

// Pass 0 is the record of the disk as it was found, so planning calls refuse it; `where` names the
// refusing method in the message.
InstallerStatus OutsidePass(const char* where) {
    return InstallerStatus::Error(
        MakeFormattedString("File operations must be wrapped inside a <pass> block. (ConflictManager::%s)", where));
}

// States after which a folder stands at the name. Nothing-here and the two removals are in neither
// this set nor the one in LeavesFile, which is how ExtendPasses tells that there is nothing to
// carry forward.
bool LeavesFolder(int s) { return s == kFileWillBeReplacedByFolder || s == kFolderWillBeCreated || s == kFolderIsHere; }

bool LeavesFile(int s) {
    return s == kFileWillBeCreated || s == kFileWillBeReplacedByFile || s == kFileIsHere ||
           s == kFolderWillBeReplacedByFile;
}

// A required item needs every folder above it, so the mark is cleared on the object and on all its
// ancestors.
void ClearOptional(KnownObject* o) {
    for (; o != nullptr; o = o->parent) o->optional = false;
}

// ERROR or CANCEL of an optional recording becomes a WARNING.
InstallerStatus OrWarn(InstallerStatus s, bool optional) {
    // Warnings and successes pass unchanged, and the message is kept. What the call had already
    // recorded in the plan before it failed stays recorded.
    if (optional && s.Code() >= kError) return InstallerStatus(kWarning, s.Message());
    return s;
}

}  // namespace

// Two spellings that differ by case are one key, so "\Apps\Foo" and "\apps\foo" share an object,
// which keeps the spelling it was first looked up by. The prefix scans depend on this order: it
// keeps all keys below one folder next to each other.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

ConflictManager::ConflictManager() : m_hooks(ConflictManagerHooks::Defaults()) {}

ConflictManager& GetConflictManager() {
    static ConflictManager manager;
    return manager;
}

// Destroys the objects, so a KnownObject pointer obtained earlier dangles after this call. The
// hooks stay as they are.
void ConflictManager::Clear() {
    m_objects.clear();
    m_objectsCreated = false;
    m_committed = false;
    m_extraRoot.clear();
    InstallerForgetAllowedRoots();
}

// Splits a slash path into the deepest root that contains it and the part below. A root may stand
// under a temporary name in some pass, so its name in each pass is tried as well: with the root
// planned as "/Apps/Foo.temp", the path "/Apps/Foo.temp/x" splits into that folder and "x".
ConflictDisk::Place ConflictManager::Locate(const std::string& disk) {
    // Recursive, because callers such as GetConfinedWorkingPath already hold this mutex when a
    // first lookup brings them here.
    std::lock_guard<std::recursive_mutex> hold(m_lookupMutex);
    std::vector<std::string> roots = InstallerAllowedRoots();
    std::string extra;
    if (!m_extraRoot.empty() && InstallerResolvePath(m_extraRoot, extra) && extra != "\\") roots.push_back(extra);
    std::size_t best = 0;
    auto consider = [&](const std::string& anchor) {
        std::string a = Shown(anchor);
        // The longest match wins, whatever the order of the roots, and case is ignored as it is
        // for keys.
        if (a.size() <= best || disk.size() < a.size() || strncasecmp(disk.c_str(), a.c_str(), a.size()) != 0) return;
        // The match must end at a component: "/Apps/Foo" takes "/Apps/Foo" and "/Apps/Foo/x" but
        // not "/Apps/Foobar".
        if (disk.size() == a.size() || disk[a.size()] == '/') best = a.size();
    };
    for (const std::string& root : roots) {
        consider(root);
        auto found = m_objects.find(root);
        if (found == m_objects.end()) continue;
        for (std::size_t p = 0; p < found->second->passes.size(); ++p) {
            consider(BuildObjectPath(static_cast<int>(p), found->second.get()));
        }
    }
    // Not below any of them: an ancestor the program itself named.
    if (best == 0) return ConflictDisk::Trusted(disk);
    // The anchor is cut from the path as asked, so it keeps the caller's spelling rather than the
    // root's. For the root itself the part below is empty.
    return ConflictDisk::Place{disk.substr(0, best), disk.size() > best ? disk.substr(best + 1) : std::string()};
}

InstallerStatus ConflictManager::Confine(const std::string& path, std::string& resolved) const {
    return InstallerConfinePath(path, resolved, m_extraRoot);
}

// Returns the object for a key, creating it and its missing ancestors on first use, and makes sure
// it has an entry for `pass`. The disk is asked once per object; later calls answer from the
// record even if the disk has changed since. The pointer stays valid while the map grows, but a
// reference to one of its entries does not survive a later extension to a higher pass.
KnownObject* ConflictManager::GetKnownObject(int pass, const std::string& path) {
    auto found = m_objects.find(path);
    KnownObject* object = nullptr;
    if (found != m_objects.end()) {
        object = found->second.get();
    } else {
        auto made = std::make_unique<KnownObject>();
        object = made.get();
        object->key = path;
        PassRecord first;
        if (!path.empty()) {
            first.name = LastComponent(path);
            // The recursion ends at the empty key, the top, which has no parent and an empty name.
            // Ancestors are extended to pass 0 here; BuildObjectPath copes with their shorter
            // lists.
            object->parent = GetKnownObject(0, ParentKey(path));
        }
        // Stays at nothing when the parent folder is known to be missing, which saves the disk
        // lookup.
        ObjectKind type = kKindNothing;
        if (!InsideMissingFolder(object->parent, ParentKey(path))) {
            ConflictDisk::Place place = Locate(Shown(path));
            // Both questions below concern the same folder, so it is kept open between them
            // instead of being walked to twice.
            ConflictDisk::HeldFolders held;
            type = ConflictDisk::PathType(place);
            if (type != kKindNothing) object->readOnly = ConflictDisk::IsReadOnly(place);
        }
        first.state = type == kKindFolder ? kFolderIsHere : type == kKindFile ? kFileIsHere : kNothingIsHere;
        object->passes.push_back(first);
        m_objects.emplace(path, std::move(made));
    }
    ExtendPasses(object, pass);
    return object;
}

// Nothing stands below a folder that was missing when the run looked, so
// long as the run has made nothing since: a new folder's files are planned
// without asking the disk for each one. Only a folder looked up under the
// very spelling asked counts, as names on disk differ by case where keys
// do not.
bool ConflictManager::InsideMissingFolder(const KnownObject* parent, const std::string& parentKey) const {
    return parent != nullptr && !m_objectsCreated && !m_committed && parent->passes[0].state == kNothingIsHere &&
           parent->key == parentKey;
}

// Fills the entries up to `pass` from the last one. What a pass leaves behind is simply here for
// the next: a file created in pass 1 as "a.temp" becomes kFileIsHere under "a.temp" in pass 2,
// with the same uninstall data. After a removal or where nothing stood, just the name is carried
// on. The created flag is not copied, as it belongs to the pass that made the file.
void ConflictManager::ExtendPasses(KnownObject* object, int pass) {
    while (static_cast<int>(object->passes.size()) <= pass) {
        const PassRecord& last = object->passes.back();
        PassRecord next;
        next.name = last.name;
        if (LeavesFolder(last.state) || LeavesFile(last.state)) {
            next.state = LeavesFolder(last.state) ? kFolderIsHere : kFileIsHere;
            next.uninstall = last.uninstall;
        }
        object->passes.push_back(next);
    }
}

// Joins the names that the object and its ancestors have in `pass`, from the leaf upward. With
// "\Apps\Foo" planned as "Foo.temp" in pass 1, its child "x" gives "\Apps\Foo.temp\x" for pass 1
// and "\Apps\Foo\x" for pass 0.
std::string ConflictManager::BuildObjectPath(int pass, const KnownObject* object) const {
    std::string path;
    for (const KnownObject* o = object; o != nullptr; o = o->parent) {
        // An object that was not extended as far as `pass` has not changed since its last entry,
        // so that entry's name still holds.
        const PassRecord& r =
            static_cast<int>(o->passes.size()) > pass ? o->passes[static_cast<std::size_t>(pass)] : o->passes.back();
        path = o->parent == nullptr ? r.name + path : "\\" + r.name + path;
    }
    return path;
}

// Free for a working name: nothing stands there, no object of the run is
// named so and no other pass of the object (but `pass`) uses it.
bool ConflictManager::IsFreeWorkingName(const KnownObject* object, const std::string& candidate, std::size_t pass) {
    // The test is made in the folder's original place, by key, and not under the working name the
    // folder may have in this pass.
    std::string key = ParentKey(object->key) + "\\" + candidate;
    if (m_objects.count(key) != 0) return false;
    if (!InsideMissingFolder(object->parent, ParentKey(object->key)) &&
        ConflictDisk::PathType(Locate(Shown(key))) != kKindNothing)
        return false;
    for (std::size_t i = 0; i < object->passes.size(); ++i) {
        const PassRecord& r = object->passes[i];
        // An entry with nothing in it holds no file under its name, so that name may be taken
        // again.
        if (i != pass && r.state != kNothingIsHere && strcasecmp(r.name.c_str(), candidate.c_str()) == 0) return false;
    }
    return true;
}

// Gives the newest entry a name that clashes with nothing. It is built from the name in entry 0,
// so suffixes do not pile up over the passes: if pass 1 wrote "a.temp" and pass 2 replaces the
// file again, "a.temp" is taken and pass 2 gets a name such as "a.1f2e3d4c.temp".
void ConflictManager::MakeTemporaryName(int, KnownObject* object, const char* suffix) {
    const std::string& own = object->passes[0].name;
    const std::size_t last = object->passes.size() - 1;
    std::string candidate = own + suffix;
    while (!IsFreeWorkingName(object, candidate, last)) {
        candidate = MakeFormattedString("%s.%08x.temp", own.c_str(), m_hooks.random());
    }
    object->passes[last].name = candidate;
}

// Plans every folder from the top down to `path`, and hands back the object of `path` itself in
// `out`. A folder that is already here or already planned is left as it is. `uninstall` must not
// be null, since its type is read for each level.
InstallerStatus ConflictManager::CreateFoldersForPath(int pass, const std::string& path, const UninstallInfo* uninstall,
                                                      KnownObject*& out) {
    std::vector<std::string> chain;
    for (std::string e = path;; e = ParentKey(e)) {
        chain.push_back(e);
        if (e.empty()) break;
    }
    // The chain was gathered leaf first, so it is walked backwards to settle each parent before
    // its children.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::string& e = *it;
        KnownObject* o = GetKnownObject(pass, e);
        PassRecord& r = o->passes[static_cast<std::size_t>(pass)];
        if (e == path) out = o;
        bool recursive = uninstall->type == kUninstallRecursive || uninstall->type == kUninstallForceRecursive;
        // An ancestor that comes into being for the sake of `path` takes its uninstall data too,
        // except for the two recursive kinds. Those stay on `path` alone, because on an ancestor
        // they would also cover whatever else lies in it.
        if ((r.state == kNothingIsHere || r.state == kFileWillBeRemoved || r.state == kFolderWillBeRemoved) &&
            (e == path || !recursive)) {
            r.uninstall = uninstall;
        }
        switch (r.state) {
            case kNothingIsHere:
                r.state = kFolderWillBeCreated;
                MakeTemporaryName(pass, o, ".temp");
                break;
            case kFileWillBeRemoved:
                r.state = kFileWillBeReplacedByFolder;
                MakeTemporaryName(pass, o, ".temp");
                break;
            // The folder is still on disk, so cancelling its removal is enough and it keeps its
            // name. Contents marked for removal along with it stay marked.
            case kFolderWillBeRemoved: r.state = kFolderIsHere; break;
            case kFileWillBeCreated:
            case kFileWillBeReplacedByFile:
            case kFolderWillBeReplacedByFile:
                return InstallerStatus::Error(InstallerFormatLocalized(
                    "{CouldntCreateFolder%s} {ContactTechSupport} (ConflictManager::CreateFoldersForPath/overlapping)",
                    Shown(e).c_str()));
            case kFileIsHere:
                return InstallerStatus::Error(
                    InstallerFormatLocalized("{CouldntCreateFolder%s}", Shown(e).c_str()) +
                    InstallerFormatLocalized("{File%sAlreadyExists} (ConflictManager::CreateFoldersForPath)",
                                             LastComponent(e).c_str()));
            default: break;
        }
    }
    return InstallerStatus();
}

// Plans a folder and, if one would already stand there in this pass, applies `conflict` to its
// contents. When the resolution replaces contents, the folder must be added before its files: a
// file already planned below it in the same pass makes the call fail as created and deleted at
// once.
InstallerStatus ConflictManager::AddFolder(int pass, const std::string& path, const UninstallInfo* uninstall,
                                           const ConflictResolution& conflict, bool optional, bool grantEveryone) {
    if (pass == 0) return OutsidePass("AddFolder");
    std::string p;
    InstallerStatus s = Confine(path, p);
    if (!s.IsOk()) return s;
    // Has to be read before the folders are planned, because afterwards the entry tells of a
    // folder in either case.
    ObjectKind after = GetObjectKind(pass, p);
    KnownObject* o = nullptr;
    s.Fold(CreateFoldersForPath(pass, p, uninstall, o));
    if (!s.IsOk()) return s;
    if (!optional) ClearOptional(o);
    for (KnownObject* a = o; a != nullptr; a = a->parent) a->grantEveryone = grantEveryone;
    // The limit applies to the working path, which can be longer than the final one through its
    // temporary names.
    if (BuildObjectPath(pass, o).size() >= kMaxWorkingPath)
        return InstallerStatus::Error(InstallerFormatLocalized("{PathTooLong}"));
    if (after == kKindFolder) {
        // The folder was not created here, so CreateFoldersForPath left its uninstall data alone;
        // the data of this call takes over.
        o->passes[static_cast<std::size_t>(pass)].uninstall = uninstall;
        o->reusedFolder = true;
        s.Fold(ResolveConflictsAgainstFolderContents(pass, p, conflict, true));
    }
    return s;
}

InstallerStatus ConflictManager::AddFolderOrWarn(int pass, const std::string& path, const UninstallInfo* uninstall,
                                                 const ConflictResolution& conflict, bool optional,
                                                 bool grantEveryone) {
    return OrWarn(AddFolder(pass, path, uninstall, conflict, optional, grantEveryone), optional);
}

// Plans a file, after its folders, under a fresh temporary name so that whatever stands at the
// final name is untouched while the new data is written. Adding the same file twice in one pass is
// accepted, and the first call's name and uninstall data stay.
InstallerStatus ConflictManager::AddFile(int pass, const std::string& path, const UninstallInfo* uninstall,
                                         const ConflictResolution& conflict, bool optional) {
    if (pass == 0) return OutsidePass("AddFile");
    std::string p;
    InstallerStatus s = Confine(path, p);
    if (!s.IsOk()) return s;
    KnownObject* folder = nullptr;
    s.Fold(CreateFoldersForPath(pass, ParentKey(p), uninstall, folder));
    if (!s.IsOk()) return s;
    KnownObject* o = GetKnownObject(pass, p);
    if (!optional) ClearOptional(o);
    PassRecord& r = o->passes[static_cast<std::size_t>(pass)];
    // These are the states that turn into a new write below. A file already planned in this pass
    // keeps its name, since data may have been written under it.
    if (r.state == kNothingIsHere || r.state == kFileWillBeRemoved || r.state == kFileIsHere ||
        r.state == kFolderWillBeRemoved) {
        MakeTemporaryName(pass, o, ".temp");
    }
    if (BuildObjectPath(pass, o).size() >= kMaxWorkingPath)
        return InstallerStatus::Error(InstallerFormatLocalized("{PathTooLong}"));
    switch (r.state) {
        case kNothingIsHere:
            r.state = kFileWillBeCreated;
            r.uninstall = uninstall;
            break;
        // Deleting and then adding in one pass is a plain replacement, so the conflict resolution
        // is not consulted, unlike for a file nobody had marked.
        case kFileWillBeRemoved:
            r.state = kFileWillBeReplacedByFile;
            r.uninstall = uninstall;
            break;
        case kFileIsHere:
            r.state = kFileWillBeReplacedByFile;
            r.uninstall = uninstall;
            // The state is already changed at this point, so an error from the resolution does not
            // take the file out of the plan.
            s.Fold(conflict.ReplaceFile(p, o->readOnly));
            break;
        case kFolderWillBeRemoved:
            r.state = kFolderWillBeReplacedByFile;
            r.uninstall = uninstall;
            break;
        case kFileWillBeReplacedByFolder:
        case kFolderWillBeCreated:
        case kFolderIsHere:
            return InstallerStatus::Error(InstallerFormatLocalized("{CouldntCreateFile%s} ", Shown(p).c_str()) +
                                          InstallerFormatLocalized("{Folder%sAlreadyExists} (ConflictManager::AddFile)",
                                                                   LastComponent(p).c_str()));
        default: break;
    }
    return s;
}

InstallerStatus ConflictManager::AddFileOrWarn(int pass, const std::string& path, const UninstallInfo* uninstall,
                                               const ConflictResolution& conflict, bool optional) {
    return OrWarn(AddFile(pass, path, uninstall, conflict, optional), optional);
}

// Marks a file for removal; nothing is removed from disk here. Repeating the call in one pass is
// harmless, a missing file gives a warning, and a folder or a file written in this same pass gives
// an error.
InstallerStatus ConflictManager::DeleteFile(int pass, const std::string& path) {
    if (pass == 0) return OutsidePass("DeleteFile");
    std::string p;
    InstallerStatus s = Confine(path, p);
    if (!s.IsOk()) return s;
    KnownObject* o = GetKnownObject(pass, p);
    std::string shown = Shown(p);
    if (o->readOnly) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{File%sIsReadOnly} (ConflictManager::DeleteFile)", shown.c_str()));
    }
    PassRecord& r = o->passes[static_cast<std::size_t>(pass)];
    switch (r.state) {
        case kFileIsHere: r.state = kFileWillBeRemoved; return InstallerStatus();
        case kFileWillBeRemoved: return InstallerStatus();
        case kNothingIsHere:
        case kFolderWillBeRemoved:
            return InstallerStatus::Warning(InstallerFormatLocalized(
                "{RequiredFile%sMissing} (ConflictManager::DeleteFile/missing)", shown.c_str()));
        case kFileWillBeReplacedByFolder:
        case kFolderWillBeCreated:
        case kFolderIsHere:
            return InstallerStatus::Error(InstallerFormatLocalized(
                "{RequiredFile%sMissing} (ConflictManager::DeleteFile/folder)", shown.c_str()));
        default:
            return InstallerStatus::Error(InstallerFormatLocalized(
                "File \"%s\" is being created and deleted in the same pass. {ContactTechSupport} "
                "(ConflictManager::DeleteFile)",
                shown.c_str()));
    }
}

// Marks a folder and everything in it for removal in this pass. The contents are loaded from disk
// first, so files the run had not yet met are included.
InstallerStatus ConflictManager::DeleteFolder(int pass, const std::string& path) {
    if (pass == 0) return OutsidePass("DeleteFolder");
    std::string p;
    InstallerStatus s = Confine(path, p);
    if (!s.IsOk()) return s;
    KnownObject* o = GetKnownObject(pass, p);
    std::string shown = Shown(p);
    if (o->readOnly) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("{File%sIsReadOnly} (ConflictManager::DeleteFolder)", shown.c_str()), 103);
    }
    PassRecord& r = o->passes[static_cast<std::size_t>(pass)];
    switch (r.state) {
        case kNothingIsHere:
        case kFileWillBeRemoved:
            return InstallerStatus::Warning(InstallerFormatLocalized(
                "{RequiredFolder%sMissing} {ContactTechSupport} (ConflictManager::DeleteFolder/missing)",
                shown.c_str()));
        case kFileWillBeReplacedByFolder:
        case kFolderWillBeCreated:
            return InstallerStatus::Error(InstallerFormatLocalized(
                "Folder \"%s\" is being created and deleted in the same pass. {ContactTechSupport} "
                "(ConflictManager::DeleteFolder)",
                shown.c_str()));
        case kFolderIsHere: r.state = kFolderWillBeRemoved; break;
        // Goes on to the contents even so, which catches entries below that were planned after the
        // first call.
        case kFolderWillBeRemoved: break;
        default:
            return InstallerStatus::Error(
                InstallerFormatLocalized("{ErrorDeletingFolder%s}", shown.c_str()) +
                InstallerFormatLocalized(" {File%sAlreadyExists} (ConflictManager::DeleteFolder/file)",
                                         LastComponent(p).c_str()));
    }
    return ResolveConflictsAgainstFolderContents(pass, p, ConflictResolution::SharedReplace(), false);
}

// Brings everything that stood below a folder on disk into the map, so that a prefix scan sees it.
// A folder that was not on disk at its first lookup has nothing to load and succeeds at once.
// `depth` drops by one per level, and reaching 0 is an error rather than a partial result.
InstallerStatus ConflictManager::FindObjectsRecursive(int pass, const std::string& path, int depth) {
    std::string shown = Shown(path);
    if (depth <= 0) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "{ErrorDeletingFolder%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/too deep)",
            shown.c_str()));
    }
    InstallerStatus s;
    if (GetKnownObject(0, path)->passes[0].state != kFolderIsHere) return s;
    std::vector<std::string> files, folders;
    if (!ConflictDisk::List(Locate(shown), files, folders)) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "{ErrorDeletingFolder%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/no folder)",
            shown.c_str()));
    }
    for (const std::string& n : files) {
        std::string child = path + "\\" + n;
        // The listing and the object's first record must agree. They differ when, for example, the
        // entry was recorded as missing earlier and has appeared since.
        if (GetKnownObject(pass, child)->passes[0].state != kFileIsHere) {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "{ErrorDeletingFile%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/phantom file)",
                Shown(child).c_str()));
        }
    }
    for (const std::string& n : folders) {
        std::string child = path + "\\" + n;
        if (GetKnownObject(pass, child)->passes[0].state != kFolderIsHere) {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "{ErrorDeletingFolder%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/phantom folder)",
                Shown(child).c_str()));
        }
        s.Fold(FindObjectsRecursive(pass, child, depth - 1));
        if (!s.IsOk()) return s;
    }
    return s;
}

// Applies the chosen strategy to what a folder already contains. Three strategies finish early
// without touching the contents; the others mark each file and folder below for removal in this
// pass. With `warn` set, the caller also gets a warning that the folder exists.
InstallerStatus ConflictManager::ResolveConflictsAgainstFolderContents(int pass, const std::string& path,
                                                                       const ConflictResolution& conflict, bool warn) {
    std::string shown = Shown(path);
    // Asks for the state before this pass, since AddFolder has already planned the folder by the
    // time it gets here.
    auto exists = [&] { return GetPriorObjectKind(pass, path) == kKindFolder; };
    auto existsMessage = [&] {
        return conflict.message.empty() ? InstallerFormatLocalized("{Folder%sAlreadyExists}", shown.c_str())
                                        : conflict.message;
    };
    switch (conflict.strategy) {
        case kConflictAlreadyInstalled:
            if (!exists()) return InstallerStatus();
            return InstallerStatus(kError, conflict.message.empty() ? AlreadyInstalledMessage() : conflict.message);
        case kConflictWarn: return exists() ? InstallerStatus::Warning(existsMessage()) : InstallerStatus();
        case kConflictOverlayFolders: return InstallerStatus();
        default: break;
    }
    InstallerStatus s = FindObjectsRecursive(pass, path, kSearchDepth);
    if (!s.IsOk()) return s;
    // The trailing separator keeps the folder itself and its neighbours out: for "\Apps\Foo" the
    // scan covers "\apps\foo\x" but neither "\Apps\Foo" nor "\Apps\Foobar".
    std::string prefix = path + "\\";
    int counted = 0;
    for (auto it = m_objects.lower_bound(prefix);
         it != m_objects.end() && strncasecmp(it->first.c_str(), prefix.c_str(), prefix.size()) == 0; ++it) {
        KnownObject* o = it->second.get();
        // An object known from an earlier pass may have no entry for this one yet, and the index
        // below needs it.
        ExtendPasses(o, pass);
        PassRecord& r = o->passes[static_cast<std::size_t>(pass)];
        const char* kind = nullptr;
        switch (r.state) {
            case kFileIsHere:
                r.state = kFileWillBeRemoved;
                // Counts what this call newly marks, so the warning speaks of erased contents just
                // when there are some.
                ++counted;
                break;
            case kFolderIsHere:
                r.state = kFolderWillBeRemoved;
                ++counted;
                break;
            case kFileWillBeCreated:
            case kFileWillBeReplacedByFile:
            case kFolderWillBeReplacedByFile: kind = "File"; break;
            case kFileWillBeReplacedByFolder:
            case kFolderWillBeCreated: kind = "Folder"; break;
            default: break;
        }
        if (kind != nullptr) {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "%s \"%s\" is being created and deleted in the same pass. {ContactTechSupport} "
                "(ConflictManager::ResolveConflictsAgainstFolderContents)",
                kind, Shown(it->first).c_str()));
        }
    }
    if (!warn) return s;
    std::string message = existsMessage();
    if (counted > 0) message += InstallerFormatLocalized(" {FolderContentsWillBeErased}");
    s.Fold(InstallerStatus::Warning(message));
    return s;
}

// Gives the path, in backslash form, under which the object lies in `pass`. On any error `working`
// is empty. The lock covers the lookup as well, since a first question about a path adds objects
// to the map.
InstallerStatus ConflictManager::GetConfinedWorkingPath(int pass, const std::string& path, std::string& working) {
    std::lock_guard<std::recursive_mutex> hold(m_lookupMutex);
    std::string p;
    InstallerStatus s = Confine(path, p);
    working = s.IsOk() ? BuildObjectPath(pass, GetKnownObject(pass, p)) : std::string();
    if (s.IsOk() && working.size() >= kMaxWorkingPath) {
        working.clear();
        return InstallerStatus::Error(InstallerFormatLocalized("{PathTooLong}"));
    }
    return s;
}

std::string ConflictManager::GetWorkingPath(int pass, const std::string& path) {
    std::string working;
    // A refused path leaves `working` empty, which every caller's open refuses in turn.
    (void)GetConfinedWorkingPath(pass, path, working);
    return working;
}

// Answers 0 for no change, 1 for a removal and 2 for a creation or replacement in exactly this
// pass. It looks without adding: an unknown path, or a pass beyond the object's entries, counts as
// unchanged.
int ConflictManager::GetChangeClass(int pass, const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(m_lookupMutex);
    std::string p;
    if (pass < 0 || !Confine(path, p).IsOk()) return 0;
    auto found = m_objects.find(p);
    if (found == m_objects.end() || found->second->passes.size() <= static_cast<std::size_t>(pass)) return 0;
    switch (found->second->passes[static_cast<std::size_t>(pass)].state) {
        case kFileWillBeRemoved:
        case kFolderWillBeRemoved: return 1;
        case kNothingIsHere:
        case kFileIsHere:
        case kFolderIsHere: return 0;
        default: return 2;
    }
}

// Where the input of a pass is read from: for pass 2 the working path of pass 1. Pass 0 has
// nothing before it, so the path comes back as given.
std::string ConflictManager::GetPreviousPassPath(int pass, const std::string& path) {
    if (pass == 0) return path;
    return GetWorkingPath(pass - 1, path);
}

// A refused path counts as nothing. A first question about a path reads the disk and adds its
// object, and `pass` must not be negative, as it is used as an index.
ObjectKind ConflictManager::GetObjectKind(int pass, const std::string& path) {
    std::string p;
    if (!Confine(path, p).IsOk()) return kKindNothing;
    return KindAfter(GetKnownObject(pass, p)->passes[static_cast<std::size_t>(pass)].state);
}

ObjectKind ConflictManager::GetPriorObjectKind(int pass, const std::string& path) {
    std::string p;
    if (!Confine(path, p).IsOk()) return kKindNothing;
    return KindBefore(GetKnownObject(pass, p)->passes[static_cast<std::size_t>(pass)].state);
}

// Judges by the plan, not by the disk alone: a file marked for removal does not count, while one
// planned for creation does. `empty` is also true when the call fails, so the status has to be
// checked first.
InstallerStatus ConflictManager::CheckFolderEmpty(int pass, const std::string& path, bool& empty) {
    empty = true;
    std::string p;
    InstallerStatus s = Confine(path, p);
    if (s.IsOk()) s.Fold(FindObjectsRecursive(pass, p, kSearchDepth));
    if (!s.IsOk()) return s;
    std::string prefix = p + "\\";
    for (auto it = m_objects.lower_bound(prefix);
         it != m_objects.end() && strncasecmp(it->first.c_str(), prefix.c_str(), prefix.size()) == 0; ++it) {
        ExtendPasses(it->second.get(), pass);
        if (KindAfter(it->second->passes[static_cast<std::size_t>(pass)].state) != kKindNothing) {
            empty = false;
            break;
        }
    }
    return s;
}

// Starts after `pass`: with entries 0 to 3 and pass 1, it looks at 2 and 3. The three states
// skipped are those carried over without a change.
bool ConflictManager::IsChangedInLaterPass(int pass, const std::string& path) {
    std::string p;
    if (!Confine(path, p).IsOk()) return false;
    KnownObject* o = GetKnownObject(0, p);
    for (std::size_t i = static_cast<std::size_t>(pass) + 1; i < o->passes.size(); ++i) {
        int st = o->passes[i].state;
        if (st != kNothingIsHere && st != kFileIsHere && st != kFolderIsHere) return true;
    }
    return false;
}

// The plan alone is not enough; the created flag must be set on the entry as well.
bool ConflictManager::IsAddedInPass(int pass, const std::string& path) {
    std::string p;
    if (!Confine(path, p).IsOk()) return false;
    const PassRecord& r = GetKnownObject(pass, p)->passes[static_cast<std::size_t>(pass)];
    return r.created && LeavesFile(r.state);
}

// Takes back a file planned in `pass`, so that the object is again what it was before. Entries in
// any other state, and paths the run does not know, are left alone.
void ConflictManager::KeepPrior(int pass, const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(m_lookupMutex);
    std::string p;
    if (pass <= 0 || !Confine(path, p).IsOk()) return;
    auto found = m_objects.find(p);
    if (found == m_objects.end() || found->second->passes.size() <= static_cast<std::size_t>(pass)) return;
    KnownObject* o = found->second.get();
    PassRecord& r = o->passes[static_cast<std::size_t>(pass)];
    if (r.state != kFileWillBeCreated && r.state != kFileWillBeReplacedByFile) return;
    // Must be built before the entry is reset below, as the reset restores the earlier name.
    std::string working = Shown(BuildObjectPath(pass, o));
    // Whether or not the unlink works, the record is undone below, so the
    // commit never installs it; a working file left is journalled, and the
    // next run of the folder removes it.
    if (r.created) (void)ConflictDisk::RemoveFile(Locate(working));
    (void)ConflictDisk::RemoveFile(Locate(ConflictDisk::ForkSidecar(working)));
    const PassRecord& before = o->passes[static_cast<std::size_t>(pass) - 1];
    // Copied, together with the kept state, because the first round of the loop overwrites the
    // entry that `r` refers to.
    std::string made = r.name;
    int kept = r.state == kFileWillBeCreated ? kNothingIsHere : kFileIsHere;
    // Later passes that left it alone saw it under this pass's name.
    for (std::size_t k = static_cast<std::size_t>(pass); k < o->passes.size(); ++k) {
        PassRecord& later = o->passes[k];
        // Takes names "a", "a.temp", "a.temp" back to "a" throughout when pass 1 is undone. The
        // loop stops at the first later pass that changed the file or gave it another name, since
        // that pass has a result of its own.
        if (k > static_cast<std::size_t>(pass) && (later.state != kFileIsHere || later.name != made)) break;
        later.state = kept;
        later.name = before.name;
        later.uninstall = before.uninstall;
        later.created = false;
    }
}

// The highest pass number that any object has an entry for; starting from 1 makes it 0 for an
// empty map.
int ConflictManager::LargestGroupIndex() const {
    std::size_t largest = 1;
    for (const auto& e : m_objects) largest = std::max(largest, e.second->passes.size());
    return static_cast<int>(largest) - 1;
}

}  // namespace Installer
}  // namespace Agent
