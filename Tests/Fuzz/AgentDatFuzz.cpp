// Fuzz target: any bytes as the port file "Agent.dat", read by the Agent
// and by its clients (the launcher and the setup, through the same check).
// A text as the Agent writes it, a port's digits, must give that port to
// both readers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Agent/Service/App/AgentDat.h"
#include "Launcher/Backend/AgentClient/AsyncStatusCheck.h"

namespace {

constexpr int kUnset = -1;
constexpr int kClientDefault = Agent::AsyncStatusCheck::kDefaultPort;

// The port of a text made only of a port's digits, else 0.
int WrittenPort(const std::string& text) {
    if (text.empty() || text.size() > 5 || text[0] == '0') return 0;
    for (char c : text)
        if (c < '0' || c > '9') return 0;
    const int port = std::atoi(text.c_str());
    return port <= 65535 ? port : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int agentPort = Agent::AgentDatPort(text, kUnset);
    const int clientPort = Agent::AsyncStatusCheck::PortOfDatText(text, kClientDefault);
    // A client takes the leading number itself or its default, never a
    // number wrapped into range.
    if (clientPort != kClientDefault && std::strtoll(text.c_str(), nullptr, 10) != clientPort) std::abort();
    const int written = WrittenPort(text);
    if (written != 0 && (agentPort != written || clientPort != written)) std::abort();
    return 0;
}
