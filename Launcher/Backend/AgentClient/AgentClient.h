// The launcher's client of the Agent's local HTTP and JSON interface: finds
// or starts the Agent, keeps the request token, and performs one engine
// command at a time (from several threads at once), filling its result.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Launcher/Backend/Engine/CommandResult.h"

namespace json {
class Object;
}

namespace Agent {
class AsyncStatusCheck;
}

namespace Aurelis {

class AgentInterface {
public:
    virtual ~AgentInterface() = default;
    virtual bool Perform(const BackendCommand& command, ResultHandle& result) = 0;
    virtual void EnsureAgent() = 0;
};

// What the client is told about the program that hosts it.
struct AgentClientSettings {
    std::string launcherPath;  // the launcher bundle beside the game, for finding the Agent
    std::string locale;        // passed to an Agent the client starts
    std::string mainLogPath;   // the "[AgentClient]" operation lines, on channel 4
    int channel = 1;           // the release channel an Agent must serve
};

class AgentClient : public AgentInterface {
public:
    explicit AgentClient(const AgentClientSettings& settings);
    ~AgentClient() override;
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;

    bool Perform(const BackendCommand& command, ResultHandle& result) override;
    void EnsureAgent() override;
    virtual bool QueryAgentPresent();

    // The process-wide request token, read and replaced under one lock.
    class AuthorizationToken {
    public:
        static std::string Get();
        static void Set(const std::string& token);  // an empty token changes nothing
    };

    struct Impl;
    static std::string BuildBaseUrl(const Impl& impl, bool withSlash);
    static bool ResourceExists(const Impl& impl, const std::string& url);
    static const char* GetLogPath();

    // Reply reading.
    static bool ParseReply(const std::string& text, json::Object& object);
    static bool ReadString(const json::Object& object, const char* name, std::string& target);
    static bool ReadInteger(const json::Object& object, const char* name, int& target);
    static bool ReadStringArray(const json::Object& object, const char* name, std::vector<std::string>& target);
    static bool ReadNumberArray(const json::Object& object, const char* name, std::vector<double>& target);
    static bool ReadUpdateProgress(const json::Object& object, UpdateProgressResult& result);
    static bool ReadAurelisUpdateProgress(const json::Object& object, AurelisUpdateProgressResult& result);
    static bool ReadVersion(const json::Object& object, VersionResult& result);
    static bool ReadUpdate(const json::Object& object, UpdateResult& result);
    static bool ReadOutcome(const json::Object& object, OutcomeResult& result);
    static bool ReadAurelisInfo(const json::Object& object, AurelisInfoResult& result);
    static bool ReadGamePresent(const json::Object& object, GamePresentResult& result);
    static bool ReadConnectionInfo(const json::Object& object, ConnectionInfoResult& result);
    static bool ReadGetOptions(json::Object& object, const BackendCommand& command, ResultHandle& handle);
    static bool ReadAgentPresent(json::Object& object, const BackendCommand& command, ResultHandle& handle);
    static bool ReadConfigAgent(const json::Object& object, const BackendCommand& command, ResultHandle& handle);
    static bool ReadDelete(const json::Object& object, DeleteResult& result);

    // Install forms.
    static std::string GetInstallData(const CommandResult& result);
    static bool ReadInstallReply(const json::Object& object, InstallResult& result);
    static bool ReadInstallTicketReply(const json::Object& object, InstallTicketResult& result);
    static bool ReadEulaForm(const json::Object& form, EulaForm& record);
    static bool ReadTomePathForm(const json::Object& form, TomePathForm& record);
    static bool ReadGameDirForm(const json::Object& form, GameDirForm& record);
    static bool ReadLanguageForm(const json::Object& form, LanguageForm& record);
    static bool ReadGameDirFormMember(const json::Object& parent, const char* name, GameDirForm& record);

    // The locator, for the driver's report of where the Agent was found.
    const Agent::AsyncStatusCheck& Locator() const;

private:
    bool Dispatch(const BackendCommand& command, ResultHandle& handle);
    void StopAgentIfIdle(const BackendCommand& command);

    std::unique_ptr<Impl> m_impl;
};

}  // namespace Aurelis
