// The engine core: runs each command through the Agent client with
// retries, puts every outcome on the result queue, and keeps one polling
// thread per product while a task of it is under way.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Launcher/Backend/Engine/CommandResult.h"

namespace Aurelis {
namespace Engine {
namespace Internal {

enum TrackerKind {
    kTrackInstall = 0,
    kTrackAgent = 1,
    kTrackVersion = 2,
    kTrackUpdate = 3,
    kTrackUninstall = 4,
    kTrackInstallCancel = 5,
    kTrackUpdateCancel = 6,
    kTrackLauncherUpdate = 7,
    kNoTracker = -1,
};

int KindToOp(int kind);

class Tracker;

class Executor {
public:
    // Over the Agent client these settings make, or over the caller's
    // (tests hand in their own).
    explicit Executor(const AgentClientSettings& settings);
    explicit Executor(std::unique_ptr<AgentInterface> client);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    bool Execute(BackendCommand& command);
    void StartTracker(const BackendCommand& command, int kind);
    void StopTracker(const BackendCommand& command);
    void RouteCommand(BackendCommand& command);
    void PushWaitMarker(const BackendCommand& command);
    bool PopResult(ResultHandle& out, int timeoutMs);
    void WakeWaiters();

private:
    friend class Tracker;
    // `trackerToStart`: the kind of tracker the result asks for, started
    // once the result is queued (kNoTracker for none).
    bool Attempt(BackendCommand& command, ResultHandle& handle, int& trackerToStart);
    // Stops the trackers a result ends; answers the kind it starts.
    int ApplyTrackerRules(const BackendCommand& command, const ResultHandle& handle);
    void Queue(ResultHandle& handle);
    void SetResultsEvent();
    void TrackerLoop(const std::shared_ptr<Tracker>& tracker);

    std::unique_ptr<AgentInterface> m_client;

    mutable std::mutex m_resultLock;
    std::condition_variable m_resultsChanged;
    std::deque<ResultHandle> m_results;
    bool m_resultsSignalled = false;  // the event: at most one pending signal

    std::mutex m_trackerLock;  // the map, the flags and the live count
    std::condition_variable m_trackerChanged;
    std::map<std::string, std::shared_ptr<Tracker>> m_trackers;
    int m_liveTrackers = 0;
    bool m_running = true;
};

}  // namespace Internal
}  // namespace Engine
}  // namespace Aurelis
