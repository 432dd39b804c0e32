/*
 * Formats a resolved host as an address:port target, and gives an empty string until an address is
 * known.
 */
#include "discovery/discovered_host.h"

#include "common/host_port.h"

namespace tessavane {

std::string DiscoveredHost::target() const {
    if (address.empty()) return {};
    return joinHostPort(address, port);
}

}  // namespace tessavane
