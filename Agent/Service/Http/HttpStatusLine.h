// The HTTP/1.0 status lines the Agent's server sends.
#pragma once

#include <string>

namespace Agent {

// "HTTP/1.0 <code> <phrase>\r\n"; a code without a phrase gives the line of 500.
std::string HttpStatusLine(int code);

}  // namespace Agent
