#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bulk/bulk_channel.h"
#include "features/clipboard/clipboard_sync.h"
#include "features/feature_runtime/feature_runtime.h"
#include "shell/feature/feature.h"

namespace tessavane {

// Keeps the local clipboard and the PC's in step over the bulk channel while
// it is on and the pipeline is up: new local items are offered at once when
// the clipboard announces a change (and on every fifth refresh in any case),
// items from the PC are put on the clipboard, and neither is echoed back.
// Main thread only; the channel's callbacks come back to it through the main queue.
class ClipboardFeature final : public Feature {
public:
    using Clock = FeatureEnvironment::Clock;
    static constexpr int refreshesPerPoll = 5;

    ClipboardFeature(FeatureHost& host, FeatureEnvironment environment, std::shared_ptr<ClipboardSurface> surface);
    ~ClipboardFeature() override;

    std::string id() const override { return "clipboard"; }
    std::string title() const override;
    std::string symbolName() const override { return "doc.on.clipboard"; }
    std::string summary() const override;
    // Off unless the configuration says true.
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    void start() override;
    void stop() override;
    void refresh() override;

    int sent() const { return sent_; }
    int received() const { return received_; }
    const std::optional<std::string>& lastDescription() const { return lastDescription_; }
    std::optional<BulkDirection> lastDirection() const { return lastDirection_; }
    std::optional<Clock::time_point> lastAt() const { return lastAt_; }
    const std::optional<BulkProgress>& flight() const { return flight_; }
    const std::optional<std::string>& failure() const { return failure_; }
    // The last local copy was marked secret and so was not sent.
    bool keptSecret() const { return keptSecret_; }
    bool running() const { return running_; }
    ClipboardSync& sync() { return *sync_; }

private:
    bool pipelineUp() const;
    void pollClipboard();
    void accept(const BulkDelivery& delivery);
    void finish(const BulkResult& result);
    void derive();
    std::string lastItemLine() const;

    FeatureEnvironment env_;
    std::shared_ptr<ClipboardSync> sync_;
    std::shared_ptr<ClipboardFeature*> self_ = std::make_shared<ClipboardFeature*>(this);
    std::optional<BulkChannel::Token> deliveryToken_;
    std::optional<BulkChannel::Token> finishToken_;
    int sent_ = 0;
    int received_ = 0;
    std::optional<std::string> lastDescription_;
    std::optional<BulkDirection> lastDirection_;
    std::optional<Clock::time_point> lastAt_;
    std::optional<BulkProgress> flight_;
    std::optional<std::string> failure_;
    bool running_ = false;
    int pollTick_ = 0;
    bool pipelineWasUp_ = false;
    bool keptSecret_ = false;
};

}  // namespace tessavane
