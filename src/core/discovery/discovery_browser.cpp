#include "core/discovery/discovery_browser.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "core/discovery/avahi_browse.h"
#include "discovery/discovery_txt.h"
#include "common/utf8.h"
#include "text/l.h"

namespace tessavane {

DiscoveryBrowser::DiscoveryBrowser(Resolver resolver, BrowseFactory browse)
    : queue_(std::make_shared<SerialQueue>(queueLabel)), resolver_(std::move(resolver)), browseFactory_(std::move(browse)) {
    if (!resolver_) resolver_ = &DiscoveryBrowser::address;
    if (!browseFactory_) {
        browseFactory_ = [](auto results, auto state) -> std::unique_ptr<BrowseSession> {
            return std::make_unique<AvahiBrowse>(serviceType, AvahiBrowse::Callbacks{std::move(results), std::move(state)});
        };
    }
}

std::shared_ptr<DiscoveryBrowser> DiscoveryBrowser::create(Resolver resolver, BrowseFactory browse) {
    return std::shared_ptr<DiscoveryBrowser>(new DiscoveryBrowser(std::move(resolver), std::move(browse)));
}

DiscoveryBrowser::~DiscoveryBrowser() {
    // The browse's poll thread must stop before the queue it posts to goes away.
    queue_->sync([this] { browser_.reset(); });
}

void DiscoveryBrowser::setOnChange(std::function<void(std::vector<DiscoveredHost>)> onChange) {
    queue_->sync([&] { onChange_ = std::move(onChange); });
}

void DiscoveryBrowser::setOnError(std::function<void(std::optional<std::string>)> onError) {
    queue_->sync([&] { onError_ = std::move(onError); });
}

void DiscoveryBrowser::start() {
    std::weak_ptr<DiscoveryBrowser> weak = weak_from_this();
    queue_->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        // A running browse is left alone; a failed one is replaced, so starting again after
        // the daemon comes back browses again.
        if (self->browser_ && !self->browser_->failed()) return;
        self->browser_.reset();
        // These run on the browse's own thread: they hold the queue, never the browser, so
        // the browser is never torn down there.
        // Events of an earlier browse that were still on their way when it stopped are dropped.
        std::shared_ptr<SerialQueue> queue = self->queue_;
        std::uint64_t generation = ++self->generation_;
        auto results = [weak, queue, generation](std::vector<ServiceResult> set) {
            queue->post([weak, generation, set = std::move(set)] {
                if (auto self = weak.lock(); self && self->generation_ == generation) self->apply(set);
            });
        };
        auto state = [weak, queue, generation](std::optional<std::string> message) {
            queue->post([weak, generation, message = std::move(message)] {
                if (auto self = weak.lock(); self && self->generation_ == generation && self->onError_) self->onError_(message);
            });
        };
        self->browser_ = self->browseFactory_(std::move(results), std::move(state));
        self->browser_->start();
    });
}

void DiscoveryBrowser::stop() {
    std::weak_ptr<DiscoveryBrowser> weak = weak_from_this();
    queue_->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->browser_.reset();
        ++self->generation_;
        self->found_.clear();
        self->announcements_.clear();
        self->resolving_.clear();
        // A later browse looks every service up again, showing the cached address meanwhile.
        self->resolvedFor_.clear();
        if (self->onChange_) self->onChange_({});
    });
}

namespace {

// The TXT record as the parser takes it: entries with a non-empty UTF-8 value.
std::map<std::string, std::string> txtMap(const ServiceResult& result) {
    std::map<std::string, std::string> map;
    for (const auto& [key, value] : result.txt) {
        if (!value || value->empty() || !isValidUtf8(*value)) continue;
        map.emplace(key, *value);
    }
    return map;
}

}  // namespace

