// The Agent's start-up choices, read once from its command line.
#pragma once

#include "Agent/Service/App/PathLimits.h"

namespace Agent {

struct AgentOptions {
    bool allowGamePost = false;                      // "--allowgamepost"
    bool allowExternalIp = false;                    // "--allowexternip"
    bool noHttpAuth = false;                         // "--nohttpauth"
    bool testAgentAdmin = false;                     // "--testagentadmin"
    char locale[32] = "enUS";                        // "--locale="
    char databasePath[kMaxLongPathLength + 1] = {};  // "--db_path="
    int port = 0;                                    // "--port=", 1 to 65535 or 0
    int adminPort = 0;                               // "--adminport=", else "--betaport="
    bool adminMode = false;                          // "--adminport=" above 0
    int autoCloseDelay = 10;                         // "--autoclosedelay=", seconds
};

// The options of the Agent's settings record (AgentSettings).
AgentOptions& GetAgentOptions();

// Fills the record from arguments (the first is the program and never
// matches), then logs every argument.
void ParseCommandLine(AgentOptions& options, int argc, const char* const* argv);
// The same over the process's own command line.
void ParseCommandLine(AgentOptions& options);

}  // namespace Agent
