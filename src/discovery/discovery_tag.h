#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace tessavane {

// The tag by which a receiver shows which key it holds, without showing the key.
struct DiscoveryTag {
    static constexpr std::string_view domain = "tessavane-discovery-v1";
    static constexpr std::size_t bytes = 16;
    static constexpr std::size_t length = 22;

    static std::string tag(ByteView key);
    static std::optional<std::string> tagForBase64Key(const std::optional<std::string>& key);
    static bool isWellFormed(const std::optional<std::string>& tag);
    static bool same(const std::optional<std::string>& a, const std::optional<std::string>& b);
};

}  // namespace tessavane
