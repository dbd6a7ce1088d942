// The windows' and media's log lines: the launcher's main log file (the
// application layer's, beside the flow's lines), and the Agent client's log
// file for what concerns the Agent's answers.
#pragma once

namespace Aurelis {

void UiLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AgentClientLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Aurelis
