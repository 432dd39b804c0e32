// Any bytes as a configuration file: decoding either fails cleanly or gives a
// record that survives encoding and decoding unchanged, whose selectors and
// target can be read without harm.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavane;
    Config config;
    try {
        config = Config::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const ConfigDecodeError&) {
        return 0;
    }
    if (Config::decode(config.encode()) != config) std::abort();
    for (const auto& identity : config.selectedDevices())
        if (DeviceIdentity::parse(identity.description()) != identity) std::abort();
    try {
        auto endpoint = config.endpointParts();
        if (endpoint.host.empty() && config.target.front() != '[') std::abort();
    } catch (const ConfigError&) {
        if (!config.target.empty()) std::abort();
    }
    return 0;
}
