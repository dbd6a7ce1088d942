// Fuzz target: any bytes as what a local client sends the Agent's HTTP
// server. The first byte sets how many bytes each receive hands over (so a
// head split across reads is tried too); the rest is the connection's input.
// The head, its parameters, its body's parameters and its token are read.
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "Agent/Service/Auth/AuthToken.h"
#include "Agent/Service/Http/HttpProtocol.h"

namespace {

// The connection's input, handed out a piece at a time.
struct Input {
    const char* data = nullptr;
    size_t size = 0;
    size_t piece = 0;
};
Input g_input;

ssize_t Receive(int, char* buffer, size_t size, int) {
    const size_t count = std::min({size, g_input.size, g_input.piece});
    std::copy(g_input.data, g_input.data + count, buffer);
    g_input.data += count;
    g_input.size -= count;
    return static_cast<ssize_t>(count);
}

ssize_t Send(int, const char*, size_t size) { return static_cast<ssize_t>(size); }

void ReadToken(const Agent::HeaderMap& headers) {
    const auto found = headers.find("Authorization");
    if (found == headers.end()) return;
    uint8_t token[Agent::kAuthTokenSize];
    Agent::ParseAuthToken(found->second.c_str(), token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t headEnd = 0;
    Agent::HttpProtocol::ScanHead(text, &headEnd);

    g_input = Input{text.data(), text.size(), data[0] == 0 ? text.size() + 1 : data[0]};
    Agent::HttpProtocol protocol(-1);
    protocol.receive = &Receive;
    protocol.send = &Send;
    if (protocol.ProcessRequest() != Agent::HttpProtocol::kParsed) return 0;
    ReadToken(protocol.Headers());
    Agent::ParameterMap body;
    Agent::ParseParameters(protocol.RawBody(), body);
    return 0;
}
