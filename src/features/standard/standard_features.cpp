/*
 * Builds the standard feature list for a host. Every feature gets one environment carrying the
 * caller's routes, and the options' clipboard and saved-file announcer are moved into the
 * clipboard and files features.
 */
#include "features/standard/standard_features.h"

#include "features/clipboard/feature/clipboard_feature.h"
#include "features/devices/feature/devices_feature.h"
#include "features/microphone/feature/microphone_feature.h"

namespace tessavane {

std::vector<std::unique_ptr<Feature>> makeStandardFeatures(FeatureHost& host, StandardFeatureOptions options) {
    FeatureEnvironment env;
    env.routes = std::move(options.routes);
    std::vector<std::unique_ptr<Feature>> features;
    features.push_back(std::make_unique<MicrophoneFeature>(host, env));
    features.push_back(std::make_unique<DevicesFeature>(host, env));
    features.push_back(std::make_unique<ClipboardFeature>(host, env, std::move(options.clipboard)));
    features.push_back(std::make_unique<FilesFeature>(host, env, nullptr, std::move(options.announceSaved)));
    return features;
}

}  // namespace tessavane
