#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovered_host.h"

namespace tessavane {

enum class DiscoveryVerdict { connect, noMatch, unpaired };

// Why a choice came out as it did; sentence() is fixed English for the log and `discover`.
struct DiscoveryReason {
    enum class Case { tagMatched, onlyStrangers, notSearching, noKeyOfOurOwn, networkEmpty };

    Case kind = Case::notSearching;
    std::string target;       // tagMatched only
    std::int64_t count = 0;   // onlyStrangers only

    static DiscoveryReason tagMatched(std::string target) { return {Case::tagMatched, std::move(target), 0}; }
    static DiscoveryReason onlyStrangers(std::int64_t count) { return {Case::onlyStrangers, {}, count}; }
    static DiscoveryReason notSearching() { return {Case::notSearching, {}, 0}; }
    static DiscoveryReason noKeyOfOurOwn() { return {Case::noKeyOfOurOwn, {}, 0}; }
    static DiscoveryReason networkEmpty() { return {Case::networkEmpty, {}, 0}; }

    std::string sentence() const;
    bool operator==(const DiscoveryReason&) const = default;
};

struct DiscoveryChoice {
    DiscoveryVerdict verdict = DiscoveryVerdict::noMatch;
    std::optional<DiscoveredHost> host;
    DiscoveryReason reason = DiscoveryReason::notSearching();

    bool shouldConnect() const { return verdict == DiscoveryVerdict::connect; }
    static DiscoveryChoice idle() { return {}; }
    bool operator==(const DiscoveryChoice&) const = default;
};

struct DiscoveryMatch {
    static DiscoveryChoice choose(const std::optional<std::string>& ownTag, const std::vector<DiscoveredHost>& hosts);
    // The target the configuration should move to, or nothing when it stays.
    static std::optional<std::string> retarget(const std::optional<std::string>& current, const DiscoveryChoice& choice);
};

}  // namespace tessavane
