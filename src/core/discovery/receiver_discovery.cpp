/*
 * Keeps the main-thread view of discovery. Browser callbacks are posted through MainQueue to
 * receiveHosts and receiveError. Each change to the hosts, the own tag or the search state reruns
 * decide(), which picks a choice and hands a moved target to onRetarget before onUpdate is told.
 */
#include "core/discovery/receiver_discovery.h"

namespace tessavane {

std::shared_ptr<ReceiverDiscovery> ReceiverDiscovery::create(std::shared_ptr<DiscoveryBrowser> browser) {
    std::shared_ptr<ReceiverDiscovery> discovery(new ReceiverDiscovery(std::move(browser)));
    std::weak_ptr<ReceiverDiscovery> weak = discovery;
    // The callbacks hold only a weak pointer, so an event queued after the discovery is gone is
    // dropped.
    discovery->browser_->setOnChange([weak](std::vector<DiscoveredHost> hosts) {
        MainQueue::postToCurrent([weak, hosts = std::move(hosts)]() mutable {
            if (auto self = weak.lock()) self->receiveHosts(std::move(hosts));
        });
    });
    discovery->browser_->setOnError([weak](std::optional<std::string> message) {
        MainQueue::postToCurrent([weak, message = std::move(message)]() mutable {
            if (auto self = weak.lock()) self->receiveError(std::move(message));
        });
    });
    return discovery;
}

void ReceiverDiscovery::start() {
    // A second start while searching does nothing; once an error has cleared searching_, start
    // browses again.
    if (searching_) return;
    searching_ = true;
    lastError_.reset();
    browser_->start();
    changed();
}

void ReceiverDiscovery::stop() {
    searching_ = false;
    browser_->stop();
    hosts_.clear();
    decide();
    changed();
}

void ReceiverDiscovery::setOwnTag(std::optional<std::string> tag) {
    if (tag == ownTag_) return;
    ownTag_ = std::move(tag);
    decide();
    changed();
}

void ReceiverDiscovery::receiveHosts(std::vector<DiscoveredHost> hosts) {
    hosts_ = std::move(hosts);
    decide();
    changed();
}

void ReceiverDiscovery::receiveError(std::optional<std::string> message) {
    lastError_ = message;
    // A present message ends the search so start() can retry; an absent one leaves searching_
    // unchanged.
    if (message) searching_ = false;
    changed();
}

void ReceiverDiscovery::decide() {
    choice_ = DiscoveryMatch::choose(ownTag_, hosts_);
    // currentTarget_ is set before onRetarget runs, so the callback and currentTarget() agree.
    if (auto target = DiscoveryMatch::retarget(currentTarget_, choice_)) {
        currentTarget_ = *target;
        if (onRetarget_) onRetarget_(*target);
    }
}

}  // namespace tessavane
