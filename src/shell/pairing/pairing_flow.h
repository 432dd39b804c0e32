#pragma once

// Pairing as the interface drives it, without a window: a pairing link waits
// here for the person to confirm it, and the code exchange with the PC's
// pairing service runs here, owned, so quitting ends it. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/pairing/pairing_exchange.h"
#include "pairing/pairing.h"
#include "shell/feature/change_signal.h"
#include "shell/loop/main_loop.h"

namespace tessavane {

class PairingFlow : public std::enable_shared_from_this<PairingFlow> {
public:
    // What a link asks for, held until the person answers.
    struct Offer {
        Pairing::Payload payload;
        std::string fingerprint;  // of the link's key
        // When the offer would replace a pairing in force: that pairing's PC name,
        // else its address (empty when it has only a key).
        std::optional<std::string> replaces;
    };
    enum class Source { link, code };
    struct Hooks {
        std::function<const Config&()> config;  // the pairing in force
        std::function<void(const Pairing::Payload&, Source)> apply;
    };

    static std::shared_ptr<PairingFlow> create(std::shared_ptr<MainLoop> loop, Hooks hooks,
                                               PairingExchange::Options exchange = {});
    ~PairingFlow();
    PairingFlow(const PairingFlow&) = delete;
    PairingFlow& operator=(const PairingFlow&) = delete;

    // --- a link: nothing is written or sent until confirm()
    void offer(const Pairing::Payload& payload);
    const std::optional<Offer>& pending() const { return pending_; }
    // Applies the offer the person saw; false when that is no longer the one
    // held (a newer link came meanwhile, or it was cancelled).
    bool confirm(const Pairing::Payload& seen);
    // Drops the offer and abandons an exchange in flight.
    void cancel();

    // --- the code shown on the PC
    void fetch(const std::string& host, std::uint16_t port, const std::string& code);
    bool busy() const { return busy_; }
    const std::optional<std::string>& failure() const { return failure_; }
    void clearFailure();

    // Ends every exchange still running and waits for their threads (quitting).
    void stop();

    ChangeSignal& changed() { return changed_; }
    // After a pairing was applied, by either way.
    ChangeSignal& paired() { return paired_; }

private:
    PairingFlow(std::shared_ptr<MainLoop> loop, Hooks hooks, PairingExchange::Options exchange);
    void finishFetch(std::uint64_t attempt, Pairing::Result result);

    std::shared_ptr<MainLoop> loop_;
    Hooks hooks_;
    PairingExchange::Options exchangeOptions_;
    std::optional<Offer> pending_;
    bool busy_ = false;
    std::optional<std::string> failure_;
    std::uint64_t attempt_ = 0;  // an answer for an older attempt is dropped
    std::vector<std::unique_ptr<PairingExchange::Running>> exchanges_;
    ChangeSignal changed_;
    ChangeSignal paired_;
};

}  // namespace tessavane
