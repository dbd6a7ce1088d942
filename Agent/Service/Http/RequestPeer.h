// The connection a request on this thread came in on, so that a resource
// can tell which local process sent it. The request entry sets it around
// dispatch; unset, nothing is known.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace Agent {
namespace Admin {

// Null clears.
void SetRequestPeer(const sockaddr_in* peer, uint16_t serverPort);
[[nodiscard]] bool GetRequestPeer(sockaddr_in& peer, uint16_t& serverPort);

// Sets the peer for one scope.
struct ScopedRequestPeer {
    ScopedRequestPeer(const sockaddr_in& peer, uint16_t serverPort) { SetRequestPeer(&peer, serverPort); }
    ~ScopedRequestPeer() { SetRequestPeer(nullptr, 0); }
    ScopedRequestPeer(const ScopedRequestPeer&) = delete;
    ScopedRequestPeer& operator=(const ScopedRequestPeer&) = delete;
};

}  // namespace Admin
}  // namespace Agent
