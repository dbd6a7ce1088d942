// What a child Agent knows of the other Agent it talks to (its parent, or a
// retail Agent it asks to stop).
#pragma once

#include <string>

namespace Agent {

struct RemoteAgentInfo {
    int port = -1;
    int pid = -1;
    std::string authorization;  // the token the other Agent issued to this process
    std::string type;
};

// The process's record of its parent; the port is set at start-up.
RemoteAgentInfo& GetParentAgentInfo();

}  // namespace Agent
