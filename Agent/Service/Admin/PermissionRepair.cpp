/*
 * Walks a folder tree and asks the admin client to fix entries that this process cannot access as
 * it needs to. RepairPathPermissions sets up one RepairWalk and starts with the folder itself; for
 * each folder RepairEntry calls ProcessDir, whose callback leads back into RepairEntry. The walk
 * object is shared by all levels and collects the overall result.
 */
#include "Agent/Service/Admin/PermissionRepair.h"

#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "Agent/Service/Admin/AdminAgent.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Shared/Shared/Util/SharedFolders.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Agent {

namespace {

struct RepairWalk {
    bool recursive;
    // Starts true and is only ever cleared, so one failed entry makes the whole repair report
    // false.
    bool ok;
    RepairSkipTest skip;
    // Device of the start folder; an entry with another device number lies on a different file
    // system and is left out.
    dev_t device;
};

bool RepairEntry(const char* folder, const char* name, RepairWalk* walk, bool isFolder);

bool VisitEntry(Tarnwell::File::DirEntry* entry) {
    auto* walk = static_cast<RepairWalk*>(entry->userData);
    return RepairEntry(entry->directory, entry->name, walk, entry->isDirectory != 0);
}

// An empty name returns the folder unchanged, which is how the start folder itself is passed in;
// "/a" and "b" give "/a/b", and so do "/a/" and "b".
std::string JoinPath(const char* folder, const char* name) {
    std::string path = folder ? folder : "";
    if (name && *name) {
        if (!path.empty() && path.back() != '/') path += '/';
        path += name;
    }
    return path;
}

// Links are never followed and other file systems never entered: the
// repair would otherwise reach whatever a link in the tree points to.
bool StaysInTree(const std::string& path, const RepairWalk& walk, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_dev == walk.device;
}

bool RepairEntry(const char* folder, const char* name, RepairWalk* walk, bool isFolder) {
    std::string path = JoinPath(folder, name);
    if (path.size() > kMaxPathLength) {
        // Cut short it would name another entry: refuse it rather than repair that.
        AgentErrorLog("AgentAsAdmin skipped a path too long to repair: '%s'.\n", path.c_str());
        walk->ok = false;
        return true;
    }
    struct stat st;
    // An entry that has vanished, is a link or lies on another device is passed over without
    // counting as a failure. The call also fills in the mode used below.
    if (!StaysInTree(path, *walk, st)) return true;
    if (isFolder) {
        if (!Tarnwell::File::IsLocalDirectory(path.c_str())) return true;
    } else if ((walk->skip && walk->skip(name)) || !Tarnwell::File::IsLocalFile(path.c_str())) {
        return true;
    }
    // Only what the Agent needs: a plain file is never asked to be executable.
    if (!Shared::CheckAccess(path.c_str(), Admin::NeededAccess(path, st.st_mode))) {
        int code = isFolder ? Admin::FixFilePermissions(path.c_str()) : Admin::FixParentFolderPermissions(path.c_str());
        // Other failures return true and let the walk go on, but after a refusal false goes back
        // to the caller, since further entries could prompt again.
        if (code == Admin::kAdminDeclined) {
            walk->ok = false;
            return false;
        }
        if (code == Admin::kAdminDone) {
            AgentLog("Agent successfully repaired the folder path or file '%s'.\n", path.c_str());
        } else {
            AgentErrorLog("AgentAsAdmin failed to fix '%s'.\n", path.c_str());
            walk->ok = false;
        }
    }
    // The folder comes before its contents, because it may only become readable through the repair
    // above.
    if (isFolder && walk->recursive && !Tarnwell::File::ProcessDir(path.c_str(), walk, &VisitEntry, true))
        walk->ok = false;
    return true;
}

}  // namespace

bool DefaultRepairSkipTest(const char* name) {
    // Only files reach this test from the walk, so a folder named "old.log" is still visited.
    const char* extension = Tarnwell::String::GetExtension(name);
    if (::strcasecmp(extension, "DS_Store") == 0 || ::strcasecmp(extension, "log") == 0) return true;
    return ::strcasecmp(extension, "lock") == 0 && Tarnwell::Streaming::IsStreamingInitialized();
}

bool RepairPathPermissions(const char* folderPath, bool recursive, RepairSkipTest skip) {
    struct stat st;
    // Uses lstat, so a start path that is itself a symbolic link is not a directory here and is
    // refused.
    if (!folderPath || ::lstat(folderPath, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    RepairWalk walk = {recursive, true, skip ? skip : &DefaultRepairSkipTest, st.st_dev};
    RepairEntry(folderPath, "", &walk, true);
    return walk.ok;
}

}  // namespace Agent
