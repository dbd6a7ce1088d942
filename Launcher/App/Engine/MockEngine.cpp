/*
 * Plays the engine in memory. An operation that answers builds a result of the class for its
 * command with Make, fills in fixed or tester-set values and hands it to Push, which puts it at
 * the back of a queue; GetNextResult takes results from the front. There is no command thread, so
 * the result is already queued when the operation returns. The Post methods feed the same queue
 * with progress, cancel and launch results, which no operation produces by itself.
 */
#include "Launcher/App/Engine/MockEngine.h"

#include <chrono>

#include "Launcher/App/Product/ProductRegistry.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Aurelis {

namespace {

// The uid of results made without a Game at hand, such as the options and the posted results; the
// agent and launcher commands carry fixed names of their own.
constexpr const char kMockUid[] = "av";
const std::vector<std::string> kLocales = {"enUS", "frFR", "koKR", "zhCN", "ptBR", "esES", "esMX"};

// Characters outside Latin-1 do not survive the conversion, and the copy stops at the first null
// character. The temporary byte array lives until the returned string has been built from it.
std::string Ascii(const QString& text) { return text.toLatin1().constData(); }

// The part of one stage that is done, as a count of `total`.
double StageDone(double done, double lo, double hi, std::uint64_t total) {
    // With a stage from 0.25 to 0.75 and a total of 1000, a `done` of 0.2 gives 0, 0.5 gives 500
    // and 0.75 or more gives 1000. A stage of no width counts as full once `done` reaches its
    // start, which also keeps the division away from zero.
    if (done < lo) return 0;
    const double fraction = done >= hi || hi <= lo ? 1.0 : (done - lo) / (hi - lo);
    return static_cast<double>(total) * fraction;
}

}  // namespace

MockEngine& MockEngine::Instance() {
    // Built on the first call, and by one thread only even if several call at once.
    static MockEngine engine;
    return engine;
}

// The result belongs to `handle`; the reference returned is for filling it in. Set every field
// before Push, because from then on the reader may take the result and destroy it.
template <typename T>
T& MockEngine::Make(int type, const std::string& uid, ResultHandle& handle) {
    BackendCommand command;
    command.type = type;
    command.uid = uid;
    return *CreateResult<T>(command, handle);
}

// Leaves the caller's handle moved from, so each handle can be pushed once.
void MockEngine::Push(ResultHandle& handle) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_results.emplace_back(std::move(handle));
    // Raised with each result and cleared by the next read that returns. After two pushes the
    // first read clears it, and the second still gets through because the queue is not empty.
    m_signalled = true;
    m_changed.notify_all();
}

bool MockEngine::GetNextResult(ResultHandle& out, int timeoutMs) {
    std::unique_lock<std::mutex> hold(m_lock);
    // The lock is released while waiting, so Push can get in. The condition is tested before the
    // first wait and after each wake, so a result already queued returns at once and a stray wake
    // does not end the wait.
    m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                       [this] { return m_signalled || !m_results.empty(); });
    m_signalled = false;
    if (m_results.empty()) return false;
    out = std::move(m_results.front());
    m_results.pop_front();
    return true;
}

// The variadic part holds statements that run with `result` in scope, after Make and before Push.
// Being variadic, it also accepts the commas in brace lists such as the languages of
// StartInstallFromBlob. The cast to void keeps the compiler quiet when no statements are given. It
// ends in `return true`, so it fits only functions returning bool, and nothing after it runs.
#define AURELIS_MOCK(Class, type, uid, ...)             \
    do {                                                \
        ResultHandle handle;                            \
        Class& result = Make<Class>(type, uid, handle); \
        (void)result;                                   \
        __VA_ARGS__;                                    \
        Push(handle);                                   \
        return true;                                    \
    } while (0)

