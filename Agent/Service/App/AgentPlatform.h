// The small services the Agent asks of the machine and of its own
// installation: its folders, version and release channel, path checks,
// special folders, processes, a passive network check, the local address
// and an MD5 check of a file with a download when it differs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "Agent/Service/App/PathLimits.h"
#include "Shared/Shared/Version/Quad.h"

namespace Agent {

// The version folder holding the Agent's bundle, with its trailing "/".
std::string GetAgentDirectory();
// The folder of all version folders, "Agent.dat" and the database, with "/".
std::string GetAgentRootDirectory();
// The bundle's own name, normally "Agent.app".
std::string GetAgentBundleName();
// All four parts stay -1 when the bundle's version cannot be read.
void GetAgentVersionQuad(Quad& version);
std::string GetAgentVersionString();

// "retail", the channel word of the version folder ("beta", "ptr", in the
// folder's own spelling), or "debug" for any other folder name.
std::string GetReleaseChannel();
// The same for the bundle at `bundlePath`.
std::string ReleaseChannelForBundlePath(const char* bundlePath);

// False when the name holds one of < > | ? * " ; %. Null is valid.
bool IsValidPathName(const char* name);
// True for paths that begin with "/System" in any case ("\" counts as "/").
bool IsSystemPath(const char* path);
bool IsOnEjectableMedia(const char* path);

enum SpecialFolder {
    kFolderApplications = 1,  // with its trailing "/"
    kFolderDesktop = 2,       // kinds 2 to 6 without one
    kFolderDocuments = 3,
    kFolderPreferences = 4,
    kFolderSharedData = 5,
    kFolderTemporary = 6,
};
// Empty when the folder cannot be found or made, or for another kind.
std::string GetSpecialFolderPath(int kind);
// Where games go unless the player picks a folder: "$HOME/Games/" with its
// trailing "/", empty without a home. A Mac install form's "Applications"
// means this folder here, never one at the root.
std::string GetGamesFolder();

// 1 found (child and bundle path set), 0 no child, -1 processes unreadable.
int FindChildProcess(pid_t parent, pid_t& child, std::string& bundlePath);
bool BringProcessToFront(pid_t pid);
// SIGKILL; always true. Pids below 1 (process groups, every process) are
// never signalled.
bool KillProcess(pid_t pid);
// SIGKILL to every process of the group; groups below 2 are never signalled.
void KillProcessGroup(pid_t group);

bool IsNetworkDown();
// This machine's IPv4 address, "0.0.0.0" when unknown.
void GetLocalAddressText(std::string& text);

}  // namespace Agent
