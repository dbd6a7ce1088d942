// The engine's vocabulary: the numbered operations the launcher asks of the
// Agent and the command record that carries one of them through the queue.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Aurelis {

enum CommandType : std::int32_t {
    CmdNone = 0,
    CmdReserved = 1,
    CmdAgentStatus = 2,
    CmdEnsureAgent = 3,
    CmdStopAgentIfIdle = 4,
    CmdSubmitInstallTicket = 5,
    CmdSelectLocale = 6,
    CmdInstallSetup = 7,
    CmdInstallLanguages = 8,
    CmdInstallFolder = 9,
    CmdInstallProgress = 10,
    CmdVersionStatus = 11,
    CmdUpdateProgress = 12,
    CmdPollCancelInstall = 13,
    CmdPollCancelUpdate = 14,
    CmdClientInfo = 15,
    CmdInstallDataUrl = 16,
    CmdCheckInstalled = 17,
    CmdConfigAgent = 18,
    CmdUninstall = 19,
    CmdUninstallProgress = 20,
    CmdCheckRebase = 21,
    CmdStartUpdate = 22,
    CmdLaunchGame = 23,
    CmdCancelRunningTask = 24,
    CmdResolveLaunchConflict = 25,
    CmdCancelTask = 26,
    CmdCancelInstall = 27,
    CmdCancelUpdate = 28,
    CmdCancelWithoutTask = 29,
    CmdStopLauncherUpdate = 30,
    CmdConnectionInfo = 31,
    CmdGetOptions = 32,
    CmdSetOptions = 33,
    CmdUpdateLauncher = 34,
    CmdLauncherUpdateProgress = 35,
    CmdResolveLocaleConflict = 36,
    CmdSetAlternate = 37,
    CmdWaitForQueue = 38,
};

using ParameterMap = std::map<std::string, std::string>;

// One queued command, copied by value into the queue and into its result.
struct BackendCommand {
    std::int32_t type = CmdNone;
    ParameterMap params;
    std::string uid;  // a product code, "Client", "agent" or empty
    bool failed = false;
};

}  // namespace Aurelis
