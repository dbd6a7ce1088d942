// tarnwell-agentctl: performs the launcher's Agent operations from the
// command line and prints each result.
//
//   tarnwell-agentctl [options] ensure
//   tarnwell-agentctl [options] perform <op number or name> [name=value ...]
//
// Options: --game=<code> (the uid, and the product), --uid=<uid>,
// --launcher=<bundle> (where the Agent is looked for beside it),
// --locale=<code>, --channel=<0-3>.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Launcher/App/Product/ProductRegistry.h"
#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Launcher/Backend/AgentClient/AsyncStatusCheck.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tools/AgentCtl/ResultPrinter.h"

namespace {

// A relative path; main sets the log's root option to the working directory.
constexpr const char kMainLog[] = "Logs/agentctl.log";

// The position in the table is the operation number, so EnsureAgent is 3. OperationCode returns
// the index directly, which means that inserting, removing or moving a name changes the number of
// every name after it.
const char* const kNames[] = {"None",
                              "Reserved",
                              "AgentStatus",
                              "EnsureAgent",
                              "StopAgentIfIdle",
                              "SubmitInstallTicket",
                              "SelectLocale",
                              "InstallSetup",
                              "InstallLanguages",
                              "InstallFolder",
                              "InstallProgress",
                              "VersionStatus",
                              "UpdateProgress",
                              "PollCancelInstall",
                              "PollCancelUpdate",
                              "ClientInfo",
                              "InstallDataUrl",
                              "CheckInstalled",
                              "ConfigAgent",
                              "Uninstall",
                              "UninstallProgress",
                              "CheckRebase",
                              "StartUpdate",
                              "LaunchGame",
                              "CancelRunningTask",
                              "ResolveLaunchConflict",
                              "CancelTask",
                              "CancelInstall",
                              "CancelUpdate",
                              "CancelWithoutTask",
                              "StopLauncherUpdate",
                              "ConnectionInfo",
                              "GetOptions",
                              "SetOptions",
                              "UpdateLauncher",
                              "LauncherUpdateProgress",
                              "ResolveLocaleConflict",
                              "SetAlternate",
                              "WaitForQueue"};

// Returns the exit status so that main can end with a single return statement. The value differs
// from the 1, 2 and 3 that main uses for its other failures.
int Usage() {
    std::fprintf(stderr,
                 "usage: tarnwell-agentctl [--game=<code>] [--uid=<uid>] [--launcher=<bundle>] [--locale=<code>] "
                 "[--channel=<n>] (ensure | perform <op> [name=value ...])\n");
    return 64;
}

// The operation by number or by name (with or without "Cmd"); -1 when unknown.
int OperationCode(const char* text) {
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    // The text counts as a number only if strtol used all of it: "12" gives 12, while "12x" goes
    // on to the name search and ends as -1. Numbers up to 1000 pass even without a name in the
    // table, but negative ones do not.
    if (end != text && *end == '\0') return number >= 0 && number <= 1000 ? static_cast<int>(number) : -1;
    // "CmdEnsureAgent" and "EnsureAgent" both give 3. The comparison is exact, including upper and
    // lower case.
    const char* name = std::strncmp(text, "Cmd", 3) == 0 ? text + 3 : text;
    for (int i = 0; i < static_cast<int>(sizeof kNames / sizeof kNames[0]); ++i) {
        if (std::strcmp(name, kNames[i]) == 0) return i;
    }
    return -1;
}

// The client's operation lines (channel 4) go to the driver's own log.
void WriteMainLog(const char* name, const char* text) { Tarnwell::Log::WriteText(2, name, text, std::strlen(text)); }

// The name includes the equals sign, so what follows it is the value, possibly empty. When the
// argument does not match, value is left alone, which is how the defaults in main survive.
bool Option(const char* argument, const char* name, std::string& value) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) return false;
    value = argument + length;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Keeps the point as the decimal mark in the printed numbers. A comma would be mistaken for
    // the separator in the joined lists.
    std::setlocale(LC_NUMERIC, "C");
    std::string game, uid, launcher = Tarnwell::Platform::MainBundlePath(), locale = "enUS", channel = "1";
    // Tells an explicit empty "--uid=" apart from no option at all; only the latter falls back to
    // the game code.
    bool uidGiven = false;
    int at = 1;
    // Options end at the first argument without two dashes, so they must come before the verb. If
    // one is repeated, the last value wins.
    for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
        if (Option(argv[at], "--game=", game)) continue;
        if (Option(argv[at], "--uid=", uid)) {
            uidGiven = true;
            continue;
        }
        // At most one of these matches, and the || stops there. An argument that matches none is
        // refused as a usage error.
        if (Option(argv[at], "--launcher=", launcher) || Option(argv[at], "--locale=", locale) ||
            Option(argv[at], "--channel=", channel)) {
            continue;
        }
        return Usage();
    }
    if (at >= argc) return Usage();
    // The game is optional, so only a code that was given and is not recognised ends the run,
    // before any client is created.
    if (!game.empty() && Aurelis::ProductCodeFromString(game) == Aurelis::kProductUnknown) {
        std::printf("Product code not recognized.\n");
        return 2;
    }
    const std::string verb = argv[at++];
    // The verb has been consumed by now, so "perform" needs at least one more argument, the
    // operation. This check is what makes the read of argv below valid.
    if (verb != "ensure" && (verb != "perform" || at >= argc)) return Usage();

    char working[1024];
    // If the working directory cannot be read, the root option is left as it was and the run goes
    // on.
    if (::getcwd(working, sizeof working)) {
        Tarnwell::Log::SetOption(2, Tarnwell::Log::kOptionRoot, (std::string(working) + "/").c_str());
    }
    Tarnwell::Log::SetOption(2, Tarnwell::Log::kOptionOpenMode, "a");
    // Set before the client is constructed, so that lines logged from its construction onwards can
    // already reach this callback.
    Tarnwell::Log::SetCallback(&WriteMainLog);

    Aurelis::AgentClientSettings settings;
    settings.launcherPath = launcher;
    settings.locale = locale;
    settings.mainLogPath = kMainLog;
    settings.channel = std::atoi(channel.c_str());
    Aurelis::AgentClient client(settings);

    if (verb == "ensure") {
        // Nothing is performed for this verb: constructing the client is the only step before its
        // locator is read. For the token only "held" or "none" is printed, not the value.
        const Agent::AsyncStatusCheck& locator = client.Locator();
        std::printf("found: %s\nport: %d\npid: %d\nversion: %s\ntype: %s\nerror: %d\ntoken: %s\n",
                    locator.Found() ? "true" : "false", locator.Port(), locator.Pid(), locator.Version().c_str(),
                    locator.AgentType().c_str(), locator.LastError(),
                    Aurelis::AgentClient::AuthorizationToken::Get().empty() ? "none" : "held");
        return locator.Found() ? 0 : 1;
    }

    Aurelis::BackendCommand command;
    // The code must be checked before use, because -1 stands for an operation that was not
    // understood.
    command.type = OperationCode(argv[at++]);
    if (command.type < 0) return Usage();
    command.uid = uidGiven ? uid : game;
    for (; at < argc; ++at) {
        // Splits at the first equals sign, so "a=b=c" sets a to "b=c" and "a=" sets it to an empty
        // value. A repeated name keeps the last value. An argument without the sign ends the run
        // before anything is performed.
        const char* equals = std::strchr(argv[at], '=');
        if (!equals) return Usage();
        command.params[std::string(argv[at], static_cast<std::size_t>(equals - argv[at]))] = equals + 1;
    }
    Aurelis::ResultHandle handle;
    try {
        const bool performed = client.Perform(command, handle);
        // A false answer is printed but still exits with 0; only an exception gives 3. The result
        // is printed whenever the handle holds one, whatever Perform returned, so a script should
        // read the "performed" line and not rely on the exit status.
        std::printf("performed: %s\n", performed ? "true" : "false");
        if (!handle.Empty()) AgentCtl::PrintResult(*handle.Raw(), stdout);
    } catch (const Aurelis::EngineException& e) {
        std::printf("performed: false\nexception: %d %s\n", e.GetCode(), e.GetMessage());
        return 3;
    }
    return 0;
}
