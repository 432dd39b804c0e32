/*
 * Handles `init`: checks the resolved key and target, then writes the configuration, and reports
 * any failure on the console.
 */
#include <ostream>

#include "core/cli/cli.h"
#include "crypto/crypto.h"

namespace tessavane::CLI {

std::optional<int> runInitIfRequested(const Arguments& arguments, const Config& config,
                                      const std::filesystem::path& path, const Console& console) {
    if (arguments.command != "init") return std::nullopt;
    try {
        auto key = crypto::base64Decode(config.psk);
        if (!key || key->size() != crypto::kKeySize) throw ConfigError(ConfigError::Kind::badKey);
        // The result is discarded; the call sits inside the try, so any exception it throws stops
        // init before save writes anything.
        config.endpointParts();
        config.save(path);
    } catch (const std::exception& e) {
        return console.fail(e.what());
    }
    console.out << "config written: " << path.string() << "\n" << std::flush;
    return 0;
}

}  // namespace tessavane::CLI
