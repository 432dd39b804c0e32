#pragma once

// What a feature may ask of the application model that owns it. The model is
// the only implementation; tests stand in a small one of their own.

#include <memory>

#include "core/config/config.h"

namespace tessavane {

class BridgeRuntime;

class FeatureHost {
public:
    virtual ~FeatureHost() = default;

    virtual std::shared_ptr<BridgeRuntime> runtime() const = 0;
    virtual const Config& config() const = 0;
    // Replaces the model's configuration in place and tells its observers.
    virtual void setConfig(Config config) = 0;
    // Saves the configuration once edits have paused.
    virtual void saveSoon() = 0;
    // Starts the runtime with the current configuration, off the main thread.
    virtual void startPipeline() = 0;
    // The model's periodic pass, now, so a change shows without waiting.
    virtual void tick() = 0;
    virtual void runLinkCheck() = 0;
};

}  // namespace tessavane
