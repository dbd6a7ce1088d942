// The flow's one way to the engine: every operation queues one command and
// returns at once; a command thread runs the commands in order through the
// executor, whose result queue the flow reads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Launcher/Backend/Engine/CommandResult.h"

namespace Aurelis {

// A forward declaration is enough because this header passes Game by reference; a source that
// reads its fields needs the full definition.
struct Game;

namespace Engine {
namespace Internal {
// Incomplete here, yet one Backend constructor takes a unique_ptr to it by value, so code that
// calls that constructor must see the full type to be able to destroy the argument.
class Executor;
}
}  // namespace Engine

// FlowController owns its engine through this type, so Backend and MockEngine are interchangeable
// to it. The bool an operation returns does not carry the outcome, which arrives as a result from
// GetNextResult.
class BackendInterface {
public:
    // Virtual because FlowController deletes the engine through a unique_ptr to this base.
    virtual ~BackendInterface() = default;
    // FlowController hands some operations the registry's own record and others a local copy that
    // ends with the call, so an implementation must take what it needs from ctx before it returns.
    virtual bool RequestClientInfo(Game& ctx) = 0;
    virtual bool CheckInstalled(Game& ctx) = 0;
    virtual bool ConfigAgent(Game& ctx) = 0;
    virtual bool SubmitInstallTicket(Game& ctx, const std::map<std::string, std::string>& form) = 0;
    virtual bool SelectLocale(Game& ctx, const std::string& locale) = 0;
    virtual bool SetAlternate(Game& ctx, bool alternate) = 0;
    virtual bool StartInstallFromBlob(Game& ctx) = 0;
    virtual bool SetInstallLanguages(Game& ctx, const std::vector<std::string>& languages) = 0;
    virtual bool SetInstallFolder(Game& ctx, const std::string& folder, bool replaceInstall) = 0;
    virtual bool SetTomePath(Game& ctx) = 0;
    virtual bool CheckRebase(Game& ctx) = 0;
    virtual bool StartUpdate(Game& ctx) = 0;
    virtual bool LaunchGame(Game& ctx, bool run64bit) = 0;
    virtual bool RunConflictOperation(Game& ctx, const std::string& conflictUri, int code) = 0;
    virtual bool CancelTask(Game& ctx) = 0;
    virtual bool StopUpdate() = 0;
    virtual bool ResetGamePreferences(Game& ctx) = 0;
    virtual bool RequestConnectionInfo(Game& ctx) = 0;
    virtual bool GetDownloaderOptions() = 0;
    // Four flags of one type: two of them swapped still compile, so check the order at every call.
    virtual bool SetDownloaderOptions(bool p2pEnable, bool ignoreSpeedTest, bool backfillWhilePlaying,
                                      bool backfillAfterQuitting) = 0;
    virtual bool CheckAgent() = 0;
    virtual bool UpdateLauncher() = 0;
    virtual bool QueryInstallDataUrl(const std::string& queryUrl, const std::string& productName) = 0;
    virtual bool Uninstall(Game& ctx) = 0;
    virtual bool StopAgentIfIdle(Game& ctx) = 0;
    virtual bool EnsureAgent() = 0;
    // False means that no result was handed over, not that a command failed. MockEngine leaves
    // `out` untouched in that case and treats a timeout of zero or less as a poll.
    virtual bool GetNextResult(ResultHandle& out, int timeoutMs) = 0;
    // FlowController::onFSMExit calls this right after it clears its running flag, so that a
    // reader blocked in GetNextResult need not sit out its timeout.
    virtual void WakeResultWaiters() = 0;
    // Has no return value to test; MockEngine answers it with a WaitForQueueResult, which the
    // reader meets after the results queued before it.
    virtual void WaitForQueue() = 0;
};

class Backend : public BackendInterface {
public:
    // Over an executor of the Agent client these settings make.
    explicit Backend(const AgentClientSettings& settings);
    // Over an executor of the caller's (tests give one with their own client).
    explicit Backend(std::unique_ptr<Engine::Internal::Executor> executor);
    // Defined out of line because Impl is incomplete here, and unique_ptr needs the full type to
    // delete it.
    ~Backend() override;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    bool RequestClientInfo(Game& ctx) override;
    bool CheckInstalled(Game& ctx) override;
    bool ConfigAgent(Game& ctx) override;
    bool SubmitInstallTicket(Game& ctx, const std::map<std::string, std::string>& form) override;
    bool SelectLocale(Game& ctx, const std::string& locale) override;
    bool SetAlternate(Game& ctx, bool alternate) override;
    bool StartInstallFromBlob(Game& ctx) override;
    bool SetInstallLanguages(Game& ctx, const std::vector<std::string>& languages) override;
    bool SetInstallFolder(Game& ctx, const std::string& folder, bool replaceInstall) override;
    bool SetTomePath(Game& ctx) override;
    bool CheckRebase(Game& ctx) override;
    bool StartUpdate(Game& ctx) override;
    bool LaunchGame(Game& ctx, bool run64bit) override;
    bool RunConflictOperation(Game& ctx, const std::string& conflictUri, int code) override;
    bool CancelTask(Game& ctx) override;
    bool StopUpdate() override;
    bool ResetGamePreferences(Game& ctx) override;
    bool RequestConnectionInfo(Game& ctx) override;
    bool GetDownloaderOptions() override;
    bool SetDownloaderOptions(bool p2pEnable, bool ignoreSpeedTest, bool backfillWhilePlaying,
                              bool backfillAfterQuitting) override;
    bool CheckAgent() override;
    bool UpdateLauncher() override;
    bool QueryInstallDataUrl(const std::string& queryUrl, const std::string& productName) override;
    bool Uninstall(Game& ctx) override;
    bool StopAgentIfIdle(Game& ctx) override;
    bool EnsureAgent() override;
    bool GetNextResult(ResultHandle& out, int timeoutMs) override;
    void WakeResultWaiters() override;
    void WaitForQueue() override;

    // Declared in the public part, so code outside the class can name the type while the pointer
    // to it stays private.
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The "install_data" bodies; every value goes in through the JSON escaper.
std::string MakeTomePathInstallData(const Game& ctx);
// The folder and the replace flag come beside ctx, which is const here;
// FlowController::SetInstallFolder takes the flag from the record's own replaceInstall.
std::string MakeInstallFolderData(const Game& ctx, const std::string& folder, bool replaceInstall);
std::string MakeLanguageInstallData(const Game& ctx, const std::vector<std::string>& languages);
std::string MakeBlobInstallData(const Game& ctx);
std::string MakeFinalInstallData(const Game& ctx, const std::map<std::string, std::string>& form);

}  // namespace Aurelis
