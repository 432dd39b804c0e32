#include "common/host_port.h"

namespace tessavane {

std::string joinHostPort(const std::string& host, std::uint16_t port) {
    // Only an IPv6 address holds a colon; a bare one would be split at every colon.
    bool bracket = host.find(':') != std::string::npos && !(host.starts_with('[') && host.ends_with(']'));
    std::string out = bracket ? "[" + host + "]" : host;
    return out + ":" + std::to_string(port);
}

}  // namespace tessavane
