// The Agent's side of its local HTTP server: the port it listens on, the
// request handler that turns browsers away, checks and issues client tokens
// and hands everything else to dispatch, and the server's stop.
#pragma once

#include <string>

#include "Agent/Service/Http/AgentPorts.h"
#include "Agent/Service/Http/HttpRequest.h"

namespace Agent {

enum AuthorizationMode : int {
    kAuthorizationNone = 0,    // "--nohttpauth": every request is accepted
    kAuthorizationNormal = 1,  // tokens checked, issued on GET "/agent"
    kAuthorizationAdmin = 2,   // tokens checked, never issued here
};

// Stores the settings, tries the given port (0: the one in "Agent.dat"
// unless it is 1119), then 1120, then 6881-6999; writes "Agent.dat" and
// returns the bound port through `port`. False when no port could be bound.
[[nodiscard]] bool InitializeHttpProtocolServer(int& port, bool loopbackOnly, int authorizationMode);
// Stops and deletes the server; false when there was none.
[[nodiscard]] bool StopHttpServer();
// The bound port, or -1 without a server.
int GetServerPort();
// 0 when the port read from "Agent.dat" at start equals the server's port,
// else that recorded port (0 when none was read).
int GetRecordedPortChange();
// The server's request handler; safe on several pool threads at once.
[[nodiscard]] bool HandleHttpRequest(HttpRequest& request, HttpReply& reply);
// Removes blanks, then tabs, from both ends.
std::string TrimBlanks(const std::string& text);

}  // namespace Agent
