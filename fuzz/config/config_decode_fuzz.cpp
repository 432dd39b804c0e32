// Any bytes as a configuration file: decoding either fails cleanly or gives a
// record that survives encoding and decoding unchanged, whose selectors and
// target can be read without harm, and whose numbers are either fit to start
// the pipeline or refused by name (never taken silently).
#include <cmath>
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
    for (const auto& identity : config.selectedDevices()) {
        if (identity.vendorID < 0 || identity.vendorID > 0xFFFF || identity.productID < 0 || identity.productID > 0xFFFF)
            std::abort();
        if (DeviceIdentity::parse(identity.description()) != identity) std::abort();
    }
    const bool fit = config.bitrate > 0 && config.bitrate <= INT32_MAX && config.expectedLossPercent >= 0 &&
                     config.expectedLossPercent <= 100 && config.gain >= 0.0 && std::isfinite(config.gain);
    try {
        config.checkEncoderNumbers();
        if (!fit) std::abort();
    } catch (const ConfigError& error) {
        if (fit || error.kind() != ConfigError::Kind::outOfRange) std::abort();
    }
    try {
        auto endpoint = config.endpointParts();
        if (endpoint.host.empty() && config.target.front() != '[') std::abort();
    } catch (const ConfigError&) {
        if (!config.target.empty()) std::abort();
    }
    return 0;
}
