// A passive look at the network: nothing is sent.
#pragma once

namespace Tarnwell {
namespace Platform {

// True when an interface other than loopback is up and running with an
// address, and a default route exists (IPv4 or IPv6).
bool IsNetworkUp();

}  // namespace Platform
}  // namespace Tarnwell
