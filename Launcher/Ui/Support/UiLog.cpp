/*
 * Forwards printf-style lines to Tarnwell's logger as a va_list: UiLog to the callback channel and
 * the path GetLogFilePath returns at each call, AgentClientLog to the fixed channel and path
 * below.
 */
#include "Launcher/Ui/Support/UiLog.h"

#include <cstdarg>

#include "Launcher/App/Common/LauncherPaths.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace Aurelis {

namespace {
constexpr int kAgentClientChannel = 2;
constexpr char kAgentClientLog[] = "Logs/agentclient.log";
}  // namespace

void UiLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Tarnwell::Log::VPrintf(Tarnwell::Log::kCallbackChannel, GetLogFilePath(), format, args);
    va_end(args);
}

void AgentClientLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Tarnwell::Log::VPrintf(kAgentClientChannel, kAgentClientLog, format, args);
    va_end(args);
}

}  // namespace Aurelis
