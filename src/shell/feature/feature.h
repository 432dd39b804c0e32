#pragma once

// One of the four things the program offers (microphone, devices, clipboard,
// files) as the interface sees it: an identity, a switch kept in the
// configuration and an observable status. Everything here runs on the main
// thread. The views of a feature belong to the interface, which picks them
// by id().

#include <string>

#include "shell/feature/change_signal.h"
#include "shell/feature/feature_host.h"
#include "shell/feature/feature_status.h"

namespace tessavane {

class Feature {
public:
    explicit Feature(FeatureHost& host) : host_(host) {}
    virtual ~Feature() = default;
    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;

    // "microphone", "devices", "clipboard" or "files"; stable for the program's life.
    virtual std::string id() const = 0;
    virtual std::string title() const = 0;
    virtual std::string symbolName() const = 0;
    virtual std::string summary() const = 0;

    // The switch as the configuration has it.
    virtual bool isEnabled() const = 0;
    // Stores the switch, asks the host to save soon, then does what the
    // feature does on a switch (start, stop, reconcile).
    virtual void setEnabled(bool enabled) = 0;

    virtual void start() = 0;
    virtual void stop() = 0;
    // Recomputes the status (and any live figures) from the runtime.
    virtual void refresh() = 0;

    const FeatureStatus& status() const { return status_; }
    // Fires after the status changed in anything a person would see, and
    // whenever a feature calls notifyChanged() for its own live figures.
    ChangeSignal& changed() { return changed_; }

protected:
    FeatureHost& host() const { return host_; }
    // Tells observers only when something visible changed; an unchanged
    // action keeps its id, so lists that key on it stay put.
    void setStatus(FeatureStatus status) {
        const bool same = sameContent(status, status_);
        if (same && status.primaryAction) status.primaryAction->id = status_.primaryAction->id;
        status_ = std::move(status);
        if (!same) changed_.fire();
    }
    void notifyChanged() { changed_.fire(); }

private:
    FeatureHost& host_;
    FeatureStatus status_;  // starts off, tone off
    ChangeSignal changed_;
};

}  // namespace tessavane
