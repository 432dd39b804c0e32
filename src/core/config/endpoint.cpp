/*
 * Splits and joins the "host:port" target text of the configuration. endpointParts uses
 * kDefaultPort whenever no valid port can be read, and parsePort is the port check both paths
 * share.
 */
#include "core/config/endpoint.h"

#include <vector>

#include "common/decimal.h"
#include "common/host_port.h"
#include "core/config/config_error.h"

namespace tessavane {

std::optional<std::uint16_t> parsePort(std::string_view text) { return parseDecimal<std::uint16_t>(text); }

Endpoint endpointParts(std::string_view target) {
    if (target.empty()) throw ConfigError(ConfigError::Kind::missingTarget);

    if (target.front() == '[') {
        auto close = target.find(']');
        if (close != std::string_view::npos) {
            // "[fe80::1]:9000" gives host fe80::1 and port 9000. A missing or bad port after ']'
            // keeps the default.
            Endpoint endpoint{std::string(target.substr(1, close - 1)), kDefaultPort};
            auto after = target.substr(close + 1);
            if (after.size() > 1 && after.front() == ':')
                if (auto port = parsePort(after.substr(1))) endpoint.port = *port;
            return endpoint;
        }
    }

    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= target.size()) {
        auto colon = target.find(':', start);
        auto end = colon == std::string_view::npos ? target.size() : colon;
        // Empty pieces between colons are not kept. "host:8000" splits into host and port 8000,
        // while "a:b:c" has three pieces and stays whole with the default port.
        if (end > start) pieces.push_back(target.substr(start, end - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (pieces.size() == 2)
        if (auto port = parsePort(pieces[1])) return {std::string(pieces[0]), *port};
    // An unparsable port, such as "host:http", also leaves the whole text as the host.
    return {std::string(target), kDefaultPort};
}

std::string joinTarget(std::string_view host, std::uint16_t port) { return joinHostPort(std::string(host), port); }

}  // namespace tessavane
