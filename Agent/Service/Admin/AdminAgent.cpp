/*
 * Runs privileged operations either in this process or in a child Agent with administrator rights.
 * A client call wraps its arguments in a command object and hands it to RunAsAdmin, which sends it
 * to the admin Agent unless this process is already root, or to RunLocalFirst, which tries here
 * before asking the admin Agent. The remote path looks the child up, launches it through the
 * Selector when allowed, and POSTs the command to it as JSON. A list of product folders, kept
 * under its own lock, travels with each command and also goes into the policy of commands run
 * here.
 */
#include "Agent/Service/Admin/AdminAgent.h"

#include <strings.h>

#include <mutex>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentMain.h"
#include "Agent/Service/App/AgentOptions.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/Children/SpawnedRootResource.h"
#include "Agent/Service/Http/Communication.h"
#include "Agent/Service/Tree/LogMask.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Json/Writer.h"
#include "Shared/Shared/Util/SharedFolders.h"
#include "Tarnwell/Sys/Process/Process.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Agent {
namespace Admin {

namespace {

constexpr unsigned kCommandTimeoutMs = 5000;
constexpr int kFindTries = 102;
// 102 tries with a pause of 100 ms after each give a launched admin Agent about 10.2 seconds to
// register.
constexpr unsigned kFindPauseMs = 100;

// Held by GetAdminAgent over lookup, launch and polling, so a second thread waits and then finds
// the Agent the first one started instead of raising another prompt. The mutex is allocated once
// and not deleted, so it stays usable while static objects are destroyed at exit.
std::recursive_mutex& AdminLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

std::mutex& FoldersLock() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// Read and written under FoldersLock only.
std::vector<std::string> g_productFolders;

std::string Text(const char* text) { return text ? text : ""; }

// The admin Agent's verdict rides in the body: 200 with an "error" member
// is a command that failed there.
bool AnswerReportsError(const std::string& answer) {
    // An answer that is not valid JSON counts as no error, so the HTTP status alone decides then.
    json::JsonDocumentPtr document(json::JsonDocument::Create(answer.c_str()));
    return document->IsValid() && document->Root().Find("error") != document->Root().End();
}

std::string CommandBody(BaseRemoteCommand* command) {
    json::Object body;
    command->ToJson(body);
    json::Array folders;
    // ProductFolders returns a copy, so the list lock is not held while the body is built.
    for (const std::string& folder : ProductFolders()) folders.Insert(json::String(folder));
    body["product_folders"] = folders;
    std::string text;
    json::Writer::Write(body, text);
    return text;
}

// The launch code only chooses the message; the result is kAdminNone in each case, because no
// admin Agent came up.
int LaunchFailureCode(int code, const std::string& selector) {
    switch (code) {
        case Tarnwell::Process::kLaunchNoExecutable:
            AgentErrorLog("AgentError: Could not find Agent Selector at \"%s\".\n", selector.c_str());
            break;
        case Tarnwell::Process::kLaunchBadArguments:
            AgentErrorLog("AgentError: A malformed argument was passed to Agent Selector\n");
            break;
        case Tarnwell::Process::kLaunchFailed:
            AgentErrorLog("AgentError: Failed to launch Agent Selector at \"%s\".\n", selector.c_str());
            break;
        default:
            AgentErrorLog("AgentError: An error occurred launching Agent Selector at \"%s\".\n", selector.c_str());
            break;
    }
    return kAdminNone;
}

// Status 0 only says that the Selector did its part; GetAdminAgent still has to wait for the child
// to register. Status 5 is kept apart as kAdminDeclined so that callers can tell a refusal by the
// user from a technical failure.
int SelectorStatusCode(int status, const std::string& selector) {
    switch (status) {
        case 0: return kAdminDone;
        case 5:
            AgentErrorLog("SwitcherError: User was declined or cancelled elevation prompt.\n");
            return kAdminDeclined;
        case 1: AgentErrorLog("SwitcherError: Could not find acceptable Agent to launch.\n"); break;
        case 2: AgentErrorLog("SwitcherError: A malformed argument was passed to Agent through Switcher\n"); break;
        case 3:
            AgentErrorLog("SwitcherError: Failed to launch Agent through Switcher at \"%s\".\n", selector.c_str());
            break;
        default:
            AgentErrorLog("SwitcherError: An error occurred while launching AgentAsAdmin through Switcher.\n");
            break;
    }
    return kAdminNone;
}

int ExecuteHere(BaseRemoteCommand* command) {
    // The policy must be set before Run, which checks the command's paths against its roots when
    // this process is root.
    command->SetPolicy(LocalPolicy());
    return command->Run() ? kAdminDone : kAdminFailed;
}

template <typename Command>
int RunAsAdminWith(Command* command, bool doNotLaunch) {
    // Takes ownership of the new command, which therefore lives until the call has returned on
    // every path.
    RemoteCommandPtr hold(command);
    return RunAsAdmin(command, doNotLaunch);
}

template <typename Command>
int RunLocalFirstWith(Command* command, bool doNotLaunch) {
    RemoteCommandPtr hold(command);
    return RunLocalFirst(command, doNotLaunch);
}

}  // namespace

void AddProductFolder(const std::string& folder) {
    std::lock_guard<std::mutex> hold(FoldersLock());
    // Compares the exact text, so "/a" and "/a/" are kept as two entries.
    for (const std::string& known : g_productFolders)
        if (known == folder) return;
    g_productFolders.push_back(folder);
}

std::vector<std::string> ProductFolders() {
    std::lock_guard<std::mutex> hold(FoldersLock());
    return g_productFolders;
}

CommandPolicy LocalPolicy() {
    CommandPolicy policy;
    policy.roots = ProductFolders();
    // The Agent root is added last, so the policy has at least one root even when no product
    // folder was recorded.
    policy.roots.push_back(GetAgentRootDirectory());
    return policy;
}

SpawnedAgentPtr FindAdminAgent() {
    SpawnedRootResourcePtr root = FindSpawnedRoot();
    if (!root) return SpawnedAgentPtr();
    std::string version = GetAgentVersion();
    return root->FindAdminAgent(version.c_str());
}

int LaunchAdminAgent(int port) {
    // The two parts are joined without a separator, so the slash has to come from one of them.
    std::string selector = GetAgentRootDirectory() + GetAgentBundleName();
    if (selector.size() > kMaxPathLength) selector.resize(kMaxPathLength);
    Tarnwell::Process::LaunchRequest request;
    // The Selector elevates what it starts; it is started plainly, also by
    // an Agent running as root, so that its exit status is the answer.
    request.elevationMode = Tarnwell::Process::kElevateNever;
    request.arguments.push_back("--switcheradmin");
    request.arguments.push_back("--adminport=" + std::to_string(port));
    std::string type = GetAgentType();
    // The comparison ignores case, so "Beta" also adds --switcherbeta; a type other than these two
    // adds no switch.
    if (::strcasecmp(type.c_str(), "beta") == 0) request.arguments.push_back("--switcherbeta");
    else if (::strcasecmp(type.c_str(), "ptr") == 0) request.arguments.push_back("--switcherptr");
    if (GetAgentOptions().testAgentAdmin) request.arguments.push_back("--testagentadmin");

    Tarnwell::Process::LaunchResult result;
    int code = kAdminNone;
    if (!Tarnwell::Process::Launch(selector.c_str(), &request, &result)) {
        code = LaunchFailureCode(result.code.load(), selector);
    } else {
        // The state and the exit status are read only after the monitor thread has ended, when
        // they are final.
        if (result.monitorThread) Tarnwell::Thread::Wait(result.monitorThread);
        if (result.state.load() != 0) {
            AgentErrorLog(
                "AgentError: An error occurred while waiting for the process monitoring thread of Agent "
                "Selector.\n");
        } else {
            code = SelectorStatusCode(result.exitStatus.load(), selector);
        }
    }
    // Reached after a failed launch as well, so the monitor is stopped before the local result
    // goes out of scope.
    Tarnwell::Process::LaunchResult::StopMonitor(&result);
    return code;
}

SpawnedAgentPtr GetAdminAgent(bool doNotLaunch, int& code) {
    // The code stays kAdminDone when nothing was launched. With doNotLaunch a null agent can
    // therefore come back together with kAdminDone, and the caller has to test the pointer too.
    code = kAdminDone;
    std::lock_guard<std::recursive_mutex> hold(AdminLock());
    SpawnedAgentPtr agent = FindAdminAgent();
    if (agent || doNotLaunch) return agent;
    code = LaunchAdminAgent(GetAgentPort());
    // When the tries run out the code is still kAdminDone but the agent is null; RunRemoteCommand
    // turns that into kAdminNone through SendCommand.
    if (code == kAdminDone) {
        for (int attempt = 0; attempt < kFindTries; ++attempt) {
            agent = FindAdminAgent();
            if (agent) return agent;
            Tarnwell::Thread::Sleep(kFindPauseMs);
        }
    }
    AgentLog("Could not find running Admin process.\n");
    return SpawnedAgentPtr();
}

int EnsureAdminAgent() {
    int code = kAdminNone;
    SpawnedAgentPtr agent = GetAdminAgent(false, code);
    // Only the presence of the Agent counts here, so a declined prompt is also reported as
    // kAdminNone.
    return agent ? kAdminDone : kAdminNone;
}

int SendCommand(SpawnedAgent* agent, BaseRemoteCommand* command) {
    if (!agent) return kAdminNone;
    std::string body = CommandBody(command);
    // The token goes only to the process that registered with it, and only
    // while that process still serves the port it named.
    int status = Communication::kRequestFailedStatus;
    std::string answer;
    if (IsListeningOn(agent->GetPid(), agent->Port()))
        status = Communication::HttpPost(agent->ServerUrl() + "/admin", body, agent->Authorization(), kCommandTimeoutMs,
                                         answer);
    // Success needs both a good status and a body without an "error" member. If the port check
    // failed, nothing was sent and the status still holds its failure value, so the call ends in
    // the log below.
    if ((status == 200 || status == 201) && !AnswerReportsError(answer)) return kAdminDone;
    AgentErrorLog("Failed to execute remote task: POST /admin\n%s\n",
                  BodyForLog(body.c_str(), nullptr, kCommandSecretMembers).c_str());
    return kAdminFailed;
}

int RunRemoteCommand(BaseRemoteCommand* command, bool doNotLaunch) {
    int code = kAdminDone;
    SpawnedAgentPtr agent = GetAdminAgent(doNotLaunch, code);
    // Passes a launch result such as kAdminDeclined on unchanged, without trying to send.
    if (code != kAdminDone) return code;
    return SendCommand(agent.Get(), command);
}

void KeepAdminAlive() {
    RemoteCommandPtr ping(new KeepAdminAliveCommand);
    // With doNotLaunch set the ping reaches only an admin Agent that already runs and never causes
    // a prompt.
    RunRemoteCommand(ping.Get(), true);
}

int RunLocalFirst(BaseRemoteCommand* command, bool doNotLaunch) {
    if (ExecuteHere(command) == kAdminDone) return kAdminDone;
    // Another root process would have no more rights than this one, so a failure as root is final.
    if (Shared::IsRunningAsRoot()) return kAdminFailed;
    return RunRemoteCommand(command, doNotLaunch);
}

int RunAsAdmin(BaseRemoteCommand* command, bool doNotLaunch) {
    // As root the command runs here and no child is looked up or started.
    if (Shared::IsRunningAsRoot()) return ExecuteHere(command);
    return RunRemoteCommand(command, doNotLaunch);
}

int CreateFolder(const char* folderPath) { return RunAsAdminWith(new CreateFolderCommand(Text(folderPath)), false); }

int DeleteFolder(const char* folderPath) { return RunAsAdminWith(new DeleteFolderCommand(Text(folderPath)), false); }

int MovePath(const char* oldPath, const char* newPath) {
    return RunAsAdminWith(new MovePathCommand(Text(oldPath), Text(newPath)), false);
}

int ExecuteBinary(const char* binaryPath, const std::vector<std::string>& arguments, bool blocking, bool doNotLaunch) {
    return RunAsAdminWith(new ExecuteBinaryCommand(Text(binaryPath), arguments, blocking), doNotLaunch);
}

int FixFilePermissions(const char* path) { return RunLocalFirstWith(new FixFilePermissionsCommand(Text(path)), false); }

int FixFolderPermissions(const char* folderPath) {
    return RunLocalFirstWith(new FixFolderPermissionsCommand(Text(folderPath)), false);
}

int FixParentFolderPermissions(const char* path) {
    // For "/a/b/c.txt" the command works on "/a/b/".
    return RunLocalFirstWith(new FixFolderPermissionsCommand(FolderPart(Text(path))), false);
}

int PreallocateFile(const char* filePath, uint64_t size, bool doNotLaunch) {
    return RunLocalFirstWith(new PreallocateFileCommand(Text(filePath), size), doNotLaunch);
}

}  // namespace Admin
}  // namespace Agent
