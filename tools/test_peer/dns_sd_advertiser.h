#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessavane::test_peer {

// Announces the receiver as a "_tessavane._udp" service through the Avahi daemon.
class DnsSdAdvertiser {
public:
    DnsSdAdvertiser();
    ~DnsSdAdvertiser();
    DnsSdAdvertiser(const DnsSdAdvertiser&) = delete;
    DnsSdAdvertiser& operator=(const DnsSdAdvertiser&) = delete;

    // Publishes the service with these raw TXT entries (DiscoveryTxt::render gives them).
    // Nothing on success, else why it could not.
    std::optional<std::string> start(const std::string& instanceName, std::uint16_t port, const std::vector<std::string>& txt);
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessavane::test_peer
