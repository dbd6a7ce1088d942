// A stand-in for the backend that a developer drives by hand: every
// operation answers at once with a canned result of the class the real
// backend would deliver; the tester's methods set the values and post
// results of their own.
#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "Launcher/App/Engine/Backend.h"
#include "Launcher/App/Progress/ConnectionInfo.h"

namespace Aurelis {

// Operations defined inline here return true and queue nothing, so a flow that waits for their
// outcome moves on only when the tester posts a result.
class MockEngine : public BackendInterface {
public:
    // The shared engine. The constructor is public too, and an engine made with it has its own
    // queue and values, which this one does not see.
    static MockEngine& Instance();
    MockEngine() = default;
    MockEngine(const MockEngine&) = delete;
    MockEngine& operator=(const MockEngine&) = delete;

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
    // Its outcome comes from PostGameLaunched or PostGameLaunchFailed, whichever the tester calls.
    bool LaunchGame(Game&, bool) override { return true; }
    bool RunConflictOperation(Game&, const std::string&, int) override { return true; }
    // PostInstallCancelled delivers the matching result.
    bool CancelTask(Game&) override { return true; }
    bool StopUpdate() override { return true; }
    bool ResetGamePreferences(Game&) override { return true; }
    bool RequestConnectionInfo(Game& ctx) override;
    bool GetDownloaderOptions() override;
    bool SetDownloaderOptions(bool, bool, bool, bool) override;
    bool CheckAgent() override;
    bool UpdateLauncher() override;
    bool QueryInstallDataUrl(const std::string& queryUrl, const std::string& productName) override;
    bool Uninstall(Game& ctx) override;
    bool StopAgentIfIdle(Game&) override { return true; }
    bool EnsureAgent() override { return true; }
    bool GetNextResult(ResultHandle& out, int timeoutMs) override;
    // Does nothing, so a reader blocked in GetNextResult returns on a pushed result or at its
    // timeout.
    void WakeResultWaiters() override {}
    void WaitForQueue() override;

    // The setters affect results built afterwards; those already queued keep their values.
    void SetInstalled(bool value) { m_installed = value; }
    void SetInstalling(bool value) { m_installing = value; }
    void SetNeedsRebase(bool value) { m_needsRebase = value; }
    void SetIgnoreSpeedTest(bool value) { m_ignoreSpeedTest = value; }
    // Has an effect only while at least one minimum spec value is set.
    void SetMinSpecPlayable(bool value) { m_minSpecPlayable = value; }
    void SetErrorCode(int value) { m_errorCode = value; }
    void SetErrorText(const QString& value) { m_errorText = value; }
    void SetConnectionInfo(const ConnectionInfo& value) { m_connection = value; }
    void SetMinSpecValue(const QString& key, const QString& value);

    // The progress values are fractions from 0 to 1, and the thresholds must rise, one for each
    // stage. `progress` is passed on as it is, while the other two are split over the stages.
    void PostProgress(int state, double progress, double updateProgress, double downloadProgress, bool playable,
                      std::uint64_t downloadTotal, std::uint64_t updateTotal, const std::vector<double>& thresholds);
    void PostLauncherUpdateProgress(bool criticalUpdate, bool updateApplied);
    void PostInstallCancelled();
    void PostGameLaunched();
    void PostGameLaunchFailed();

private:
    // Defined in the source file, so only code there can use it.
    template <typename T>
    T& Make(int type, const std::string& uid, ResultHandle& handle);
    void Push(ResultHandle& handle);

    // Guards m_results and m_signalled, and is the lock m_changed waits with; the values the
    // setters write are outside it.
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Oldest first; owns each result until GetNextResult moves it out.
    std::deque<ResultHandle> m_results;
    bool m_signalled = false;
    // Feeds RequestConnectionInfo and also the download rate in PostProgress.
    ConnectionInfo m_connection;
    // Read in two places: as the answer of CheckInstalled and to choose the command in
    // PostInstallCancelled.
    bool m_installed = false;
    bool m_installing = false;
    bool m_ignoreSpeedTest = false;
    bool m_needsRebase = false;
    QString m_errorText;
    // Goes out with every PostProgress unless unmet requirements or an error text replace it.
    int m_errorCode = 0;
    std::map<QString, QString> m_minSpec;
    bool m_minSpecPlayable = false;
};

}  // namespace Aurelis
