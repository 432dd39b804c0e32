#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessavane {

// One receiver seen on the local network.
struct DiscoveredHost {
    std::string id;       // service instance name, unique within one browse
    std::string name;     // display name
    std::string address;  // resolved IP address without scope suffix; empty until resolved
    std::uint16_t port = 0;
    std::optional<std::string> tag;  // present only when well-formed
    std::int64_t version = 0;

    // "address:port", with an IPv6 address in brackets so the target reads back
    // to the same host and port; empty while unresolved.
    std::string target() const;

    bool operator==(const DiscoveredHost&) const = default;
};

}  // namespace tessavane
