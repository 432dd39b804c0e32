#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessavane {

// One service of a browse result set: its instance name and raw TXT entries
// (key, value; no value when the entry had no "=").
struct ServiceResult {
    std::string name;
    std::vector<std::pair<std::string, std::optional<std::string>>> txt;
    // Changes whenever the service is announced again or its record changes, so an
    // address learnt before is looked up again: the receiver may have moved.
    std::uint64_t announcement = 0;
};

// A running DNS-SD browse; it stops when destroyed.
class BrowseSession {
public:
    virtual ~BrowseSession() = default;
    virtual void start() = 0;
    // True once the browse has failed for good (no daemon, daemon gone).
    virtual bool failed() const { return false; }
};

}  // namespace tessavane
