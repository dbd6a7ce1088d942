// The port file "Agent.dat" in the Agent's root folder: the port as decimal
// digits, no line end. Clients read it to find the Agent.
#pragma once

#include <string>

namespace Agent {

// The root folder followed by "Agent.dat".
std::string AgentDatPath();
// The port a file's text names: the decimal number at its start (0 when it
// does not start with one); `port` when the text is empty.
int AgentDatPort(const std::string& text, int port);
// The port the file names (as AgentDatPort); `port` is unchanged when
// nothing could be read. Returns the port.
int ReadAgentDat(int& port);
// Skipped when the admin/beta port option is set; the file is replaced
// whole (a temporary name renamed over it), so a reader never sees it torn.
void WriteAgentDat(int port);

}  // namespace Agent
