// Result objects of the engine's operations, the handle that owns one while
// it moves between threads, and the factory that builds a result from the
// command it answers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/Backend/Engine/CommandType.h"
#include "Launcher/Backend/Engine/EngineException.h"

namespace Aurelis {

// Base of the results. It copies the command's fields, so a result can outlive the command and
// still tell its reader which operation and uid it answers. It is polymorphic because ResultHandle
// deletes through this type and finds the real class by dynamic_cast.
class CommandResult {
public:
    explicit CommandResult(const BackendCommand& command)
        : type(command.type), params(command.params), uid(command.uid), failed(command.failed) {}
    virtual ~CommandResult() = default;
    virtual int GetErrorCode() const { return errorCode; }
    // Virtual because a result may hold more than one error field; InstallResult also counts those
    // of its forms.
    virtual bool HasError() const { return errorCode != 0; }
    // Re-raises the exception that ended the command (ErrorResult only).
    virtual void ThrowError() const;

    std::int32_t type;
    ParameterMap params;
    std::string uid;
    // Copied once, at construction: a command has to be marked failed before its result is
    // created. ResultHandle::Get reads this flag to decide whether to throw.
    bool failed;
    int errorCode = 0;
    // Ends polling: the executor stops the uid's tracker when a polled result has this set, and
    // starts none for a cancel that is already complete.
    bool complete = false;
    std::string message;
};

class ProgressResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    double progress = 0;
};

class UpdateProgressResult : public ProgressResult {
public:
    using ProgressResult::ProgressResult;
    int state = 0;
    bool playable = false;
    // In an install progress result that is neither complete nor failed, true makes the executor
    // poll update progress from then on.
    bool gamePresent = false;
    std::vector<double> thresholds;
    std::vector<double> downloadCurrent;
    std::vector<double> downloadTotal;
    std::vector<double> updateCurrent;
    std::vector<double> updateTotal;
    std::map<std::string, std::string> systemRequirements;
    std::int64_t downloadRate = 0;
    std::string authorization;
};

class AurelisUpdateProgressResult : public UpdateProgressResult {
public:
    using UpdateProgressResult::UpdateProgressResult;
    bool updateApplied = false;
    bool criticalUpdate = false;
};

// Results with no fields of their own still get separate classes, so that Get can tell them apart
// by type.
#define AURELIS_PLAIN_RESULT(Name)          \
    class Name : public CommandResult {     \
    public:                                 \
        using CommandResult::CommandResult; \
    }
// The executor also makes this one itself, already complete, when a cancel finds no tracker for
// its uid.
AURELIS_PLAIN_RESULT(DeleteResult);
AURELIS_PLAIN_RESULT(UpdateResult);
AURELIS_PLAIN_RESULT(ConfigAgentResult);
AURELIS_PLAIN_RESULT(SetOptionsResult);
AURELIS_PLAIN_RESULT(WaitForQueueResult);
#undef AURELIS_PLAIN_RESULT

class VersionResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    bool needsRebase = false;
};

class URLResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    std::string url;
    bool found = false;
};

class AurelisInfoResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    std::string patchUrl;
    std::string launchPath;
};

class AgentPresentResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    const std::string& Authorization() const { return m_authorization; }
    void SetAuthorization(const std::string& value) { m_authorization = value; }
    int Pid() const { return m_pid; }
    void SetPid(int value) { m_pid = value; }

private:
    std::string m_authorization;
    // Stays -1 until SetPid is called, so a result without a pid differs from one with pid 0.
    int m_pid = -1;
};

class GamePresentResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    bool present = false;
    bool installRunning = false;
    bool updateRunning = false;
    bool supportsMultibox = false;
    int pid = -1;
    int currentVersion = 0;
    std::string selectedLocale;
    std::string installDir;
    std::vector<std::string> installedLocales;
    std::vector<std::string> displayLocales;
};

class ConnectionInfoResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    std::int64_t total = 0;
    double completed = 0;
    std::int64_t downloaded = 0;
    std::int64_t downloadRate = 0;
    std::string localAddress;
    std::string publicAddress;
    std::int64_t p2pDownload = 0;
    std::int64_t p2pDownloadRate = 0;
    std::int64_t directDownload = 0;
    std::int64_t directDownloadRate = 0;
    std::int64_t uploaded = 0;
    std::int64_t uploadRate = 0;
};

// The three results whose only own fact is whether the Agent took the request.
class OutcomeResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    bool Succeeded() const { return m_succeeded; }
    void SetSucceeded(bool value) { m_succeeded = value; }

private:
    bool m_succeeded = false;
};

class LaunchResult : public OutcomeResult {
public:
    using OutcomeResult::OutcomeResult;
};
class SelectLocaleResult : public OutcomeResult {
public:
    using OutcomeResult::OutcomeResult;
};
class SetAlternateResult : public OutcomeResult {
public:
    using OutcomeResult::OutcomeResult;
};

