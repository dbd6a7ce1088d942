// What the admin Agent does to files with root's rights, done so that a user
// cannot steer it elsewhere: walks open every entry relative to its folder
// without following symbolic links and never enter another file system; a
// path given by the parent must resolve inside the folders it may touch; and
// the outcome is checked with the parent user's rights, not root's.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Agent {
namespace Admin {

// Who the parent Agent runs as.
struct UserRights {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups;
    bool Known() const { return uid != static_cast<uid_t>(-1); }
};

// The real uid, gid and supplementary groups of a running process.
bool ReadProcessRights(int pid, UserRights& rights);

// True when the real path of `path` (of its folder when the path itself
// does not exist) is one of `roots` or lies below one.
bool IsPathConfined(const std::string& path, const std::vector<std::string>& roots);

// What the Agent's user needs of an item (flags as Shared::AccessFlags):
// read; execute for folders and executables; write outside bundles (".app"
// folders), where the Agent keeps its data and logs.
unsigned NeededAccess(const std::string& path, mode_t mode);

// When `user` (this process's own when unknown) lacks what it needs of the
// item, gives it that to the item and everything beneath it: items owned by
// someone else become the user's (as root), and the owner gains the bits it
// needs. Group and others never gain a bit, and bundles, the elevation
// helper and the trees that hold them keep their owners. Symbolic links are never followed (a
// start path that is one is refused), other file systems never entered.
bool GrantUserAccessSafely(const std::string& path, const UserRights& user);
// Deletes the folder and everything in it the same way; a link beneath it
// is removed itself, a mount point beneath it makes the delete fail.
bool DeleteTreeSafely(const std::string& path);

// Whether `rights` may read, write and execute (flags as Shared::AccessFlags)
// the path, decided by the kernel in a short-lived child that takes those
// rights. Without known rights: this process's own access.
bool CheckAccessAs(const std::string& path, const UserRights& rights, unsigned flags);

// True when process `pid` holds a socket listening on TCP `port` of
// 127.0.0.1 or of every address. Where another user's descriptors are
// hidden from this process, a listening socket owned by that process's
// effective user counts.
bool IsListeningOn(int pid, int port);

}  // namespace Admin
}  // namespace Agent
