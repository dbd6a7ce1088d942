/*
 * Turns requests about a product, the agent or the launcher into commands and runs them one after
 * another on a thread of its own. A request packs a type, a uid and text parameters, some of them
 * a JSON body built here, into a BackendCommand and queues it; the command thread hands it to the
 * executor. A returned true therefore means only that the command was queued, and outcomes are
 * fetched from the executor with GetNextResult.
 */
#include "Launcher/App/Engine/Backend.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Backend/Engine/Executor.h"
#include "Shared/Json/Writer.h"

namespace Aurelis {

namespace {

constexpr std::size_t kBodyBound = 8191;
constexpr std::size_t kTomePathBound = 1023;

// Escapes the characters only; the quotes around the value are written by the callers.
std::string Text(const std::string& value) { return json::Writer::Escape(value); }
const char* Flag(bool value) { return value ? "true" : "false"; }

// The cut pays no attention to the JSON structure, so a body arrives whole only if it has at most
// 8191 bytes.
std::string Bounded(std::string body) {
    if (body.size() > kBodyBound) body.resize(kBodyBound);
    return body;
}

// Has to run before Text: escaping first would double each backslash, and "a\b" would end up as
// "a//b".
std::string Slashes(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// A list of language codes as the form keeps it ("a", "b") written anew,
// each code escaped.
std::string LanguageList(const std::vector<std::string>& languages) {
    std::string list;
    // The comma goes before each code but the first, so an empty list gives nothing and the
    // caller's brackets form a valid empty array.
    for (const std::string& language : languages) list += (list.empty() ? "\"" : ", \"") + Text(language) + "\"";
    return list;
}

// Splits at commas and trims blanks, tabs and quotes from both ends, so the text "enUS", "deDE"
// gives enUS and deDE. Pieces with nothing left after trimming are dropped.
std::vector<std::string> SplitLanguageList(const std::string& text) {
    std::vector<std::string> codes;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string code = text.substr(at, end - at);
        const std::size_t first = code.find_first_not_of(" \t\"");
        const std::size_t last = code.find_last_not_of(" \t\"");
        if (first != std::string::npos) codes.push_back(code.substr(first, last - first + 1));
        at = end + 1;
    }
    return codes;
}

// A missing name reads as empty, so a form without "replace_install" means false and one without
// "target_language" gives an empty list.
std::string Value(const std::map<std::string, std::string>& form, const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

BackendCommand Command(int type, const std::string& uid, ParameterMap params = {}) {
    BackendCommand command;
    command.type = type;
    command.uid = uid;
    command.params = std::move(params);
    return command;
}

}  // namespace

std::string MakeTomePathInstallData(const Game& ctx) {
    // Cut before escaping, so the cut cannot split an escape sequence; the escaped path may be
    // longer than the bound.
    const std::string path = Slashes(ctx.tomePath.substr(0, kTomePathBound));
    return Bounded("{\t\"uid\":\"" + Text(ctx.code) +
                   "\",\n\t\"config\":{\n\t\t\"form\":{\n\t\t\t\"tome_path\":{\n\t\t\t\t"
                   "\"tome_path\":\"" +
                   Text(path) + "\"\t\t\t}\n\t\t}\n\t}\n}\n");
}

// Sends the eula as false; only MakeFinalInstallData sends it as true.
std::string MakeInstallFolderData(const Game& ctx, const std::string& folder, bool replaceInstall) {
    return Bounded(
        "{\t\"uid\":\"" + Text(ctx.code) +
        "\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"eula\":{\"eula\":false},\n\t\t\t\"game_dir\":{\"game_dir\":\"" +
        Text(Slashes(folder)) + "\", \"replace_install\":" + Flag(replaceInstall) + "}\n\t\t}\n\t}\n}\n");
}

std::string MakeLanguageInstallData(const Game& ctx, const std::vector<std::string>& languages) {
    return Bounded("{\t\"uid\":\"" + Text(ctx.code) +
                   "\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"language\":{\"language\":[" + LanguageList(languages) +
                   "]}\n\t\t}\n\t}\n}\n");
}

std::string MakeBlobInstallData(const Game& ctx) {
    return Bounded("{\t\"monitor_pid\":" + std::to_string(::getpid()) + ",\n\t\"uid\":\"" + Text(ctx.code) +
                   "\",\n\t\"blob_url\":\"" + Text(ctx.blobUrl) + "\"\n}\n");
}

// Only the exact text "true" turns replacing on. The language text is taken apart and written
// anew, so its own quotes never reach the body unescaped.
std::string MakeFinalInstallData(const Game& ctx, const std::map<std::string, std::string>& form) {
    const bool replace = Value(form, "replace_install") == "true";
    return Bounded(
        "{\t\"monitor_pid\":" + std::to_string(::getpid()) + ",\n\t\"uid\":\"" + Text(ctx.code) +
        "\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"eula\":{\"eula\":true},\n\t\t\t\"game_dir\":{\"game_dir\":\"" +
        Text(Slashes(Value(form, "target_dir"))) + "\", \"replace_install\":" + Flag(replace) +
        "},\n\t\t\t\"language\":{\"language\":[" + LanguageList(SplitLanguageList(Value(form, "target_language"))) +
        "]},\n\t\t\t\"finalized\":true\n\t\t}\n\t}\n}\n");
}

// Owns the executor, the queue and the command thread. The lock guards queue and running only; the
// executor is called without it, from the command thread for commands and from the callers'
// threads for results.
struct Backend::Impl {
    explicit Impl(std::unique_ptr<Engine::Internal::Executor> made) : executor(std::move(made)) {
        // Started in the body, when all the members the thread uses have been constructed.
        thread = std::thread([this] { CommandThread(); });
    }

