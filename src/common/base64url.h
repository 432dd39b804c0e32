#pragma once

#include <string>
#include <string_view>

namespace tessavane {

// Standard base64 made URL-safe: "+" → "-", "/" → "_", no "=".
std::string base64UrlFromStandard(std::string_view standard);
// URL-safe base64 (padding optional) back to standard base64 with its padding.
std::string standardFromBase64Url(std::string_view url);

}  // namespace tessavane
