#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/discovered_host.h"

namespace tessavane {

// The TXT record of a receiver's DNS-SD service: reading and writing.
struct DiscoveryTxt {
    static constexpr std::string_view versionKey = "v";
    static constexpr std::string_view portKey = "port";
    static constexpr std::string_view nameKey = "name";
    static constexpr std::string_view tagKey = "tag";
    static constexpr std::size_t maxNameBytes = 250;

    static std::optional<DiscoveredHost> parse(const std::map<std::string, std::string>& txt, const std::string& id,
                                               const std::string& fallbackName);
    // Raw entries "key=value"; the first occurrence of a key wins.
    static std::optional<DiscoveredHost> parse(const std::vector<std::string>& entries, const std::string& id,
                                               const std::string& fallbackName);
    static std::vector<std::string> render(std::int64_t version, std::uint16_t port, const std::string& name,
                                           const std::optional<std::string>& tag);

    // On one line (oneLineText), white space trimmed at both ends, then cut at a
    // character boundary to 250 UTF-8 bytes (and trimmed again, should the cut end
    // in white space).
    static std::string trimName(std::string_view name);
};

}  // namespace tessavane
