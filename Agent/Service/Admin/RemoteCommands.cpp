/*
 * Implements the commands that travel between an Agent and its elevated child, from JSON form to
 * execution. The sender calls ToJson, which writes one member named after the command type; the
 * receiver calls ParseCommand, which picks the class by that name and fills it through FromJson.
 * SetPolicy has to follow before Run, because Run checks the command's paths against the policy's
 * roots and only then calls Execute. Several commands finish by testing whether the policy's user
 * can really use the result.
 */
#include "Agent/Service/Admin/RemoteCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Shared/Util/SharedFolders.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/Links.h"
#include "Tarnwell/Sys/Process/Process.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Agent {
namespace Admin {

namespace {

std::string Slashed(const std::string& path) {
    // Cuts the text to the limit first; the replacement of backslashes afterwards works on the
    // shortened copy.
    std::string text = path.substr(0, std::min(path.size(), kMaxPathLength));
    Tarnwell::String::ToForwardSlashes(text);
    return text;
}

// Every element must be a string; otherwise the list stays as it was.
void ReadStringList(const json::Object& fields, const char* name, std::vector<std::string>& out) {
    for (const json::Object::Member& member : fields) {
        if (!IsMemberNamed(member.name, name) || !JsonIsArray(member.element)) continue;
        // Collected apart from the output, so a bad element halfway leaves no partial list behind:
        // ["a", 5] changes nothing, while an empty array clears the list. If the name occurs more
        // than once, the last valid array wins.
        std::vector<std::string> list;
        bool allStrings = true;
        for (const json::UnknownElement& element : member.element.CastTo<json::Array>()) {
            if (!JsonIsString(element)) {
                allStrings = false;
                break;
            }
            list.push_back(element.CastTo<json::String>().Value());
        }
        if (allStrings) out = list;
    }
}

uint64_t ToUInt64(double value) {
    // Written as a negated comparison so that NaN ends here too, along with zero and negative
    // values.
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    // Takes 2^63 off before the cast and adds it back as an integer, so the cast sees only values
    // below 2^63. For 13835058055282163712 the cast yields 4611686018427387904, and adding
    // 9223372036854775808 restores the number.
    if (value >= 9223372036854775808.0)
        return static_cast<uint64_t>(value - 9223372036854775808.0) + (uint64_t(1) << 63);
    return static_cast<uint64_t>(value);
}

// Nests the fields under the type name, the shape ParseCommand looks for.
void Put(json::Object& out, const char* type, const json::Object& fields) { out[type] = fields; }

}  // namespace

// The list ends with a null pointer. It serves both sides: the sender when it logs a failed body,
// and the admin resource through SecretMemberNames.
const char* const kCommandSecretMembers[] = {"process_token_string", nullptr};

// Keeps the trailing slash: "/a/b/c.txt" gives "/a/b/", and "/a/b/" gives itself. A path without
// any slash gives an empty string.
std::string FolderPart(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return folder.substr(0, std::min(folder.size(), kMaxLongPathLength));
}

bool BaseRemoteCommand::Run() {
    // All paths are checked before Execute starts, so a command with one path outside the roots is
    // refused before it has changed anything.
    for (const std::string& path : Paths()) {
        if (MayTouch(path)) continue;
        AgentErrorLog("Refusing operation %s: \"%s\" lies outside the folders it may touch.\n", TypeName(),
                      path.c_str());
        return false;
    }
    return Execute();
}

bool BaseRemoteCommand::MayTouch(const std::string& path) const {
    // Without root the system's own permission checks already limit the process, so the roots
    // matter only for root.
    if (::geteuid() != 0) return true;
    return IsPathConfined(path, m_policy.roots);
}

bool BaseRemoteCommand::UserHasFullAccess(const std::string& path) const {
    // In the admin Agent the question is what the parent's user may do, not what root may do.
    // Without a known user the process's own rights are tested.
    if (m_policy.user.Known())
        return CheckAccessAs(path, m_policy.user, Shared::kAccessRead | Shared::kAccessWrite | Shared::kAccessExecute);
    return Shared::CheckAccess(path.c_str(), Shared::kAccessRead | Shared::kAccessWrite | Shared::kAccessExecute);
}

bool BaseRemoteCommand::UserHasNeededAccess(const std::string& path) const {
    struct stat st;
    // A path that does not exist fails here, and the mode read from it decides which rights are
    // needed.
    if (::lstat(path.c_str(), &st) != 0) return false;
    return CheckAccessAs(path, m_policy.user, NeededAccess(path, st.st_mode));
}

// ---- create_folder ----------------------------------------------------------

CreateFolderCommand::CreateFolderCommand(const std::string& folderPath) : folderPath(Slashed(folderPath)) {}

bool CreateFolderCommand::Execute() {
    AgentLog("Executing operation: %s folderPath=\"%s\"\n", TypeName(), folderPath.c_str());
    bool made = Tarnwell::File::CreateDirectory(folderPath.c_str(), true, true);
    if (!made) {
        // The usual obstacle is a parent folder that does not let this process write, so that one
        // is repaired and creation is tried once more. For "/a/b/new" this is "/a/b/"; folders
        // further up are not repaired.
        FixFolderPermissionsCommand fix(FolderPart(folderPath));
        // The inner command goes through Run with the same policy, so the parent folder must also
        // pass the check against the roots.
        fix.SetPolicy(Policy());
        made = fix.Run() && Tarnwell::File::CreateDirectory(folderPath.c_str(), true, true);
    }
    // A folder that exists but that the user cannot read, write and enter counts as a failure.
    return made && UserHasFullAccess(folderPath);
}

void CreateFolderCommand::ToJson(json::Object& out) const {
    json::Object fields;
    fields["folder_path"] = folderPath;
    Put(out, TypeName(), fields);
}

void CreateFolderCommand::FromJson(const json::Object& fields) {
    ReadStringMember(fields, "folder_path", folderPath);
    // ParseCommand starts from a default-constructed command, so the path has to be normalised
    // here as the constructor does it on the sending side.
    folderPath = Slashed(folderPath);
}

// ---- fix_file_permissions, fix_folder_permissions -------------------------

bool FixFilePermissionsCommand::Execute() {
    AgentLog("Executing operation: %s filePath=\"%s\"\n", TypeName(), filePath.c_str());
    // The access is tested again after the grant, so success means that the user really has the
    // needed rights and not just that the grant reported none of its steps as failed.
    return GrantUserAccessSafely(filePath, Policy().user) && UserHasNeededAccess(filePath);
}

void FixFilePermissionsCommand::ToJson(json::Object& out) const {
    json::Object fields;
    fields["file_path"] = filePath;
    Put(out, TypeName(), fields);
}

void FixFilePermissionsCommand::FromJson(const json::Object& fields) {
    ReadStringMember(fields, "file_path", filePath);
}

FixFolderPermissionsCommand::FixFolderPermissionsCommand(const std::string& folderPath)
    : folderPath(Slashed(folderPath)) {}

// Also run directly by CreateFolderCommand on a parent folder, not only on request from outside.
bool FixFolderPermissionsCommand::Execute() {
    AgentLog("Executing operation: %s --folderPath=\"%s\"\n", TypeName(), folderPath.c_str());
    return GrantUserAccessSafely(folderPath, Policy().user) && UserHasNeededAccess(folderPath);
}

void FixFolderPermissionsCommand::ToJson(json::Object& out) const {
    json::Object fields;
    fields["folder_path"] = folderPath;
    Put(out, TypeName(), fields);
}

void FixFolderPermissionsCommand::FromJson(const json::Object& fields) {
    ReadStringMember(fields, "folder_path", folderPath);
    folderPath = Slashed(folderPath);
}

// ---- preallocate_file -------------------------------------------------------

bool PreallocateFileCommand::Execute() {
    AgentLog("Executing operation: %s --filePath=\"%s\" --fileSize=%lld\n", TypeName(), filePath.c_str(),
             static_cast<long long>(fileSize));
    Tarnwell::File::PreallocateParams params;
    params.size = fileSize;
    // The create-or-truncate mode means this is for a file about to be written, not for growing
    // one whose contents must stay.
    return Tarnwell::File::Preallocate(
        filePath.c_str(),
        Tarnwell::File::kModeWrite | Tarnwell::File::kModeCreateOrTruncate | Tarnwell::File::kModePreallocateFast,
        &params);
}

void PreallocateFileCommand::ToJson(json::Object& out) const {
    json::Object fields;
    fields["file_path"] = filePath;
    // JSON numbers pass through a double, which holds whole numbers exactly up to 2^53; a size of
    // 9007199254740993 would arrive as 9007199254740992.
    fields["file_size"] = json::Number(static_cast<double>(fileSize));
    Put(out, TypeName(), fields);
}

void PreallocateFileCommand::FromJson(const json::Object& fields) {
    ReadStringMember(fields, "file_path", filePath);
    double size = 0;
    // Without a numeric member the size keeps its earlier value; otherwise negative and oversized
    // numbers are clamped to the range of the field.
    if (ReadNumberMember(fields, "file_size", size)) fileSize = ToUInt64(size);
}

// ---- disable_firewall -----------------------------------------------------------

void AddFirewallExceptionCommand::ToJson(json::Object& out) const {
    json::Object fields;
    fields["application_path"] = applicationPath;
    fields["application_name"] = applicationName;
    Put(out, TypeName(), fields);
}

void AddFirewallExceptionCommand::FromJson(const json::Object& fields) {
    ReadStringMember(fields, "application_path", applicationPath);
    ReadStringMember(fields, "application_name", applicationName);
}

// ---- create_link ----------------------------------------------------------------

bool CreateLinkCommand::Execute() {
    // Each optional part brings its own leading space, so an unset one leaves no gap in the log
    // line.
    std::string argsText = args.empty() ? "" : " args=\"" + args + "\"";
    std::string dirText = workingDir.empty() ? "" : " workingDir=\"" + workingDir + "\"";
    std::string descriptionText = description.empty() ? "" : " description=\"" + description + "\"";
    AgentLog("Executing operation: %s target=\"%s\" link=\"%s\"%s%s%s\n", TypeName(), target.c_str(), link.c_str(),
             argsText.c_str(), dirText.c_str(), descriptionText.c_str());
    std::string to = Slashed(target);
    std::string at = Slashed(link);
    // Without a description the last part of the target is the title, "Game" for "/a/b/Game". If
    // there is no slash, npos + 1 wraps to 0 and the whole target is used.
    std::string title = description.empty() ? std::string(to.substr(to.find_last_of('/') + 1)) : description;
    return Tarnwell::Platform::CreateLink(to, at, title);
}

void CreateLinkCommand::ToJson(json::Object& out) const {
    json::Object fields;
    fields["target"] = target;
    fields["link"] = link;
    // Empty optional values are left out of the JSON, so the receiver keeps the values of a new
    // command.
    if (!args.empty()) fields["args"] = args;
    if (!workingDir.empty()) fields["working_dir"] = workingDir;
    if (!description.empty()) fields["description"] = description;
    Put(out, TypeName(), fields);
}

void CreateLinkCommand::FromJson(const json::Object& fields) {
    ReadStringMember(fields, "target", target);
    ReadStringMember(fields, "link", link);
    ReadStringMember(fields, "args", args);
    ReadStringMember(fields, "working_dir", workingDir);
    ReadStringMember(fields, "description", description);
}

// ---- delete_folder --------------------------------------------------------------

bool DeleteFolderCommand::Execute() {
    AgentLog("Executing operation: %s folderPath=\"%s\"\n", TypeName(), folderPath.c_str());
    // Both must hold: the deletion reports success and no directory is left at the path
    // afterwards.
    return DeleteTreeSafely(folderPath) && !Tarnwell::File::IsDirectory(folderPath.c_str());
}

void DeleteFolderCommand::ToJson(json::Object& out) const {
    json::Object fields;
    fields["folder_path"] = folderPath;
    Put(out, TypeName(), fields);
}

void DeleteFolderCommand::FromJson(const json::Object& fields) { ReadStringMember(fields, "folder_path", folderPath); }

// ---- execute ----------------------------------------------------------------------

bool ExecuteBinaryCommand::Execute() {
    std::string joined;
    for (std::size_t i = 0; i < launchArguments.size(); ++i) joined += (i ? "\n" : "") + launchArguments[i];
    // Quotes are dropped only from this log text, where they would blur the quoted field; the
    // launch below gets the arguments unchanged.
    joined.erase(std::remove(joined.begin(), joined.end(), '"'), joined.end());
    AgentLog("Executing operation: %s binaryPath=\"%s\" launchArguments=\"%s\" blocking=\"%s\"\n", TypeName(),
             binaryPath.c_str(), joined.c_str(), blocking ? "true" : "false");
    Tarnwell::Process::LaunchRequest request;
    request.arguments = launchArguments;
    request.wait = blocking ? 1 : 0;
    Tarnwell::Process::LaunchResult result;
    bool launched = Tarnwell::Process::Launch(binaryPath.c_str(), &request, &result);
    // Called after a failed launch as well, before the local result goes out of scope.
    Tarnwell::Process::LaunchResult::StopMonitor(&result);
    // Reports whether the launch succeeded; the program's exit status is not examined, even for a
    // blocking command.
    return launched;
}

void ExecuteBinaryCommand::ToJson(json::Object& out) const {
    json::Object fields;
    fields["binary_path"] = binaryPath;
    // An empty list is not written, and ReadStringList then leaves the receiver's list untouched.
    if (!launchArguments.empty()) {
        json::Array list;
        for (const std::string& argument : launchArguments) list.Insert(json::String(argument));
        fields["launch_arguments"] = list;
    }
    fields["blocking"] = json::Boolean(blocking);
    Put(out, TypeName(), fields);
}

void ExecuteBinaryCommand::FromJson(const json::Object& fields) {
    ReadStringMember(fields, "binary_path", binaryPath);
    ReadStringList(fields, "launch_arguments", launchArguments);
    ReadBoolMember(fields, "blocking", blocking);
}

// ---- move_path --------------------------------------------------------------------

bool MovePathCommand::Execute() {
    AgentLog("Executing operation: %s oldPath=\"%s\" newPath=\"%s\"\n", TypeName(), oldPath.c_str(), newPath.c_str());
    return Tarnwell::File::MoveFile(oldPath.c_str(), newPath.c_str());
}

void MovePathCommand::ToJson(json::Object& out) const {
    json::Object fields;
    fields["old_path"] = oldPath;
    fields["new_path"] = newPath;
    Put(out, TypeName(), fields);
}

void MovePathCommand::FromJson(const json::Object& fields) {
    ReadStringMember(fields, "old_path", oldPath);
    ReadStringMember(fields, "new_path", newPath);
}

// ---- ping_task, set_process_token ---------------------------------------------

void KeepAdminAliveCommand::ToJson(json::Object& out) const { Put(out, TypeName(), json::Object()); }

bool SetProcessTokenCommand::Execute() {
    // The token itself never reaches a log.
    std::string masked(processTokenString.size(), '*');
    // The masked text has one asterisk per character, so the log still shows the length, for
    // instance whether a token was empty.
    AgentLog("Executing operation: %s --processID=%d --processTokenString=\"%s\" --processTokenValue=%s\n", TypeName(),
             processId, masked.c_str(), processTokenValue ? "true" : "false");
    return true;
}

void SetProcessTokenCommand::ToJson(json::Object& out) const {
    json::Object fields;
    fields["process_token_value"] = json::Boolean(processTokenValue);
    fields["process_id"] = json::Number(processId);
    // This member name is also listed in kCommandSecretMembers, by which logged bodies are masked;
    // the two must be changed together.
    fields["process_token_string"] = processTokenString;
    Put(out, TypeName(), fields);
}

void SetProcessTokenCommand::FromJson(const json::Object& fields) {
    ReadBoolMember(fields, "process_token_value", processTokenValue);
    double pid = 0;
    // Converting a double outside the range of int is undefined behaviour, so the range is tested
    // before the cast. 10000000000 leaves the process id as it was, and 3.7 becomes 3.
    if (ReadNumberMember(fields, "process_id", pid) && std::isfinite(pid) && pid >= INT32_MIN && pid <= INT32_MAX)
        processId = static_cast<int>(pid);
    ReadStringMember(fields, "process_token_string", processTokenString);
}

// ---- parsing ------------------------------------------------------------------------

namespace {

using Maker = BaseRemoteCommand* (*)();

// Gives each class a plain function of the same signature for the table, so a command type must be
// default-constructible.
template <typename T>
BaseRemoteCommand* Make() {
    return new T();
}

struct CommandType {
    const char* name;
    Maker make;
};

// A command missing from this table can be sent but not parsed: ParseCommand returns null for it
// and the admin resource answers 400.
const CommandType kCommandTypes[] = {
    {KeepAdminAliveCommand::kTypeName, &Make<KeepAdminAliveCommand>},
    {FixFolderPermissionsCommand::kTypeName, &Make<FixFolderPermissionsCommand>},
    {FixFilePermissionsCommand::kTypeName, &Make<FixFilePermissionsCommand>},
    {AddFirewallExceptionCommand::kTypeName, &Make<AddFirewallExceptionCommand>},
    {PreallocateFileCommand::kTypeName, &Make<PreallocateFileCommand>},
    {CreateFolderCommand::kTypeName, &Make<CreateFolderCommand>},
    {DeleteFolderCommand::kTypeName, &Make<DeleteFolderCommand>},
    {CreateLinkCommand::kTypeName, &Make<CreateLinkCommand>},
    {MovePathCommand::kTypeName, &Make<MovePathCommand>},
    {ExecuteBinaryCommand::kTypeName, &Make<ExecuteBinaryCommand>},
    {SetProcessTokenCommand::kTypeName, &Make<SetProcessTokenCommand>},
};

}  // namespace

// Returns null when no object member carries a known type name. If a body holds several commands,
// the last one replaces those before it and is the only one that will run.
RemoteCommandPtr ParseCommand(const json::Object& body) {
    RemoteCommandPtr result;
    for (const json::Object::Member& member : body) {
        // Skips members such as the "product_folders" array, which travels beside the command and
        // is read by the admin resource.
        if (!JsonIsObject(member.element)) continue;
        for (const CommandType& type : kCommandTypes) {
            if (!IsMemberNamed(member.name, type.name)) continue;
            // The smart pointer takes over the raw object at once, so a command that is replaced
            // later is released.
            RemoteCommandPtr command(type.make());
            json::Object fields = member.element.CastTo<json::Object>();
            command->FromJson(fields);
            result = command;
            break;
        }
    }
    return result;
}

}  // namespace Admin
}  // namespace Agent
