/*
 * Runs backend commands against the Agent client, queues their results for a reader and keeps long
 * operations polled. Execute routes a command, performs it with retries, queues the result and may
 * start a tracker; a tracker is a detached thread, one per uid, that feeds poll commands back
 * through Execute. Trackers and the running flag are under one lock, the result queue and its
 * signal under another, and neither is taken while the other is held. A command's result has to be
 * queued before its tracker starts.
 */
#include "Launcher/Backend/Engine/Executor.h"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace Aurelis {
namespace Engine {
namespace Internal {

namespace {

// Retries after the first attempt, so a command that keeps failing is tried 11 times.
constexpr int kRetries = 10;
constexpr auto kPollInterval = std::chrono::milliseconds(500);
constexpr const char kEngineLog[] = "Logs/engine.log";

bool IsAgentError(int code) { return Agent::IsFailure(code); }

}  // namespace

// State of one polling thread, shared by the tracker map and the thread itself, so it outlives
// whichever lets go first.
class Tracker {
public:
    Tracker(const std::string& uid, int kind) : uid(uid), kind(kind) {}
    const std::string uid;
    int kind;             // under the executor's tracker lock
    bool stop = false;    // likewise
    bool ending = false;  // its loop has ended: never retargeted again
};

// The kind is the index into the table, so the table's order has to agree with the kTrack values:
// kind 3 polls CmdUpdateProgress. A kind outside 0 to 7 gives CmdNone, which Execute turns down,
// and that ends the tracker's loop.
int KindToOp(int kind) {
    static const int kOps[] = {CmdInstallProgress,  CmdAgentStatus,           CmdVersionStatus,
                               CmdUpdateProgress,   CmdUninstallProgress,     CmdPollCancelInstall,
                               CmdPollCancelUpdate, CmdLauncherUpdateProgress};
    return kind >= 0 && kind < 8 ? kOps[kind] : CmdNone;
}

Executor::Executor(const AgentClientSettings& settings) : Executor(std::make_unique<AgentClient>(settings)) {}

Executor::Executor(std::unique_ptr<AgentInterface> client) : m_client(std::move(client)) {}

// Tracker threads are detached and use this object, so the wait on m_liveTrackers stands in for a
// join. The tracker lock is let go while the results event is raised, and anyone waiting in
// PopResult wakes.
Executor::~Executor() {
    std::unique_lock<std::mutex> hold(m_trackerLock);
    m_running = false;
    m_trackerChanged.notify_all();
    hold.unlock();
    SetResultsEvent();
    hold.lock();
    // A tracker ends after its current request; its sleep ends at once.
    m_trackerChanged.wait(hold, [this] { return m_liveTrackers == 0; });
}

// The flag keeps a signal that comes while nobody waits: the next PopResult returns at once
// instead of sleeping through it.
void Executor::SetResultsEvent() {
    std::lock_guard<std::mutex> hold(m_resultLock);
    m_resultsSignalled = true;
    m_resultsChanged.notify_all();
}

void Executor::WakeWaiters() { SetResultsEvent(); }

void Executor::Queue(ResultHandle& handle) {
    {
        // The lock ends with this block because SetResultsEvent takes the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> hold(m_resultLock);
        m_results.emplace_back(std::move(handle));
    }
    SetResultsEvent();
}

// The marker goes in behind the results already queued, so a reader that pops it has been handed
// all of those before it.
void Executor::PushWaitMarker(const BackendCommand& command) {
    ResultHandle handle;
    CreateResult<WaitForQueueResult>(command, handle);
    std::lock_guard<std::mutex> hold(m_resultLock);
    m_results.emplace_back(std::move(handle));
}

// Hands out results in queue order. False means a time-out or a wake-up without a result, not an
// error; a time-out of 0 or less only looks at the queue.
bool Executor::PopResult(ResultHandle& out, int timeoutMs) {
    std::unique_lock<std::mutex> hold(m_resultLock);
    m_resultsChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                              // A result already waiting is taken at once, signalled or not.
                              [this] { return m_resultsSignalled || !m_results.empty(); });
    // One signal can stand for several results. Clearing it loses none, since the wait also passes
    // while the queue is not empty.
    m_resultsSignalled = false;
    if (m_results.empty()) return false;
    out = std::move(m_results.front());
    m_results.pop_front();
    return true;
}

// Keeps one tracker per uid. A live one is given the new kind and its stop request is withdrawn,
// so its next poll uses the new operation without a second thread.
void Executor::StartTracker(const BackendCommand& command, int kind) {
    std::lock_guard<std::mutex> hold(m_trackerLock);
    auto it = m_trackers.find(command.uid);
    if (it != m_trackers.end() && !it->second->ending) {
        it->second->kind = kind;
        it->second->stop = false;
        return;
    }
    auto tracker = std::make_shared<Tracker>(command.uid, kind);
    m_trackers[command.uid] = tracker;
    // Counted before the thread exists, so the destructor cannot miss it; undone below if the
    // thread fails to start.
    ++m_liveTrackers;
    try {
        std::thread([this, tracker] { TrackerLoop(tracker); }).detach();
    } catch (const std::system_error&) {
        --m_liveTrackers;
        m_trackers.erase(command.uid);
    }
}

// Only sets a flag that the loop checks before its next poll; a StartTracker for the same uid
// before then cancels the stop.
void Executor::StopTracker(const BackendCommand& command) {
    std::lock_guard<std::mutex> hold(m_trackerLock);
    auto it = m_trackers.find(command.uid);
    if (it != m_trackers.end()) {
        it->second->stop = true;
        m_trackerChanged.notify_all();
    }
}

// Turns a general cancel into the one that fits what the uid's tracker is polling. The command is
// changed in place, so a retry keeps the chosen type and does not look at the tracker again.
void Executor::RouteCommand(BackendCommand& command) {
    if (command.type == CmdCancelTask) {
        int kind = -1;
        {
            // Copies the kind and lets go of the lock, since StopTracker below takes it again.
            std::lock_guard<std::mutex> hold(m_trackerLock);
            auto it = m_trackers.find(command.uid);
            if (it != m_trackers.end()) kind = it->second->kind;
        }
        if (kind < 0) {
            command.type = CmdCancelWithoutTask;
        } else if (kind == kTrackInstall) {
            command.type = CmdCancelInstall;
            StopTracker(command);
        } else if (kind == kTrackUpdate) {
            command.type = CmdCancelUpdate;
            StopTracker(command);
        } else {
            // For the other kinds the command is dropped: Attempt returns false and no result is
            // queued.
            command.type = CmdNone;
        }
    } else if (command.type == CmdCancelRunningTask || command.type == CmdResolveLaunchConflict ||
               command.type == CmdResolveLocaleConflict) {
        StopTracker(command);
    }
}

// Decides from a result whether polling stops, starts or changes kind; kNoTracker leaves a running
// tracker as it is. Get throws for a failed or unexpected result, which lands in Execute's handler
// like a failure of the client.
int Executor::ApplyTrackerRules(const BackendCommand& command, const ResultHandle& handle) {
    switch (command.type) {
        case CmdAgentStatus:
        case CmdVersionStatus:
        case CmdUpdateProgress:
        case CmdUninstallProgress:
        case CmdLauncherUpdateProgress:
        case CmdPollCancelInstall:
        case CmdPollCancelUpdate: {
            const CommandResult& result = handle.Get<CommandResult>();
            if (result.complete || IsAgentError(result.errorCode)) StopTracker(command);
            break;
        }
        case CmdSubmitInstallTicket:
        case CmdInstallSetup:
        case CmdInstallLanguages:
        case CmdInstallFolder: return handle.Get<InstallResult>().finalized ? kTrackInstall : kNoTracker;
        case CmdInstallProgress: {
            const UpdateProgressResult& result = handle.Get<UpdateProgressResult>();
            // An install still running with the game present moves on to update polling. The
            // install tracker usually gets here through its own poll, and StartTracker then
            // retargets it.
            if (!result.complete && !IsAgentError(result.errorCode))
                return result.gamePresent ? kTrackUpdate : kNoTracker;
            StopTracker(command);
            return kNoTracker;
        }
        case CmdUninstall: return kTrackUninstall;
        case CmdCheckRebase: return kTrackVersion;
        case CmdStartUpdate: return kTrackUpdate;
        case CmdUpdateLauncher: return kTrackLauncherUpdate;
        case CmdCancelInstall:
        case CmdCancelUpdate:
            if (handle.Get<CommandResult>().complete) return kNoTracker;
            // Polls the cancel until it completes. The tracker RouteCommand has just told to stop
            // may still be live; StartTracker then reuses it with this kind.
            return command.type == CmdCancelInstall ? kTrackInstallCancel : kTrackUpdateCancel;
        default: break;
    }
    return kNoTracker;
}

// One attempt: true when a result is ready in `handle`, false when the
// client queued none. Engine exceptions pass to the caller.
bool Executor::Attempt(BackendCommand& command, ResultHandle& handle, int& trackerToStart) {
    trackerToStart = kNoTracker;
    RouteCommand(command);
    if (command.type == CmdNone) return false;
    if (command.type == CmdCancelWithoutTask) {
        // With no tracker there is nothing to cancel, so the cancel is answered as done without
        // asking the client.
        CreateResult<DeleteResult>(command, handle)->complete = true;
        return true;
    }
    if (!m_client->Perform(command, handle)) return false;
    trackerToStart = ApplyTrackerRules(command, handle);
    return true;
}

// True only when the client's result was queued. A final failure queues an ErrorResult yet returns
// false, which is how a tracker learns to end.
bool Executor::Execute(BackendCommand& command) {
    if (command.type == CmdNone) return false;
    for (int retries = kRetries;;) {
        ResultHandle handle;
        try {
            int trackerToStart = kNoTracker;
            if (!Attempt(command, handle, trackerToStart)) {
                // Wakes a waiting PopResult even though nothing was queued, so it returns false
                // instead of sitting out its time-out.
                SetResultsEvent();
                return false;
            }
            // The result first: the tracker's first poll must not overtake it.
            Queue(handle);
            if (trackerToStart != kNoTracker) StartTracker(command, trackerToStart);
            return true;
        } catch (const EngineException& e) {
            Tarnwell::Log::Printf(Tarnwell::Log::kCallbackChannel, kEngineLog, "EngineException (%d)\n%s\n",
                                  e.GetCode(), e.GetMessage());
            // Only codes 1 and 4 are tried again; a time-out (3) or missing data (7) is reported
            // at once.
            const bool retried = e.GetCode() == kEngineUnknownFailure || e.GetCode() == kEngineHttpOrConnect;
            if (retried && retries != 0) {
                // Only the first failure asks the client to ensure the Agent. The answer is
                // dropped and an engine exception ignored, because the retry itself shows whether
                // it helped.
                if (retries == kRetries) {
                    BackendCommand refresh;
                    refresh.type = CmdEnsureAgent;
                    ResultHandle ignored;
                    try {
                        m_client->Perform(refresh, ignored);
                    } catch (const EngineException&) {}
                }
                Tarnwell::Log::Printf(Tarnwell::Log::kCallbackChannel, kEngineLog, "%d more retries\n", retries);
                --retries;
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(m_trackerLock);
                // The flag belongs to the whole executor, so this ends each tracker's loop, not
                // just the one whose poll failed.
                m_running = false;
                m_trackerChanged.notify_all();
            }
            // Set before the result is created, because the result copies the flag in its
            // constructor and Get throws the stored exception only when it is set.
            command.failed = true;
            ResultHandle error;
            CreateResult<ErrorResult>(command, error)->SetException(e);
            Queue(error);
            return false;
        }
    }
}

void Executor::TrackerLoop(const std::shared_ptr<Tracker>& tracker) {
    // Linux allows 16 bytes for a thread name with its terminator; these 15 characters just fit.
    pthread_setname_np(pthread_self(), "Aurelis Tracker");
    std::unique_lock<std::mutex> hold(m_trackerLock);
    while (!tracker->stop && m_running) {
        BackendCommand poll;
        poll.type = KindToOp(tracker->kind);
        poll.uid = tracker->uid;
        // Execute may call StartTracker or StopTracker, which take this lock, so holding it here
        // would deadlock.
        hold.unlock();
        const bool queued = Execute(poll);
        hold.lock();
        if (!queued) break;
        // The pause runs from the end of one poll to the start of the next; only a cleared running
        // flag cuts it short.
        m_trackerChanged.wait_for(hold, kPollInterval, [&] { return !m_running; });
    }
    tracker->ending = true;
    auto it = m_trackers.find(tracker->uid);
    // The uid's entry may already belong to a newer tracker, so it is erased only if it is still
    // this one.
    if (it != m_trackers.end() && it->second == tracker) m_trackers.erase(it);
    --m_liveTrackers;
    // Notified with the lock still held: the destructor cannot leave its wait and destroy the
    // condition variable until this thread lets go.
    m_trackerChanged.notify_all();
}

}  // namespace Internal
}  // namespace Engine
}  // namespace Aurelis
