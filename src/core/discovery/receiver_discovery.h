#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/discovery/discovery_browser.h"
#include "discovery/discovery_match.h"

namespace tessavane {

// What the interface and the application model see of discovery. Main thread only;
// the browser's events reach it through MainQueue.
class ReceiverDiscovery : public std::enable_shared_from_this<ReceiverDiscovery> {
public:
    static std::shared_ptr<ReceiverDiscovery> create(std::shared_ptr<DiscoveryBrowser> browser = DiscoveryBrowser::create());

    const std::vector<DiscoveredHost>& hosts() const { return hosts_; }
    bool searching() const { return searching_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const DiscoveryChoice& choice() const { return choice_; }
    const std::optional<std::string>& ownTag() const { return ownTag_; }
    const std::string& currentTarget() const { return currentTarget_; }
    DiscoveryBrowser& browser() { return *browser_; }

    void start();
    void stop();
    // A different tag (absent and present differ) decides again.
    void setOwnTag(std::optional<std::string> tag);
    void setCurrentTarget(std::string target) { currentTarget_ = std::move(target); }
    void setOnRetarget(std::function<void(const std::string&)> onRetarget) { onRetarget_ = std::move(onRetarget); }
    // Told after every change of the observable fields.
    void setOnUpdate(std::function<void()> onUpdate) { onUpdate_ = std::move(onUpdate); }

    // The browser's events, once on the main thread.
    void receiveHosts(std::vector<DiscoveredHost> hosts);
    void receiveError(std::optional<std::string> message);

private:
    explicit ReceiverDiscovery(std::shared_ptr<DiscoveryBrowser> browser) : browser_(std::move(browser)) {}
    void decide();
    void changed() {
        if (onUpdate_) onUpdate_();
    }

    std::vector<DiscoveredHost> hosts_;
    bool searching_ = false;
    std::optional<std::string> lastError_;
    DiscoveryChoice choice_ = DiscoveryChoice::idle();
    std::optional<std::string> ownTag_;
    std::string currentTarget_;
    std::function<void(const std::string&)> onRetarget_;
    std::function<void()> onUpdate_;
    std::shared_ptr<DiscoveryBrowser> browser_;
};

}  // namespace tessavane
