// Which addresses the update code may talk to. The publisher's services are
// reached over https with the peer's certificate checked; plain http is
// accepted only when the setting TARNWELL_ALLOW_PLAIN_HTTP is "1" (test
// set-ups on 127.0.0.1), so an answer or a stored product cannot move a
// fetch onto an unprotected channel.
#pragma once

#include <string>

namespace Agent {

bool IsPermittedServiceUrl(const std::string& url);

}  // namespace Agent
