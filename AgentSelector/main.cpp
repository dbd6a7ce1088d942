// The Agent Selector: starts the newest installed Agent of the asked release
// channels and exits with the launch result; it never waits for the Agent.
#include <string>
#include <vector>

#include "AgentSelector/Switcher.h"
#include "Tarnwell/Sys/Process/Process.h"

int main() {
    Tarnwell::Process::ArgumentList list;
    std::vector<std::string> arguments;
    if (Tarnwell::Process::GetCommandLine(&list))
        for (std::size_t i = 0; i < list.Count(); ++i) arguments.emplace_back(list[i]);
    return Switcher::RunSwitcher(arguments) & 0xFF;
}
