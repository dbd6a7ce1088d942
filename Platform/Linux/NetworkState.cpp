/*
 * Judges from local state whether the machine has a network: a running interface other than
 * loopback, and a default route for IPv4 or IPv6. IsNetworkUp combines the three checks and skips
 * the route tables when no interface qualifies. Nothing is sent, so a true answer says that the
 * network is configured, not that a remote host can be reached.
 */
#include "Tarnwell/Sys/Platform/NetworkState.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace Tarnwell {
namespace Platform {

namespace {

bool HasUsableInterface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool usable = false;
    for (ifaddrs* entry = list; entry && !usable; entry = entry->ifa_next) {
        // getifaddrs lists some interfaces without an address, and reading the family through a
        // null pointer would crash.
        if (!entry->ifa_addr) continue;
        int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        unsigned flags = entry->ifa_flags;
        // IFF_UP says the interface was switched on, IFF_RUNNING that it is operational; an
        // unplugged cable typically clears the second. The loop ends at the first entry that
        // passes.
        usable = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    ::freeifaddrs(list);
    return usable;
}

// /proc/net/route: a line whose destination and mask are 0 is a default route.
bool HasIpv4DefaultRoute() {
    FILE* file = std::fopen("/proc/net/route", "re");
    if (!file) return false;
    char line[512];
    bool found = false;
    std::fgets(line, sizeof line, file);  // column titles
    while (!found && std::fgets(line, sizeof line, file)) {
        char name[64];
        unsigned long destination = 1, gateway = 0, flags = 0, mask = 1;
        int refs, use, metric;
        if (std::sscanf(line, "%63s %lx %lx %lx %d %d %d %lx", name, &destination, &gateway, &flags, &refs, &use,
                        &metric, &mask) == 8) {
            // The mask is tested as well, because destination 0 with a non-zero mask is a narrower
            // route. The conversions stop after the eighth column, the mask; later ones are not
            // read.
            found = destination == 0 && mask == 0 && (flags & 0x1);  // RTF_UP
        }
    }
    std::fclose(file);
    return found;
}

// /proc/net/ipv6_route: destination ::/0 through a device other than "lo".
bool HasIpv6DefaultRoute() {
    FILE* file = std::fopen("/proc/net/ipv6_route", "re");
    if (!file) return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) {
        // Addresses are printed as 32 hex digits without colons, so 33 bytes hold one with its
        // terminator. The widths in the format keep longer text from overrunning the arrays.
        char destination[33], source[33], nextHop[33], device[64];
        unsigned destinationLength, sourceLength, metric, refs, use, flags;
        if (std::sscanf(line, "%32s %x %32s %x %32s %x %x %x %x %63s", destination, &destinationLength, source,
                        &sourceLength, nextHop, &metric, &refs, &use, &flags, device) != 10) {
            continue;
        }
        // The prefix length must be 0 too: an all-zero destination with length 128 is a single
        // address, not a default route. The kernel can list reject routes for ::/0 on "lo", which
        // lead nowhere.
        found = destinationLength == 0 && std::strcmp(destination, "00000000000000000000000000000000") == 0 &&
                std::strcmp(device, "lo") != 0 && (flags & 0x1) && !(flags & 0x200);  // up, not reject
    }
    std::fclose(file);
    return found;
}

}  // namespace

// The interface and the route are tested apart, so they need not belong together.
bool IsNetworkUp() { return HasUsableInterface() && (HasIpv4DefaultRoute() || HasIpv6DefaultRoute()); }

}  // namespace Platform
}  // namespace Tarnwell
