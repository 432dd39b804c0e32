#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/discovery/browse_session.h"
#include "discovery/discovered_host.h"
#include "dispatch/serial_queue.h"

namespace tessavane {

// Browses DNS-SD for receivers, reads their TXT records, resolves their addresses
// and tells the sorted host list after every change. Its state lives on its queue.
class DiscoveryBrowser : public std::enable_shared_from_this<DiscoveryBrowser> {
public:
    static constexpr const char* serviceType = "_tessavane._udp";
    static constexpr const char* queueLabel = "lab.quillor.tessavane.discovery";
    static constexpr std::chrono::milliseconds resolutionTimeout{3000};

    using AddressCompletion = std::function<void(std::optional<std::string> host, std::uint16_t port)>;
    using Resolver = std::function<void(const std::string& service, std::chrono::milliseconds timeout, AddressCompletion)>;
    using BrowseFactory = std::function<std::unique_ptr<BrowseSession>(std::function<void(std::vector<ServiceResult>)>,
                                                                     std::function<void(std::optional<std::string>)>)>;

    // The resolver and the browse are the Avahi ones unless a test gives its own.
    static std::shared_ptr<DiscoveryBrowser> create(Resolver resolver = {}, BrowseFactory browse = {});
    ~DiscoveryBrowser();

    void start();
    void stop();
    // Both called on the queue; set them before start().
    void setOnChange(std::function<void(std::vector<DiscoveredHost>)> onChange);
    void setOnError(std::function<void(std::optional<std::string>)> onError);

    // A browse result set arriving (on the queue).
    void apply(const std::vector<ServiceResult>& results);

    // One timed search with a fresh browser; the last list delivered before it ends.
    static std::vector<DiscoveredHost> scan(double seconds);
    // Resolves one service instance to an address; `completion` runs exactly once.
    static void address(const std::string& service, std::chrono::milliseconds timeout, AddressCompletion completion);
    // Resolved hosts first, then by display name (localised, case-insensitive); stable.
    static std::vector<DiscoveredHost> sorted(std::vector<DiscoveredHost> hosts);

    SerialQueue& queue() { return *queue_; }

private:
    DiscoveryBrowser(Resolver resolver, BrowseFactory browse);
    void deliver();
    // Resolves the service unless its address is known for its latest announcement.
    void resolveIfDue(const std::string& name);
    void resolved(const std::string& name, std::uint64_t lookUp, std::optional<std::string> host, std::uint16_t port);

    std::shared_ptr<SerialQueue> queue_;
    Resolver resolver_;
    BrowseFactory browseFactory_;
    std::unique_ptr<BrowseSession> browser_;
    std::uint64_t generation_ = 0;  // of the browse whose events are taken
    std::map<std::string, DiscoveredHost> found_;
    std::map<std::string, std::uint64_t> announcements_;  // of the services in found_
    std::map<std::string, std::pair<std::string, std::uint16_t>> addresses_;  // kept across stop()
    // The announcement each cached address was resolved for, in this browse.
    std::map<std::string, std::uint64_t> resolvedFor_;
    struct LookUp {
        std::uint64_t number;        // tells a current look-up from one asked before stop()
        std::uint64_t announcement;  // the announcement it resolves
    };
    std::map<std::string, LookUp> resolving_;
    std::uint64_t lookUps_ = 0;
    std::function<void(std::vector<DiscoveredHost>)> onChange_;
    std::function<void(std::optional<std::string>)> onError_;
};

}  // namespace tessavane