// The initial values are what a reader sees for an option whose setter was not called: all on
// except ignoring the speed test.
class GetOptionsResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    bool P2PEnabled() const { return m_p2penable; }
    bool IgnoreSpeedTest() const { return m_ignorespeedtest; }
    bool BackfillWhilePlaying() const { return m_backfillwhileplaying; }
    bool BackfillAfterQuitting() const { return m_backfillafterquitting; }
    void SetP2PEnabled(bool value) { m_p2penable = value; }
    void SetIgnoreSpeedTest(bool value) { m_ignorespeedtest = value; }
    void SetBackfillWhilePlaying(bool value) { m_backfillwhileplaying = value; }
    void SetBackfillAfterQuitting(bool value) { m_backfillafterquitting = value; }

private:
    bool m_p2penable = true;
    bool m_ignorespeedtest = false;
    bool m_backfillwhileplaying = true;
    bool m_backfillafterquitting = true;
};

// The records of the install form exchange.
struct GameDirForm {
    // Each form has its own error, where 0 means none; the warning beside this one does not count
    // in GetFirstErrorCode.
    int error = 0;
    int warning = 0;
    std::string defaultDir;
    std::string dirname;
    std::int64_t requiredSpace = 0;
    bool replaceInstall = false;
    std::string gameDir;
};

struct TomePathForm {
    std::string tomePath;
    std::string tomeDir;
    std::string tomeTorrent;
    int error = 0;
};

struct LanguageForm {
    std::vector<std::string> defaults;
    std::vector<std::string> list;
    std::vector<std::string> languages;
    int error = 0;
};

struct EulaForm {
    std::string url;
    bool eula = false;
    int error = 0;
};

// Gathers the forms of the install exchange. The first nonzero code wins, in the order errorCode,
// gameDir, tomePath, language, eula: with language.error 5 and eula.error 9, GetFirstErrorCode
// gives 5.
class InstallResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    // Can be true while GetErrorCode gives 0, because that one reads errorCode alone; use
    // GetFirstErrorCode for the code behind this answer.
    bool HasError() const override { return GetFirstErrorCode() != 0; }
    virtual int GetFirstErrorCode() const;

    GameDirForm gameDir;
    TomePathForm tomePath;
    LanguageForm language;
    EulaForm eula;
    // Once true on a setup, language, folder or ticket result, the executor starts polling install
    // progress for the uid.
    bool finalized = false;
    std::string responseUri;
};

class InstallTicketResult : public InstallResult {
public:
    using InstallResult::InstallResult;
    std::string resultUri;
};

// Carries an engine exception from the thread that caught it to the one that reads the result. The
// throw happens through Get, and only if the command was marked failed before this object was
// built.
class ErrorResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    void SetException(const EngineException& exception) { m_exception = exception; }
    const EngineException& GetException() const { return m_exception; }
    // Throws a copy, so the stored exception remains and each further read raises it again.
    void ThrowError() const override { throw EngineException(m_exception); }

private:
    EngineException m_exception;
};

// Owns at most one result; moving empties the source; never copied.
class ResultHandle {
public:
    ResultHandle() = default;
    // m_result starts out null, so the swap leaves the source empty.
    ResultHandle(ResultHandle&& other) noexcept { Swap(other); }
    // Going through a temporary makes self-move harmless: the result moves out to taken and is
    // swapped back. Otherwise the earlier result ends up in taken and is destroyed on return.
    ResultHandle& operator=(ResultHandle&& other) noexcept {
        ResultHandle taken(std::move(other));
        Swap(taken);
        return *this;
    }
    ResultHandle(const ResultHandle&) = delete;
    ResultHandle& operator=(const ResultHandle&) = delete;

    void Swap(ResultHandle& other) noexcept { m_result.swap(other.m_result); }
    void Reset() { m_result.reset(); }
    bool Empty() const { return !m_result; }
    // The handle keeps ownership; the pointer is null when the handle is empty.
    CommandResult* Raw() const { return m_result.get(); }

    // Typed access: an empty handle (or a result of another class) raises
    // code 7, a failed command's result re-raises its exception.
    template <typename T>
    T& Get() const {
        if (!m_result) throw EngineException(kEngineMissingData);
        // Has to come before the cast: a caller asking for URLResult on a failed command holds an
        // ErrorResult, and the cast would turn the stored exception into a plain code 7.
        if (m_result->failed) m_result->ThrowError();
        // A derived class passes too: Get<InstallResult> accepts an InstallTicketResult, and
        // Get<CommandResult> any result that has not failed.
        T* typed = dynamic_cast<T*>(m_result.get());
        if (!typed) throw EngineException(kEngineMissingData);
        return *typed;
    }

    // A friend because the handle has no public way to take in a bare result.
    template <typename T>
    friend T* CreateResult(const BackendCommand& command, ResultHandle& out);

private:
    std::unique_ptr<CommandResult> m_result;
};

// Builds a T from the command in fresh storage and hands it to `out`; the
// handle's earlier result is destroyed.
template <typename T>
T* CreateResult(const BackendCommand& command, ResultHandle& out) {
    // The object is built before `out` is touched, so if construction throws, the handle keeps its
    // earlier result.
    auto made = std::make_unique<T>(command);
    T* raw = made.get();
    ResultHandle fresh;
    fresh.m_result = std::move(made);
    // The earlier result moves into `fresh` and dies on return. The returned pointer stays good
    // while some handle owns the object, since moving a handle does not move the object.
    out.Swap(fresh);
    return raw;
}

}  // namespace Aurelis
