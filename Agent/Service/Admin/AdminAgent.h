// The parent's side of the elevated admin Agent: finding it among the
// spawned children, launching it through the Agent Selector, sending it
// commands, and the client operations that run a command here or there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Agent/Service/Admin/RemoteCommands.h"
#include "Agent/Service/Children/SpawnedAgent.h"

namespace Agent {
namespace Admin {

enum AdminResult : int {
    kAdminNone = 0,      // no admin Agent could be found or launched
    kAdminDeclined = 1,  // the user declined the administrator prompt
    kAdminDone = 2,
    kAdminFailed = 3,
};

SpawnedAgentPtr FindAdminAgent();
int LaunchAdminAgent(int port);
SpawnedAgentPtr GetAdminAgent(bool doNotLaunch, int& code);
int EnsureAdminAgent();

int SendCommand(SpawnedAgent* agent, BaseRemoteCommand* command);
int RunRemoteCommand(BaseRemoteCommand* command, bool doNotLaunch);
void KeepAdminAlive();

int RunLocalFirst(BaseRemoteCommand* command, bool doNotLaunch);
int RunAsAdmin(BaseRemoteCommand* command, bool doNotLaunch);

// Folders besides the Agent root that root file operations may touch: the
// product folders this Agent installed into. The admin Agent gets them with
// every command.
void AddProductFolder(const std::string& folder);
std::vector<std::string> ProductFolders();
// The policy of a command executed in this process.
CommandPolicy LocalPolicy();

int CreateFolder(const char* folderPath);
int DeleteFolder(const char* folderPath);
int MovePath(const char* oldPath, const char* newPath);
int ExecuteBinary(const char* binaryPath, const std::vector<std::string>& arguments, bool blocking, bool doNotLaunch);
int FixFilePermissions(const char* path);
int FixFolderPermissions(const char* folderPath);
int FixParentFolderPermissions(const char* path);
int PreallocateFile(const char* filePath, uint64_t size, bool doNotLaunch);

}  // namespace Admin
}  // namespace Agent
