// Fuzz target: any bytes as a command line, each NUL-ended piece one
// argument after the program's name, read by the Agent, the Fault Reporter
// and the Agent Selector.
#include <cstdint>
#include <string>
#include <vector>

#include "Agent/Service/App/AgentOptions.h"
#include "AgentSelector/Switcher.h"
#include "FaultReporter/Report/Report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments{"program"};
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());

    Agent::AgentOptions options;
    Agent::ParseCommandLine(options, static_cast<int>(argv.size()), argv.data());
    FaultReporter::CReport report;
    FaultReporter::ParseCommandLine(std::vector<std::string>(arguments.begin() + 1, arguments.end()), report);
    Switcher::BuildLaunchRequest(Switcher::ParseSwitcherArguments(arguments));
    return 0;
}