bool MockEngine::RequestClientInfo(Game& ctx) {
    // The .invalid top-level domain is reserved, so this address does not resolve to a real
    // server.
    AURELIS_MOCK(AurelisInfoResult, CmdClientInfo, ctx.code, result.patchUrl = "http://patch.invalid/");
}
bool MockEngine::CheckInstalled(Game& ctx) {
    // Only `present` follows the tester's setting; the version and both locale lists are filled in
    // either way.
    AURELIS_MOCK(GamePresentResult, CmdCheckInstalled, ctx.code, result.present = m_installed;
                 result.currentVersion = 6285; result.installedLocales = kLocales; result.displayLocales = kLocales);
}
bool MockEngine::ConfigAgent(Game& ctx) { AURELIS_MOCK(ConfigAgentResult, CmdConfigAgent, ctx.code); }
bool MockEngine::SubmitInstallTicket(Game& ctx, const std::map<std::string, std::string>& form) {
    // Echoes the form back as the result's params and reports the install as finalized; a product
    // code of "abc" gives the result URI "install/abc".
    AURELIS_MOCK(InstallTicketResult, CmdSubmitInstallTicket, ctx.code, result.params = form; result.finalized = true;
                 result.resultUri = "install/" + ctx.code);
}
bool MockEngine::SelectLocale(Game& ctx, const std::string&) {
    AURELIS_MOCK(SelectLocaleResult, CmdSelectLocale, ctx.code, result.SetSucceeded(true));
}
bool MockEngine::SetAlternate(Game& ctx, bool) {
    AURELIS_MOCK(SetAlternateResult, CmdSetAlternate, ctx.code, result.SetSucceeded(true));
}
bool MockEngine::StartInstallFromBlob(Game& ctx) {
    // Supplies the choices an install begins with: space, default folder, and the languages with
    // one preselected. It leaves `finalized` at its default, while the language, folder and tome
    // path answers set it.
    AURELIS_MOCK(InstallResult, CmdInstallSetup, ctx.code, result.gameDir.requiredSpace = 15100000000LL;
                 result.gameDir.defaultDir = "C:\\Program Files\\"; result.gameDir.dirname = ctx.code;
                 result.language.list = {"deDE", "enGB", "enSG", "enUS", "esES", "esMX", "frFR", "itIT", "koKR", "plPL",
                                         "ptBR", "ptPT", "ruRU", "trTR", "zhCN", "zhTW", "enCN", "enTW"};
                 result.language.defaults = {"enUS"});
}
bool MockEngine::SetInstallLanguages(Game& ctx, const std::vector<std::string>& languages) {
    AURELIS_MOCK(InstallResult, CmdInstallLanguages, ctx.code, result.finalized = true;
                 result.language.languages = languages);
}
bool MockEngine::SetInstallFolder(Game& ctx, const std::string& folder, bool) {
    AURELIS_MOCK(InstallResult, CmdInstallFolder, ctx.code, result.finalized = true; result.gameDir.gameDir = folder);
}
bool MockEngine::SetTomePath(Game& ctx) {
    // Shares its command type with StartInstallFromBlob, so a reader has to tell the two answers
    // apart by `finalized`.
    AURELIS_MOCK(InstallResult, CmdInstallSetup, ctx.code, result.finalized = true);
}
bool MockEngine::CheckRebase(Game& ctx) {
    AURELIS_MOCK(VersionResult, CmdCheckRebase, ctx.code, result.complete = true; result.needsRebase = m_needsRebase);
}
// Answers the start of the update alone; progress follows only when the tester calls PostProgress.
bool MockEngine::StartUpdate(Game& ctx) { AURELIS_MOCK(UpdateResult, CmdStartUpdate, ctx.code); }
bool MockEngine::RequestConnectionInfo(Game& ctx) {
    AURELIS_MOCK(ConnectionInfoResult, CmdConnectionInfo, ctx.code, const ConnectionInfo& c = m_connection;
                 result.total = c.total; result.completed = c.completed; result.downloaded = c.downloaded;
                 result.downloadRate = c.downloadRate; result.localAddress = Ascii(c.localAddress);
                 result.publicAddress = Ascii(c.publicAddress); result.p2pDownload = c.p2pDownloaded;
                 result.p2pDownloadRate = c.p2pDownloadRate; result.directDownload = c.directDownloaded;
                 result.directDownloadRate = c.directDownloadRate; result.uploaded = c.uploaded;
                 result.uploadRate = c.uploadRate);
}
bool MockEngine::GetDownloaderOptions() {
    AURELIS_MOCK(GetOptionsResult, CmdGetOptions, kMockUid, result.SetIgnoreSpeedTest(m_ignoreSpeedTest));
}
bool MockEngine::SetDownloaderOptions(bool, bool, bool, bool) {
    // The options passed in are not kept: a later GetDownloaderOptions still reports what
    // SetIgnoreSpeedTest set.
    AURELIS_MOCK(SetOptionsResult, CmdSetOptions, kMockUid);
}
bool MockEngine::CheckAgent() { AURELIS_MOCK(UpdateProgressResult, CmdAgentStatus, "agent", result.complete = true); }
bool MockEngine::UpdateLauncher() { AURELIS_MOCK(UpdateResult, CmdUpdateLauncher, "Client", result.complete = true); }
bool MockEngine::QueryInstallDataUrl(const std::string&, const std::string&) {
    AURELIS_MOCK(URLResult, CmdInstallDataUrl, "Client", result.complete = true; result.found = true);
}
// Leaves `complete` at its default, unlike the DeleteResult that PostInstallCancelled posts.
bool MockEngine::Uninstall(Game& ctx) { AURELIS_MOCK(DeleteResult, CmdUninstall, ctx.code); }

