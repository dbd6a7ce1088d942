// The privileged commands that a parent Agent hands to its admin Agent, or
// runs itself when it has the rights: each writes itself to JSON, reads
// itself back and executes in the process that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Agent/Service/Admin/RootFileSafety.h"
#include "Agent/Service/Tree/UriNode.h"
#include "Shared/Json/Elements.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {
namespace Admin {

// What bounds a command that runs with root's rights: the folders its file
// operations may touch, and the user whose access a repair must give.
struct CommandPolicy {
    std::vector<std::string> roots;
    UserRights user;
};

class BaseRemoteCommand : public Tarnwell::Lock::RefCounted {
public:
    ~BaseRemoteCommand() override = default;

    // The one way a command runs: only when every path it names may be
    // touched (see MayTouch), then Execute.
    bool Run();
    // Every path the command names.
    virtual std::vector<std::string> Paths() const { return {}; }
    // Adds {TypeName(): {fields}} to out.
    virtual void ToJson(json::Object& out) const = 0;
    virtual void FromJson(const json::Object& fields) = 0;
    virtual const char* TypeName() const { return "invalid_task"; }

    void SetPolicy(const CommandPolicy& policy) { m_policy = policy; }
    const CommandPolicy& Policy() const { return m_policy; }

protected:
    virtual bool Execute() = 0;
    // Root may only touch what the policy allows; a user's own rights bound
    // a command run without root's.
    bool MayTouch(const std::string& path) const;
    // The access the outcome must give, judged with the policy's user.
    bool UserHasFullAccess(const std::string& path) const;
    // What the Agent needs of the path (see NeededAccess), judged the same way.
    bool UserHasNeededAccess(const std::string& path) const;

private:
    CommandPolicy m_policy;
};

using RemoteCommandPtr = NodeRef<BaseRemoteCommand>;

class CreateFolderCommand : public BaseRemoteCommand {
public:
    CreateFolderCommand() = default;
    explicit CreateFolderCommand(const std::string& folderPath);
    std::vector<std::string> Paths() const override { return {folderPath}; }
    bool Execute() override;
    void ToJson(json::Object& out) const override;
    void FromJson(const json::Object& fields) override;
    static constexpr const char* kTypeName = "create_folder";
    const char* TypeName() const override { return kTypeName; }
    std::string folderPath;
};

class FixFilePermissionsCommand : public BaseRemoteCommand {
public:
    FixFilePermissionsCommand() = default;
    explicit FixFilePermissionsCommand(const std::string& filePath) : filePath(filePath) {}
    std::vector<std::string> Paths() const override { return {filePath}; }
    bool Execute() override;
    void ToJson(json::Object& out) const override;
    void FromJson(const json::Object& fields) override;
    static constexpr const char* kTypeName = "fix_file_permissions";
    const char* TypeName() const override { return kTypeName; }
    std::string filePath;
};

class FixFolderPermissionsCommand : public BaseRemoteCommand {
public:
    FixFolderPermissionsCommand() = default;
    explicit FixFolderPermissionsCommand(const std::string& folderPath);
    std::vector<std::string> Paths() const override { return {folderPath}; }
    bool Execute() override;
    void ToJson(json::Object& out) const override;
    void FromJson(const json::Object& fields) override;
    static constexpr const char* kTypeName = "fix_folder_permissions";
    const char* TypeName() const override { return kTypeName; }
    std::string folderPath;
};

class PreallocateFileCommand : public BaseRemoteCommand {
public:
    PreallocateFileCommand() = default;
    PreallocateFileCommand(const std::string& filePath, uint64_t fileSize) : filePath(filePath), fileSize(fileSize) {}
    std::vector<std::string> Paths() const override { return {filePath}; }
    bool Execute() override;
    void ToJson(json::Object& out) const override;
    void FromJson(const json::Object& fields) override;
    static constexpr const char* kTypeName = "preallocate_file";
    const char* TypeName() const override { return kTypeName; }
    std::string filePath;
    uint64_t fileSize = 0;
};

class AddFirewallExceptionCommand : public BaseRemoteCommand {
public:
    AddFirewallExceptionCommand() = default;
    AddFirewallExceptionCommand(const std::string& path, const std::string& name)
        : applicationPath(path), applicationName(name) {}
    bool Execute() override { return true; }  // this platform keeps no firewall exceptions
    void ToJson(json::Object& out) const override;
    void FromJson(const json::Object& fields) override;
    static constexpr const char* kTypeName = "disable_firewall";
    const char* TypeName() const override { return kTypeName; }
    std::string applicationPath;
    std::string applicationName;
};

class CreateLinkCommand : public BaseRemoteCommand {
public:
    CreateLinkCommand() = default;
    CreateLinkCommand(const std::string& target, const std::string& link, const std::string& args,
                      const std::string& workingDir, const std::string& description)
        : target(target), link(link), args(args), workingDir(workingDir), description(description) {}
    std::vector<std::string> Paths() const override { return {target, link}; }
    bool Execute() override;
    void ToJson(json::Object& out) const override;
    void FromJson(const json::Object& fields) override;
    static constexpr const char* kTypeName = "create_link";
    const char* TypeName() const override { return kTypeName; }
    std::string target;
    std::string link;
    std::string args;
    std::string workingDir;
    std::string description;
};

class DeleteFolderCommand : public BaseRemoteCommand {
public:
    DeleteFolderCommand() = default;
    explicit DeleteFolderCommand(const std::string& folderPath) : folderPath(folderPath) {}
    std::vector<std::string> Paths() const override { return {folderPath}; }
    bool Execute() override;
    void ToJson(json::Object& out) const override;
    void FromJson(const json::Object& fields) override;
    static constexpr const char* kTypeName = "delete_folder";
    const char* TypeName() const override { return kTypeName; }
    std::string folderPath;
};

class ExecuteBinaryCommand : public BaseRemoteCommand {
public:
    ExecuteBinaryCommand() = default;
    ExecuteBinaryCommand(const std::string& binaryPath, const std::vector<std::string>& launchArguments, bool blocking)
        : binaryPath(binaryPath), launchArguments(launchArguments), blocking(blocking) {}
    std::vector<std::string> Paths() const override { return {binaryPath}; }
    bool Execute() override;
    void ToJson(json::Object& out) const override;
    void FromJson(const json::Object& fields) override;
    static constexpr const char* kTypeName = "execute";
    const char* TypeName() const override { return kTypeName; }
    std::string binaryPath;
    std::vector<std::string> launchArguments;
    bool blocking = false;
};

class MovePathCommand : public BaseRemoteCommand {
public:
    MovePathCommand() = default;
    MovePathCommand(const std::string& oldPath, const std::string& newPath) : oldPath(oldPath), newPath(newPath) {}
    std::vector<std::string> Paths() const override { return {oldPath, newPath}; }
    bool Execute() override;
    void ToJson(json::Object& out) const override;
    void FromJson(const json::Object& fields) override;
    static constexpr const char* kTypeName = "move_path";
    const char* TypeName() const override { return kTypeName; }
    std::string oldPath;
    std::string newPath;
};

class KeepAdminAliveCommand : public BaseRemoteCommand {
public:
    bool Execute() override { return true; }
    void ToJson(json::Object& out) const override;
    void FromJson(const json::Object&) override {}
    static constexpr const char* kTypeName = "ping_task";
    const char* TypeName() const override { return kTypeName; }
};

class SetProcessTokenCommand : public BaseRemoteCommand {
public:
    SetProcessTokenCommand() = default;
    SetProcessTokenCommand(int processId, const std::string& tokenString, bool tokenValue)
        : processTokenValue(tokenValue), processId(processId), processTokenString(tokenString) {}
    bool Execute() override;
    void ToJson(json::Object& out) const override;
    void FromJson(const json::Object& fields) override;
    static constexpr const char* kTypeName = "set_process_token";
    const char* TypeName() const override { return kTypeName; }
    bool processTokenValue = false;
    int processId = 0;
    std::string processTokenString;
};

// The command the body names (the last member that names one), or null.
RemoteCommandPtr ParseCommand(const json::Object& body);

// The members of a command body that carry a secret (null-terminated), for
// the masked copies in logs.
extern const char* const kCommandSecretMembers[];

// The folder part of a path with its separator ("" without one), bounded
// to 2047 characters.
std::string FolderPart(const std::string& path);

}  // namespace Admin
}  // namespace Agent
