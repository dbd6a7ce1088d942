// The windows' and media's log lines: the launcher's main log file, and the
// Agent client's log file for what concerns the Agent's answers. The
// application layer gives the program's base folder and name later; until
// then the files go under the log layer's root.
#pragma once

namespace Aurelis {

void UiLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AgentClientLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Aurelis