// Written out by hand because the macro returns true and this method returns nothing.
void MockEngine::WaitForQueue() {
    ResultHandle handle;
    Make<WaitForQueueResult>(CmdWaitForQueue, kMockUid, handle);
    Push(handle);
}
#undef AURELIS_MOCK

void MockEngine::SetMinSpecValue(const QString& key, const QString& value) {
    if (value.isEmpty()) {
        // An empty value removes the entry instead of storing it, since PostProgress treats any
        // entry at all as a requirements report. Erasing an unknown key does nothing.
        m_minSpec.erase(key);
    } else {
        m_minSpec[key] = value;
    }
}

void MockEngine::PostProgress(int state, double progress, double updateProgress, double downloadProgress, bool playable,
                              std::uint64_t downloadTotal, std::uint64_t updateTotal,
                              const std::vector<double>& thresholds) {
    ResultHandle handle;
    // The installing flag decides whether the same figures go out as install or as update
    // progress.
    auto& result = Make<UpdateProgressResult>(m_installing ? CmdInstallProgress : CmdUpdateProgress, kMockUid, handle);
    result.state = state;
    result.progress = progress;
    result.playable = playable;
    result.thresholds = thresholds;
    result.complete = state == 1004;
    result.downloadRate = m_connection.downloadRate;
    result.errorCode = m_errorCode;
    const std::size_t n = thresholds.size();
    // One entry per threshold goes into each of the four lists. The first stage starts at 0
    // whatever thresholds[0] holds, and the last one ends at 1. With thresholds {0.2, 0.6} the
    // stages are 0 to 0.6 and 0.6 to 1; a download progress of 0.8 and a total of 1000 then give
    // 1000 and 500.
    for (std::size_t i = 0; i < n; ++i) {
        const double lo = i == 0 ? 0.0 : thresholds[i];
        const double hi = i + 1 == n ? 1.0 : thresholds[i + 1];
        result.downloadCurrent.push_back(StageDone(downloadProgress, lo, hi, downloadTotal));
        result.downloadTotal.push_back(static_cast<double>(downloadTotal));
        result.updateCurrent.push_back(StageDone(updateProgress, lo, hi, updateTotal));
        result.updateTotal.push_back(static_cast<double>(updateTotal));
    }
    // Requirements take precedence: with even one entry the error text is not looked at. If they
    // are marked playable, the state and error code set above stand.
    if (!m_minSpec.empty()) {
        for (const auto& entry : m_minSpec) result.systemRequirements[Ascii(entry.first)] = Ascii(entry.second);
        if (!m_minSpecPlayable) {
            // Replaces both the tester's error code and the state passed in; `complete` was
            // already worked out from the passed state and stays.
            result.errorCode = Agent::Code(Agent::AgentError::kSpecUnmet);
            result.state = 1200;
        }
    } else if (!m_errorText.isEmpty()) {
        // Replaces the code from SetErrorCode but keeps the state passed in.
        result.errorCode = Agent::Code(Agent::AgentError::kSystemFailed);
        result.message = Ascii(m_errorText);
    }
    Push(handle);
}

void MockEngine::PostLauncherUpdateProgress(bool criticalUpdate, bool updateApplied) {
    ResultHandle handle;
    auto& result = Make<AurelisUpdateProgressResult>(CmdLauncherUpdateProgress, kMockUid, handle);
    result.complete = true;
    result.criticalUpdate = criticalUpdate;
    result.updateApplied = updateApplied;
    Push(handle);
}

void MockEngine::PostInstallCancelled() {
    ResultHandle handle;
    // An installed game can only have an update to cancel, so the flag picks which of the two poll
    // commands this result answers.
    Make<DeleteResult>(m_installed ? CmdPollCancelUpdate : CmdPollCancelInstall, kMockUid, handle).complete = true;
    Push(handle);
}

void MockEngine::PostGameLaunched() {
    ResultHandle handle;
    Make<LaunchResult>(CmdLaunchGame, kMockUid, handle).SetSucceeded(true);
    Push(handle);
}

void MockEngine::PostGameLaunchFailed() {
    ResultHandle handle;
    Make<LaunchResult>(CmdLaunchGame, kMockUid, handle).SetSucceeded(false);
    Push(handle);
}

}  // namespace Aurelis