    ~Impl() {
        {
            // Changed under the lock so that the thread cannot test running, miss the notification
            // and then sleep for good.
            std::lock_guard<std::mutex> hold(lock);
            running = false;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();  // drains the queue first
    }

    void Enqueue(const BackendCommand& command) {
        {
            std::lock_guard<std::mutex> hold(lock);
            queue.push_back(command);
        }
        wake.notify_all();
    }

    // Takes commands oldest first and runs them one at a time, never under
    // the lock; sleeps in the kernel while there is nothing to do.
    void CommandThread() {
        // Linux allows thread names of 15 characters, which this one uses up; a longer name would
        // be refused.
        pthread_setname_np(pthread_self(), "Aurelis Command");
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // The condition covers spurious wakes as well as commands queued before the thread
            // first gets here.
            wake.wait(hold, [this] { return !queue.empty() || !running; });
            while (!queue.empty()) {
                // Copied and removed while the lock is held, since callers may change the queue as
                // soon as it is released.
                BackendCommand command = queue.front();
                queue.pop_front();
                hold.unlock();
                Dispatch(command);
                hold.lock();
            }
            // Reached only with an empty queue, so commands queued before destruction still run
            // and the destructor waits for them.
            if (!running) return;
        }
    }

    void Dispatch(BackendCommand& command) {
        if (command.type == CmdAgentStatus) {
            executor->StartTracker(command, Engine::Internal::kTrackAgent);
        } else if (command.type == CmdWaitForQueue) {
            // Commands run in order, so the marker is pushed only after the calls for all earlier
            // commands have returned.
            executor->PushWaitMarker(command);
        } else {
            executor->Execute(command);
        }
    }