void DiscoveryBrowser::apply(const std::vector<ServiceResult>& results) {
    std::map<std::string, DiscoveredHost> hosts;
    std::map<std::string, std::uint64_t> announcements;
    for (const ServiceResult& result : results) {
        auto host = DiscoveryTxt::parse(txtMap(result), result.name, result.name);
        if (!host) continue;
        if (auto cached = addresses_.find(result.name); cached != addresses_.end()) host->address = cached->second.first;
        hosts.insert_or_assign(result.name, *host);
        announcements.insert_or_assign(result.name, result.announcement);
    }
    found_ = std::move(hosts);
    announcements_ = std::move(announcements);
    deliver();
    for (const auto& [name, host] : found_) resolveIfDue(name);
}

void DiscoveryBrowser::resolveIfDue(const std::string& name) {
    if (resolving_.count(name)) return;  // its completion looks again
    const std::uint64_t announcement = announcements_.at(name);
    if (auto done = resolvedFor_.find(name); done != resolvedFor_.end() && done->second == announcement && addresses_.count(name))
        return;
    const std::uint64_t number = ++lookUps_;
    resolving_[name] = LookUp{number, announcement};
    std::weak_ptr<DiscoveryBrowser> weak = weak_from_this();
    resolver_(name, resolutionTimeout, [weak, name, number](std::optional<std::string> address, std::uint16_t port) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->post([weak, name, number, address = std::move(address), port] {
            if (auto self = weak.lock()) self->resolved(name, number, address, port);
        });
    });
}

void DiscoveryBrowser::resolved(const std::string& name, std::uint64_t lookUp, std::optional<std::string> host,
                                std::uint16_t port) {
    auto current = resolving_.find(name);
    if (current == resolving_.end() || current->second.number != lookUp) {
        // Asked before the browse stopped: it may predate a move, so it only fills an empty cache.
        if (host && !addresses_.count(name)) addresses_[name] = {*host, port};
        return;
    }
    const std::uint64_t announcement = current->second.announcement;
    resolving_.erase(current);
    if (host) {
        addresses_[name] = {*host, port};
        resolvedFor_[name] = announcement;
        if (auto it = found_.find(name); it != found_.end()) {
            it->second.address = *host;
            deliver();
        }
    }
    // Announced again while this look-up ran: look again. A failure with no newer
    // announcement is tried again when a later result set still holds the name.
    if (auto latest = announcements_.find(name); latest != announcements_.end() && latest->second != announcement)
        resolveIfDue(name);
}

void DiscoveryBrowser::deliver() {
    if (!onChange_) return;
    std::vector<DiscoveredHost> hosts;
    for (const auto& [name, host] : found_) hosts.push_back(host);
    onChange_(sorted(std::move(hosts)));
}

std::vector<DiscoveredHost> DiscoveryBrowser::sorted(std::vector<DiscoveredHost> hosts) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(L::code().c_str()), status));
    if (collator) collator->setStrength(icu::Collator::SECONDARY);  // letter case does not count
    auto lower = [&](const DiscoveredHost& a, const DiscoveredHost& b) {
        if (a.address.empty() != b.address.empty()) return !a.address.empty();
        if (!collator) return a.name < b.name;
        UErrorCode error = U_ZERO_ERROR;
        return collator->compareUTF8(a.name, b.name, error) == UCOL_LESS;
    };
    std::stable_sort(hosts.begin(), hosts.end(), lower);
    return hosts;
}

std::vector<DiscoveredHost> DiscoveryBrowser::scan(double seconds) {
    struct Box {
        std::mutex lock;
        std::vector<DiscoveredHost> hosts;
    };
    auto box = std::make_shared<Box>();
    auto browser = create();
    browser->setOnChange([box](std::vector<DiscoveredHost> hosts) {
        std::lock_guard guard(box->lock);
        box->hosts = std::move(hosts);
    });
    browser->start();
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Take the result before stopping, so the empty list of stop() cannot replace it.
    std::vector<DiscoveredHost> result;
    browser->queue().sync([&] {
        std::lock_guard guard(box->lock);
        result = box->hosts;
    });
    browser->stop();
    return result;
}

}  // namespace tessavane
