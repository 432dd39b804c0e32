#pragma once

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
