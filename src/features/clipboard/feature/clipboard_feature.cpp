/*
 * Runs clipboard sharing as a feature the host can switch on and off. `start` hooks a
 * `ClipboardSync` into the bulk channel's owns hook and its delivery and finish observers, and
 * `stop` undoes that. `refresh` tracks the link, records any non-file transfer in flight, and
 * polls the clipboard on every fifth call. Change notices from the surface poll at once. Outgoing
 * items go to `bulk->offer`, incoming deliveries reach `accept`, and results reach `finish`. Each
 * path ends in `derive`, which rebuilds the status shown to the user from `running_`, `failure_`,
 * `flight_` and the last item.
 */
#include "features/clipboard/feature/clipboard_feature.h"

#include <iostream>

#include "crypto/crypto.h"
#include "dispatch/serial_queue.h"
#include "text/l.h"

namespace tessavane {

ClipboardFeature::ClipboardFeature(FeatureHost& host, FeatureEnvironment environment,
                                   std::shared_ptr<ClipboardSurface> surface)
    : Feature(host), env_(std::move(environment)), sync_(std::make_shared<ClipboardSync>(std::move(surface))) {
    // Without a runtime in the environment, one is made that asks the host for its current
    // runtime.
    if (!env_.runtime) env_.runtime = std::make_shared<LiveFeatureRuntime>([&host] { return host.runtime(); });
    setStatus(makeStatus(FeatureState::off, Tone::off, L::t("clip.off.headline")));
    // Callbacks hold only a weak reference to `self_`, which dies with this object, so a callback
    // that fires after destruction finds nothing to lock and does nothing.
    std::weak_ptr<ClipboardFeature*> weak = self_;
    // A copy is offered at once, not at the next fifth refresh.
    sync_->surface().onChange([weak] {
        auto self = weak.lock();
        if (self && (*self)->running_ && (*self)->pipelineUp()) {
            (*self)->pollClipboard();
            (*self)->derive();
        }
    });
}

ClipboardFeature::~ClipboardFeature() {
    // The change handler is cleared first, so the surface cannot call into a half-destroyed
    // feature.
    sync_->surface().onChange({});
    if (running_) stop();
}

std::string ClipboardFeature::title() const { return L::t("clip.title"); }
std::string ClipboardFeature::summary() const { return L::t("clip.summary"); }
bool ClipboardFeature::isEnabled() const { return host().config().clipboard.value_or(false); }

void ClipboardFeature::setEnabled(bool enabled) {
    writeFeatureSwitch(host(), *env_.runtime, &Config::clipboard, enabled);
    if (enabled)
        start();
    else
        stop();
}

bool ClipboardFeature::pipelineUp() const { return env_.runtime->linkUp(); }

void ClipboardFeature::start() {
    auto bulk = env_.runtime->bulk();
    // Does nothing when the feature is disabled, already running, or has no bulk channel yet; a
    // later `refresh` calls `start` again.
    if (!isEnabled() || running_ || !bulk) return;
    running_ = true;
    failure_.reset();
    std::weak_ptr<ClipboardSync> sync = sync_;
    // File transfers are never answered from the clipboard. Once the sync is gone, nothing counts
    // as owned.
    bulk->setOwns([sync](BulkKind kind, const BulkHash& hash) {
        if (kind == BulkKind::file) return false;
        auto s = sync.lock();
        return s && s->owns(hash);
    });
    std::weak_ptr<ClipboardFeature*> weak = self_;
    // The channel may call from another thread, so each delivery is posted to the main queue
    // before it touches this object.
    deliveryToken_ = bulk->observeDeliveries(BulkKind::clipboard, BulkStorage::memory(), [weak](const BulkDelivery& d) {
        MainQueue::postToCurrent([weak, d] {
            if (auto self = weak.lock()) (*self)->accept(d);
        });
    });
    finishToken_ = bulk->observeFinished([weak](const BulkResult& r) {
        if (r.kind == BulkKind::file) return;
        MainQueue::postToCurrent([weak, r] {
            if (auto self = weak.lock()) (*self)->finish(r);
        });
    });
    bulk->setOnNote([](const std::string& note) { std::cout << "tessavane: " << note << std::endl; });
    refresh();
}

void ClipboardFeature::stop() {
    if (running_) {
        running_ = false;
        if (auto bulk = env_.runtime->bulk()) {
            // Nothing pulled while off: every clipboard object counts as already here.
            bulk->setOwns([](BulkKind kind, const BulkHash&) { return kind == BulkKind::clipboard; });
            if (deliveryToken_) bulk->removeDeliveryObserver(*deliveryToken_);
            if (finishToken_) bulk->removeFinishObserver(*finishToken_);
            // Clipboard transfers still queued or running on the channel are dropped, not left to
            // finish while the feature is off.
            bulk->reset(BulkKind::clipboard);
        }
        deliveryToken_.reset();
        finishToken_.reset();
        flight_.reset();
    }
    derive();
}

void ClipboardFeature::refresh() {
    if (!isEnabled()) {
        if (running_) stop();
        derive();
        return;
    }
    if (!running_) start();
    const bool up = pipelineUp();
    // On each change of the link from down to up, what the peer holds is forgotten. The poll then
    // no longer skips an item because of a hash from before the outage.
    if (up && !pipelineWasUp_) sync_->setPeerHash(std::nullopt);
    pipelineWasUp_ = up;
    flight_.reset();
    // Only the first non-file transfer in progress is kept for the status.
    if (auto bulk = env_.runtime->bulk())
        for (const BulkProgress& p : bulk->progress())
            if (p.kind != BulkKind::file) {
                flight_ = p;
                break;
            }
    // Example: `pollTick_` goes 1, 2, 3, 4 without polling; the fifth refresh makes it 5, which
    // resets it to 0 and polls.
    if (++pollTick_ >= refreshesPerPoll) {
        pollTick_ = 0;
        pollClipboard();
    }
    derive();
    notifyChanged();
}

void ClipboardFeature::pollClipboard() {
    std::optional<ClipboardItem> item = sync_->poll();
    if (!item) return;
    if (item->secret)
        std::cout << "tessavane: the clipboard holds something a password manager marked secret; it is not sent"
                  << std::endl;
    // Set by every new local item, so a later ordinary copy clears the secret notice.
    keptSecret_ = item->secret;
    if (item->secret || !pipelineUp()) return;  // a copy made while the link is down is not sent later
    auto bulk = env_.runtime->bulk();
    if (!bulk) return;
    try {
        // A throwing offer leaves `failure_` set, which `derive` shows as an error until `start`
        // clears it.
        bulk->offer(BulkKind::clipboard, item->format, item->bytes, item->describe(), bulkNow());
    } catch (const std::exception& error) {
        failure_ = error.what();
    }
}

void ClipboardFeature::accept(const BulkDelivery& delivery) {
    if (delivery.payload.isFile()) return;
    ClipboardItem item = ClipboardItem::make(delivery.format, delivery.payload.data());
    // The sync records the hash before the write, so the poll that follows does not offer this
    // item back.
    sync_->apply(item);
    // The clipboard now holds the incoming item, not the secret one.
    keptSecret_ = false;
    ++received_;
    lastDescription_ = item.describe();
    lastDirection_ = BulkDirection::incoming;
    lastAt_ = env_.now();
    derive();
    notifyChanged();
}

void ClipboardFeature::finish(const BulkResult& result) {
    // Both outcomes mean the peer holds this hash now; only an actual delivery counts as sent.
    if (result.outcome == BulkOutcome::delivered || result.outcome == BulkOutcome::alreadyThere)
        sync_->setPeerHash(result.hash);
    if (result.outcome == BulkOutcome::delivered) {
        ++sent_;
        lastDescription_ = result.description;
        lastDirection_ = BulkDirection::outgoing;
        lastAt_ = env_.now();
    }
    derive();
    notifyChanged();
}

std::string ClipboardFeature::lastItemLine() const {
    // All three fields are set together in `accept` and `finish`, so before the first transfer the
    // "none" line is shown.
    if (!lastDescription_ || !lastAt_ || !lastDirection_) return L::t("clip.last.none");
    const double seconds = std::chrono::duration<double>(env_.now() - *lastAt_).count();
    return L::t("clip.last.line", *lastDescription_,
                L::t(*lastDirection_ == BulkDirection::incoming ? "clip.last.in" : "clip.last.out"), L::ago(seconds));
}

// Cases are checked in order: off, unpaired, failed, link down, transfer in flight, then live. The
// first that holds decides the status.
void ClipboardFeature::derive() {
    std::weak_ptr<ClipboardFeature*> weak = self_;
    auto toggle = [weak](bool enabled) {
        return [weak, enabled] {
            if (auto self = weak.lock()) (*self)->setEnabled(enabled);
        };
    };
    auto turnOff = [&] { return FeatureAction::make(L::t("clip.action.turnOff"), true, toggle(false)); };
    FeatureStatus s;
    if (!isEnabled()) {
        s = makeStatus(FeatureState::off, Tone::off, L::t("clip.off.headline"), L::t("clip.off.detail"));
        s.primaryAction = FeatureAction::make(L::t("clip.action.turnOn"), true, toggle(true));
    } else if (!isPaired(host().config())) {
        s = makeStatus(FeatureState::error, Tone::bad, L::t("clip.unconfigured.headline"), L::t("mic.unconfigured.detail"));
        s.primaryAction = setUpAction(weak, env_.routes);
    } else if (failure_) {
        s = makeStatus(FeatureState::error, Tone::bad, L::t("clip.failed.headline"), *failure_);
        s.alert = failure_;
        s.primaryAction = turnOff();
    } else if (!pipelineUp()) {
        s = makeStatus(FeatureState::waiting, Tone::warn, L::t("clip.waiting.headline"), L::t("clip.waiting.detail"));
        s.primaryAction = checkLinkAction(weak, host(), env_.routes);
    } else if (flight_) {
        const bool incoming = flight_->direction == BulkDirection::incoming;
        s = makeStatus(FeatureState::live, Tone::ok,
                       L::t(incoming ? "clip.receiving.headline" : "clip.sending.headline", flight_->description),
                       transferShareText(*flight_));
        s.primaryAction = turnOff();
    } else {
        // Where the desktop hides the clipboard from background programs, say
        // so instead of the last item: copies go across only when the menu is opened.
        std::string detail = lastItemLine();
        // The secret notice outranks the background-access notice, and both replace the last-item
        // line.
        if (keptSecret_)
            detail = L::t("clip.secret.kept");
        else if (!sync_->surface().seesChangesInBackground())
            detail = L::t("clip.noBackgroundAccess");
        s = makeStatus(FeatureState::live, Tone::ok, L::t("clip.live.headline"), detail);
        s.primaryAction = turnOff();
    }
    setStatus(std::move(s));
}

}  // namespace tessavane