    std::unique_ptr<Engine::Internal::Executor> executor;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<BackendCommand> queue;
    bool running = true;
    std::thread thread;
};

Backend::Backend(const AgentClientSettings& settings)
    : Backend(std::make_unique<Engine::Internal::Executor>(settings)) {}

// Takes over an executor made by the caller; the other constructor makes one from the settings and
// comes through here.
Backend::Backend(std::unique_ptr<Engine::Internal::Executor> executor)
    : m_impl(std::make_unique<Impl>(std::move(executor))) {}

// Defined here because unique_ptr needs the complete Impl type to delete it.
Backend::~Backend() = default;

// Returns from the calling method. It is variadic because the commas inside a braced parameter
// list would otherwise split it into several macro arguments. The arguments, JSON bodies included,
// are built on the caller's thread before queuing, so later changes to the Game do not reach the
// command.
#define AURELIS_QUEUE(...)                     \
    do {                                       \
        m_impl->Enqueue(Command(__VA_ARGS__)); \
        return true;                           \
    } while (0)

// Requests not tied to a product use "Client", "agent" or an empty text as uid in place of the
// product code.
bool Backend::RequestClientInfo(Game&) { AURELIS_QUEUE(CmdClientInfo, "Client"); }
bool Backend::CheckInstalled(Game& ctx) { AURELIS_QUEUE(CmdCheckInstalled, ctx.code); }
bool Backend::ConfigAgent(Game& ctx) { AURELIS_QUEUE(CmdConfigAgent, ctx.code, {{"install_dir", ctx.gamePath}}); }
bool Backend::SubmitInstallTicket(Game& ctx, const std::map<std::string, std::string>& form) {
    AURELIS_QUEUE(CmdSubmitInstallTicket, ctx.code, {{"install_data", MakeFinalInstallData(ctx, form)}});
}
bool Backend::SelectLocale(Game& ctx, const std::string& locale) {
    AURELIS_QUEUE(CmdSelectLocale, ctx.code, {{"select_locale", locale}});
}
bool Backend::SetAlternate(Game& ctx, bool alternate) {
    AURELIS_QUEUE(CmdSetAlternate, ctx.code, {{"alternate", Flag(alternate)}});
}
bool Backend::StartInstallFromBlob(Game& ctx) {
    AURELIS_QUEUE(CmdInstallSetup, ctx.code, {{"install_data", MakeBlobInstallData(ctx)}});
}
bool Backend::SetInstallLanguages(Game& ctx, const std::vector<std::string>& languages) {
    AURELIS_QUEUE(CmdInstallLanguages, ctx.code, {{"install_data", MakeLanguageInstallData(ctx, languages)}});
}
bool Backend::SetInstallFolder(Game& ctx, const std::string& folder, bool replaceInstall) {
    AURELIS_QUEUE(CmdInstallFolder, ctx.code, {{"install_data", MakeInstallFolderData(ctx, folder, replaceInstall)}});
}
bool Backend::SetTomePath(Game& ctx) {
    // Has the same command type as StartInstallFromBlob; the two differ only in their
    // install_data.
    AURELIS_QUEUE(CmdInstallSetup, ctx.code, {{"install_data", MakeTomePathInstallData(ctx)}});
}
bool Backend::CheckRebase(Game& ctx) { AURELIS_QUEUE(CmdCheckRebase, ctx.code); }
bool Backend::StartUpdate(Game& ctx) { AURELIS_QUEUE(CmdStartUpdate, ctx.code); }
bool Backend::LaunchGame(Game& ctx, bool run64bit) {
    AURELIS_QUEUE(CmdLaunchGame, ctx.code, {{"run64bit", Flag(run64bit)}});
}
// The code becomes the command type itself, so it must be one that Dispatch passes on to Execute.
bool Backend::RunConflictOperation(Game& ctx, const std::string& conflictUri, int code) {
    AURELIS_QUEUE(code, ctx.code, {{"conflictUri", conflictUri}});
}
bool Backend::CancelTask(Game& ctx) { AURELIS_QUEUE(CmdCancelTask, ctx.code); }
bool Backend::StopUpdate() { AURELIS_QUEUE(CmdStopLauncherUpdate, "Client"); }
// Runs at once on the caller's thread, not ordered with queued commands, and returns the actual
// result.
bool Backend::ResetGamePreferences(Game&) { return ProductRegistry::GetCurrentSpecific().ResetGamePreferences(); }
bool Backend::RequestConnectionInfo(Game& ctx) { AURELIS_QUEUE(CmdConnectionInfo, ctx.code); }
bool Backend::GetDownloaderOptions() { AURELIS_QUEUE(CmdGetOptions, ""); }
// All four options are sent each time, so a caller changing one must pass the current values of
// the others.
bool Backend::SetDownloaderOptions(bool p2pEnable, bool ignoreSpeedTest, bool backfillWhilePlaying,
                                   bool backfillAfterQuitting) {
    AURELIS_QUEUE(CmdSetOptions, "",
                  {{"p2penable", Flag(p2pEnable)},
                   {"ignorespeedtest", Flag(ignoreSpeedTest)},
                   {"backfillwhileplaying", Flag(backfillWhilePlaying)},
                   {"backfillafterquitting", Flag(backfillAfterQuitting)}});
}
bool Backend::CheckAgent() { AURELIS_QUEUE(CmdAgentStatus, "agent"); }
bool Backend::UpdateLauncher() { AURELIS_QUEUE(CmdUpdateLauncher, "Client"); }
bool Backend::QueryInstallDataUrl(const std::string& queryUrl, const std::string& productName) {
    AURELIS_QUEUE(CmdInstallDataUrl, "Client", {{"queryURL", queryUrl}, {"productName", productName}});
}
bool Backend::Uninstall(Game& ctx) { AURELIS_QUEUE(CmdUninstall, ctx.code); }
bool Backend::StopAgentIfIdle(Game& ctx) { AURELIS_QUEUE(CmdStopAgentIfIdle, ctx.code); }
bool Backend::EnsureAgent() { AURELIS_QUEUE(CmdEnsureAgent, ""); }
#undef AURELIS_QUEUE

// Goes straight to the executor without the queue or its lock, so a command in progress does not
// hold it up here.
bool Backend::GetNextResult(ResultHandle& out, int timeoutMs) { return m_impl->executor->PopResult(out, timeoutMs); }
void Backend::WakeResultWaiters() { m_impl->executor->WakeWaiters(); }
// Returns at once: it only queues a marker, which is handled after everything queued before it.
void Backend::WaitForQueue() { m_impl->Enqueue(Command(CmdWaitForQueue, "")); }

}  // namespace Aurelis
