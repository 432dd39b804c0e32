/*
 * Holds a pairing link until the person confirms it, and runs code exchanges, applying either
 * result through the hooks. offer() stores the link's payload and key fingerprint, and confirm()
 * applies it only if it still equals what the person saw. fetch() starts an exchange whose answer
 * is posted back to the main loop, where finishFetch() drops answers tagged with an older attempt
 * number. cancel() bumps that number so that a late answer is ignored.
 */
#include "shell/pairing/pairing_flow.h"

#include <algorithm>

namespace tessavane {

std::shared_ptr<PairingFlow> PairingFlow::create(std::shared_ptr<MainLoop> loop, Hooks hooks,
                                                 PairingExchange::Options exchange) {
    return std::shared_ptr<PairingFlow>(new PairingFlow(std::move(loop), std::move(hooks), std::move(exchange)));
}

PairingFlow::PairingFlow(std::shared_ptr<MainLoop> loop, Hooks hooks, PairingExchange::Options exchange)
    : loop_(std::move(loop)), hooks_(std::move(hooks)), exchangeOptions_(std::move(exchange)) {}

PairingFlow::~PairingFlow() { stop(); }

void PairingFlow::offer(const Pairing::Payload& payload) {
    Offer offer{payload, Pairing::fingerprint(payload.psk).value_or(""), std::nullopt};
    const Config& now = hooks_.config();
    // A target or a key counts as paired; replaces is filled only when the link differs in either,
    // naming the peer when its name is non-empty, else the target, which may be empty.
    const bool pairedNow = !now.target.empty() || !now.psk.empty();
    if (pairedNow && (now.target != payload.target() || now.psk != payload.psk))
        offer.replaces = now.peerName && !now.peerName->empty() ? *now.peerName : now.target;
    pending_ = std::move(offer);
    changed_.fire();
}

bool PairingFlow::confirm(const Pairing::Payload& seen) {
    // No offer held, or a different one (a newer link replaced it), means nothing is applied.
    if (!pending_ || pending_->payload != seen) return false;
    const auto payload = pending_->payload;
    pending_.reset();
    hooks_.apply(payload, Source::link);
    changed_.fire();
    paired_.fire();
    return true;
}

void PairingFlow::cancel() {
    pending_.reset();
    // Bumping attempt_ makes finishFetch drop any answer already on its way; the exchanges are
    // only asked to stop soon, not waited for.
    ++attempt_;
    for (auto& exchange : exchanges_) exchange->stopSoon();
    busy_ = false;
    changed_.fire();
}

void PairingFlow::clearFailure() {
    if (!failure_) return;
    failure_.reset();
    changed_.fire();
}

void PairingFlow::fetch(const std::string& host, std::uint16_t port, const std::string& code) {
    // One fetch at a time: a call while busy is ignored, not queued.
    if (busy_) return;
    failure_.reset();
    busy_ = true;
    const std::uint64_t attempt = ++attempt_;
    // Ended exchanges have nothing left to wait for.
    std::erase_if(exchanges_, [](const auto& exchange) { return exchange->ended(); });
    std::weak_ptr<PairingFlow> weak = weak_from_this();
    std::weak_ptr<MainLoop> loop = loop_;
    exchanges_.push_back(PairingExchange::fetch(
        host, port, code,
        [weak, loop, attempt](Pairing::Result result) {
            // The answer is posted to the main loop; both the loop and the flow are held weakly,
            // so an answer arriving after either is gone is dropped.
            if (auto main = loop.lock())
                main->post([weak, attempt, result = std::move(result)]() mutable {
                    if (auto flow = weak.lock()) flow->finishFetch(attempt, std::move(result));
                });
        },
        exchangeOptions_));
    changed_.fire();
}

void PairingFlow::finishFetch(std::uint64_t attempt, Pairing::Result result) {
    // A stale answer leaves busy_ and failure_ untouched, since a newer attempt or a cancel
    // already set them.
    if (attempt != attempt_) return;
    busy_ = false;
    if (auto* error = std::get_if<PairingError>(&result)) {
        failure_ = error->description();
        changed_.fire();
        return;
    }
    hooks_.apply(std::get<Pairing::Payload>(result), Source::code);
    changed_.fire();
    paired_.fire();
}

void PairingFlow::stop() {
    // Also runs from the destructor, so destroying the flow ends its exchanges.
    for (auto& exchange : exchanges_) exchange->stop();
    exchanges_.clear();
}

}  // namespace tessavane
