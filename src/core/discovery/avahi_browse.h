#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/discovery/browse_session.h"

namespace tessavane {

// A DNS-SD browse for one service type on the Avahi daemon, with each service's
// TXT record. Its callbacks run on Avahi's own poll thread.
class AvahiBrowse : public BrowseSession {
public:
    struct Callbacks {
        std::function<void(std::vector<ServiceResult>)> results;  // the whole current set, after every change
        std::function<void(std::optional<std::string>)> state;    // a failure text, or nothing when ready
    };

    AvahiBrowse(std::string type, Callbacks callbacks);
    ~AvahiBrowse() override;  // stops the poll thread; must not run on it
    AvahiBrowse(const AvahiBrowse&) = delete;
    AvahiBrowse& operator=(const AvahiBrowse&) = delete;

    // Connects and starts browsing. A failure (no daemon, say) is reported through
    // callbacks.state before this returns.
    void start() override;
    bool failed() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A message a person understands for an Avahi error code.
std::string avahiErrorText(int error);

}  // namespace tessavane
