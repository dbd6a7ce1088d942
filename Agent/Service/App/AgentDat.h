// The port file "Agent.dat" in the Agent's root folder: the port as decimal
// digits, no line end. Clients read it to find the Agent.
#pragma once

#include <string>

namespace Agent {

// The root folder followed by "Agent.dat".
std::string AgentDatPath();
// The decimal number at the start of the file's text (0 when it does not
// start with one); `port` is unchanged when nothing could be read. Returns
// the port.
int ReadAgentDat(int& port);
// Skipped when the admin/beta port option is set; the file is replaced
// whole (a temporary name renamed over it), so a reader never sees it torn.
void WriteAgentDat(int port);

}  // namespace Agent
