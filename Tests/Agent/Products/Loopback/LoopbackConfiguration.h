// The Agent downloader's configuration for a loopback download into a
// folder: options refreshed, listening on 127.0.0.1 at a free port.
#pragma once

#include <string>

#include "Agent/Products/DownloadTasks.h"
#include "Agent/Products/Loopback/LoopbackPeers.h"

namespace Loopback {

inline Downloader::ConfigurationRef AgentConfiguration(const std::string& target) {
    Downloader::ConfigurationRef c(new Downloader::Configuration());
    c->RefreshOptions();
    c->SetTargetPath(target);
    Downloader::NetworkFeatures network;
    network.listenInterface = "127.0.0.1";
    c->SetNetworkFeatures(network);
    uint16_t port = FreePort();
    c->SetListenPortRange({port, port});
    return c;
}

}  // namespace Loopback
