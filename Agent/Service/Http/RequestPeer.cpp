/*
 * Keeps the peer address and server port of the current request in one thread-local slot, so
 * concurrent requests on different threads cannot see each other's connection and no lock is
 * needed.
 */
#include "Agent/Service/Http/RequestPeer.h"

namespace Agent {
namespace Admin {

namespace {

struct Peer {
    bool known = false;
    sockaddr_in address{};
    uint16_t serverPort = 0;
};

thread_local Peer t_peer;

}  // namespace

void SetRequestPeer(const sockaddr_in* peer, uint16_t serverPort) {
    t_peer.known = peer != nullptr;
    if (peer) t_peer.address = *peer;
    t_peer.serverPort = serverPort;
}

bool GetRequestPeer(sockaddr_in& peer, uint16_t& serverPort) {
    if (!t_peer.known) return false;
    peer = t_peer.address;
    serverPort = t_peer.serverPort;
    return true;
}

}  // namespace Admin
}  // namespace Agent
