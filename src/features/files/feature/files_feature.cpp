/*
 * Sends files to the PC and shows the files that arrive, over the runtime's bulk channel. start
 * registers observers for deliveries, failed arrivals and finished transfers, and each one hops
 * onto the main queue through a weak reference to self_. send checks and offers the file on its
 * own serial queue, then posts the outcome back to sent. That records the transfer id in
 * outgoing_, so finish can later match a result to the file and its stamp. Each event updates
 * state and then calls derive, which rebuilds the status shown.
 */
#include "features/files/feature/files_feature.h"

#include <iostream>

#include "dispatch/serial_queue.h"
#include "files/safe_file_name.h"
#include "shell/feature/feature_status.h"
#include "text/l.h"

namespace tessavane {
namespace {

void log(const std::string& line) { std::cout << "tessavane: " << line << std::endl; }

}  // namespace

FilesFeature::FilesFeature(FeatureHost& host, FeatureEnvironment environment, std::unique_ptr<FileInbox> inbox,
                           SavedAnnouncer announceSaved)
    : Feature(host),
      env_(std::move(environment)),
      inbox_(inbox ? std::move(inbox) : std::make_unique<FileInbox>()),
      announceSaved_(std::move(announceSaved)),
      sendQueue_(std::make_unique<SerialQueue>("tessavane.files.send")) {
    // Without an injected runtime, calls go to the host's runtime; the lambda holds the host by
    // reference.
    if (!env_.runtime) env_.runtime = std::make_shared<LiveFeatureRuntime>([&host] { return host.runtime(); });
    setStatus(makeStatus(FeatureState::off, Tone::off, L::t("files.off.headline")));
}

FilesFeature::~FilesFeature() {
    if (running_) stop();
}

std::string FilesFeature::title() const { return L::t("files.title"); }
std::string FilesFeature::summary() const { return L::t("files.summary"); }
// A switch that was never set counts as on.
bool FilesFeature::isEnabled() const { return host().config().files.value_or(true); }

void FilesFeature::setEnabled(bool enabled) {
    // The configuration is written first, so the isEnabled check inside start already sees the new
    // value.
    writeFeatureSwitch(host(), *env_.runtime, &Config::files, enabled);
    if (enabled)
        start();
    else
        stop();
}

void FilesFeature::start() {
    auto bulk = env_.runtime->bulk();
    // When switched off, already running or without a bulk channel, nothing happens and running_
    // stays false, so a later refresh tries start again.
    if (!isEnabled() || running_ || !bulk) return;
    running_ = true;
    failure_.reset();
    inbox_->discardLeftovers(".tessavane-", ".part", leftoverAge);
    // The callbacks keep only a weak reference; a posted call that finds self_ gone does nothing.
    std::weak_ptr<FilesFeature*> weak = self_;
    // Files get their final names on the channel's verification queue, before
    // the PC hears that they arrived; what arrives here is already in place.
    deliveryToken_ = bulk->observeDeliveries(
        BulkKind::file, BulkStorage::file(inbox_->folder(), inbox_->placer()),
        [weak](const BulkDelivery& d) {
            MainQueue::postToCurrent([weak, d] {
                if (auto self = weak.lock()) (*self)->accept(d);
            });
        },
        [weak](const BulkIncomingFailure& f) {
            MainQueue::postToCurrent([weak, f] {
                if (auto self = weak.lock()) (*self)->notKept(f);
            });
        });
    finishToken_ = bulk->observeFinished([weak](const BulkResult& r) {
        // Results of other kinds are dropped on the channel's side, before any post to the main
        // queue.
        if (r.kind != BulkKind::file) return;
        MainQueue::postToCurrent([weak, r] {
            if (auto self = weak.lock()) (*self)->finish(r);
        });
    });
    derive();
}

void FilesFeature::stop() {
    if (running_) {
        running_ = false;
        // Observers are removed only if the channel still exists, but the tokens are cleared
        // either way, so a later start registers fresh ones.
        if (auto bulk = env_.runtime->bulk()) {
            if (deliveryToken_) bulk->removeDeliveryObserver(*deliveryToken_);
            if (finishToken_) bulk->removeFinishObserver(*finishToken_);
            bulk->reset(BulkKind::file);
        }
        deliveryToken_.reset();
        finishToken_.reset();
        flight_.reset();
        outgoing_.clear();
    }
    // derive runs even when already stopped, so the status still follows the switch.
    derive();
}

void FilesFeature::refresh() {
    if (isEnabled()) {
        if (!running_) start();
        // flight_ becomes the first file-kind progress entry; when there is none it stays empty
        // and the status shows the idle line.
        flight_.reset();
        if (auto bulk = env_.runtime->bulk())
            for (const BulkProgress& p : bulk->progress())
                if (p.kind == BulkKind::file) {
                    flight_ = p;
                    break;
                }
    } else if (running_) {
        stop();
    }
    derive();
    notifyChanged();
}

void FilesFeature::clearFailure() {
    failure_.reset();
    derive();
}

void FilesFeature::send(const std::filesystem::path& file) {
    if (switchedOff()) return;
    // The earlier failure is cleared, so the status shows only this send's outcome.
    failure_.reset();
    if (!pipelineUp()) {
        failure_ = L::t("files.error.noLink");
        derive();
        return;
    }
    std::weak_ptr<FilesFeature*> weak = self_;
    // Held weakly, so a queued check does not keep the channel alive. If the channel is gone by
    // then, sent still runs, with neither a problem nor an offer.
    std::weak_ptr<BulkChannel> channel = env_.runtime->bulk();
    sendQueue_->post([weak, channel, file] {
        std::optional<std::string> problem;
        std::optional<std::pair<std::uint32_t, Outgoing>> offered;
        // stat, open and the probe read run on the send queue rather than on the main queue.
        auto checked = checkSendable(file, sendLimit);
        if (auto* text = std::get_if<std::string>(&checked)) {
            problem = *text;
        } else if (auto bulk = channel.lock()) {
            const SendableFile& sendable = std::get<SendableFile>(checked);
            std::string name = SafeFileName::shortened(file.filename().string(), 256);
            try {
                // If offer throws, its message becomes the failure text and nothing is recorded as
                // outgoing.
                const std::uint32_t id = bulk->offer(BulkKind::file, BulkFormat::opaque, file, name, bulkNow());
                // The stamp taken at the check is kept so finish can tell whether the file changed
                // while it was going out.
                offered.emplace(id, Outgoing{name, file, sendable.stamp});
            } catch (const std::exception& error) {
                problem = error.what();
            }
        }
        MainQueue::postToCurrent([weak, file, problem, offered] {
            if (auto self = weak.lock()) (*self)->sent(file, problem, offered);
        });
    });
}

void FilesFeature::sent(const std::filesystem::path& file, std::optional<std::string> problem,
                        std::optional<std::pair<std::uint32_t, Outgoing>> offered) {
    if (offered) outgoing_.insert(*offered);
    if (problem) {
        failure_ = problem;
        log(file.filename().string() + " was not sent — " + *problem);
    }
    derive();
    notifyChanged();
}

void FilesFeature::accept(const BulkDelivery& delivery) {
    if (!delivery.payload.isFile()) return;
    const std::filesystem::path& path = delivery.payload.url();
    // The newest arrival goes first; beyond maxArrivals the oldest entries are cut off the end.
    arrivals_.insert(arrivals_.begin(), Arrival{makeUuid(), path, env_.now()});
    if (arrivals_.size() > maxArrivals) arrivals_.resize(maxArrivals);
    log("file saved to " + path.string());
    if (announceSaved_) announceSaved_(path);
    derive();
    notifyChanged();
}

void FilesFeature::notKept(const BulkIncomingFailure& failure) {
    failure_ = failure.reason;
    log("an arrived file could not be saved — " + failure.reason);
    derive();
    notifyChanged();
}

void FilesFeature::finish(const BulkResult& result) {
    std::optional<Outgoing> mine;
    // Only transfers offered from here are found; for others `mine` stays empty.
    if (auto it = outgoing_.find(result.transferID); it != outgoing_.end()) {
        mine = it->second;
        outgoing_.erase(it);
    }
    const std::string& name = result.description;
    switch (result.outcome) {
        case BulkOutcome::delivered:
            ++sent_;
            log(name + " is on the other machine");
            break;
        // alreadyThere is reported as a refusal, with the PC's reason when it gave one.
        case BulkOutcome::alreadyThere:
            if (result.reason.empty()) {
                failure_ = L::t("files.error.refused", name);
                log(name + " was turned down by the other machine");
            } else {
                failure_ = L::t("files.error.refusedBecause", name, result.reason);
                log(name + " was turned down by the other machine — " + result.reason);
            }
            break;
        // A file that can no longer be looked at gives nothing from stampOf, which never equals
        // the kept stamp, so a deleted file also gets the "changed" text; without an outgoing
        // record the plain text is used.
        case BulkOutcome::noAnswer:
        case BulkOutcome::stalled:
            // A file rewritten or cut while it went out cannot arrive whole: say so, not just that it failed.
            if (mine && stampOf(mine->file) != std::optional<FileStamp>(mine->stamp))
                failure_ = L::t("files.error.changed", name);
            else
                failure_ = L::t("files.error.notDelivered", name);
            log(name + " did not get across");
            break;
    }
    derive();
    notifyChanged();
}

// The first matching case wins: switched off, then not paired, then no link, then a transfer in
// progress, then no arrivals, then the newest arrival.
void FilesFeature::derive() {
    std::weak_ptr<FilesFeature*> weak = self_;
    FeatureStatus s;
    if (switchedOff()) {
        s = makeStatus(FeatureState::off, Tone::off, L::t("files.off.headline"), L::t("files.off.detail"));
        s.primaryAction = FeatureAction::make(L::t("files.action.turnOn"), true, [weak] {
            if (auto self = weak.lock()) (*self)->setEnabled(true);
        });
    } else if (!isPaired(host().config())) {
        s = makeStatus(FeatureState::error, Tone::bad, L::t("files.unconfigured.headline"), L::t("mic.unconfigured.detail"));
        s.primaryAction = setUpAction(weak, env_.routes);
    } else if (!pipelineUp()) {
        s = makeStatus(FeatureState::waiting, Tone::warn, L::t("files.waiting.headline"), L::t("files.waiting.detail"));
        s.primaryAction = checkLinkAction(weak, host(), env_.routes);
    } else if (flight_) {
        // The direction picks the headline; the detail is the whole-percent share.
        const bool incoming = flight_->direction == BulkDirection::incoming;
        s = makeStatus(FeatureState::live, Tone::ok,
                       L::t(incoming ? "files.receiving.headline" : "files.sending.headline", flight_->description),
                       transferShareText(*flight_));
    } else if (arrivals_.empty()) {
        s = makeStatus(FeatureState::live, Tone::ok, L::t("files.live.headline"), L::t("files.last.none"));
    } else {
        const Arrival& newest = arrivals_.front();
        // The age is measured on env_'s clock, so an arrival 90 s before now is passed to L::ago
        // as 90.
        const double seconds = std::chrono::duration<double>(env_.now() - newest.at).count();
        s = makeStatus(FeatureState::live, Tone::ok, L::t("files.live.headline"),
                       L::t("files.last.line", newest.url.filename().string(), L::ago(seconds)));
    }
    setStatus(std::move(s));
}

}  // namespace tessavane
