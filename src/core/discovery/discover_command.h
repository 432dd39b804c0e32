#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovered_host.h"

namespace tessavane {

using DiscoveryScan = std::function<std::vector<DiscoveredHost>(double seconds)>;

// The `discover` report: own tag, one timed search, one line per receiver, the
// verdict and where the configured address would move. Never changes the configuration.
// The search runs for the seconds asked, fractions included; its line names
// them in whole seconds, cut down (2.5 reads "2 s").
int runDiscover(const std::string& psk, const std::string& target, const std::vector<std::string>& rest, std::ostream& out,
                const DiscoveryScan& scan = {});

// The value after "--seconds", 4 when it is missing or not a number.
double discoverSeconds(const std::vector<std::string>& rest);

}  // namespace tessavane
