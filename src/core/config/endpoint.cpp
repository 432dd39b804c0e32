#include "core/config/endpoint.h"

#include <charconv>
#include <vector>

#include "core/config/config_error.h"

namespace tessavane {

std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

Endpoint endpointParts(std::string_view target) {
    if (target.empty()) throw ConfigError(ConfigError::Kind::missingTarget);

    if (target.front() == '[') {
        auto close = target.find(']');
        if (close != std::string_view::npos) {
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
        if (end > start) pieces.push_back(target.substr(start, end - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (pieces.size() == 2)
        if (auto port = parsePort(pieces[1])) return {std::string(pieces[0]), *port};
    return {std::string(target), kDefaultPort};
}

std::string joinTarget(std::string_view host, std::uint16_t port) {
    std::string text;
    if (host.find(':') != std::string_view::npos)
        text = "[" + std::string(host) + "]";
    else
        text = std::string(host);
    return text + ":" + std::to_string(port);
}

}  // namespace tessavane
