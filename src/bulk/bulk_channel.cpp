/*
 * Moves bulk objects between two ends with offers, chunks, acknowledgements and done messages. The
 * sender keeps an Outgoing per transfer. It queues chunks from each acknowledgement's missing list
 * plus a sweep, times round trips, and shares the pacer's credit across transfers on every tick.
 * The receiver keeps an Incoming per transfer: it stages contiguous chunks, writes them on a
 * shared storage queue, then hashes the object on a verification queue before placing it and
 * answering bulkDone. Every step decides under lock_ into an Effects record, and perform acts on
 * it after unlocking. Finished and refused IDs are remembered for a while, so repeats get the same
 * answer.
 */
#include "bulk/bulk_channel.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <deque>
#include <limits>
#include <system_error>

#include "bulk/bulk_codec.h"
#include "crypto/crypto.h"
#include "dispatch/serial_queue.h"

namespace tessavane {

namespace {

using Wire::PacketType;

// One queue for every channel of the process: hashing a large file must
// delay neither the timer nor the receive path.
SerialQueue& verifyQueue() {
    // A function-local static, built on first use and shared by every channel.
    static SerialQueue queue("tessavane.bulk.verify");
    return queue;
}

// Writing received chunks: disk work stays off the link's receive path.
SerialQueue& storageQueue() {
    static SerialQueue queue("tessavane.bulk.storage");
    return queue;
}

// Bytes handed to the storage queue and not yet written, over every channel.
std::atomic<std::int64_t> storageBacklog{0};

// Deletes the part file a file payload points to. A memory payload, or no payload, needs nothing.
void discard(const std::optional<BulkPayload>& payload) {
    if (payload && payload->isFile()) ::unlink(payload->url().c_str());
}

// Why an object could not be kept, in words for both ends. What the object
// took is let go first, so that the room left is the room there really is.
std::string keepFailureText(BulkStore& sink, const BulkOffer& offer, const BulkStorage& storage,
                            const std::exception& error) {
    sink.discard();
    int code = 0;
    // Only system errors carry a code. Any other exception leaves code at 0 and gets the not-saved
    // text.
    if (auto* system = dynamic_cast<const std::system_error*>(&error)) code = system->code().value();
    // Running out of space is only reported as such for disk storage. A free space that cannot be
    // read counts as 0.
    if ((code == ENOSPC || code == EDQUOT) && !storage.isMemory())
        return bulkNoSpaceText(offer.description, offer.size, bulkFreeSpace(storage.directory()).value_or(0));
    return bulkNotSavedText(offer.description, error.what());
}

// Never returns 0: a random 0 becomes 1. start() keeps the same rule when nextID_ wraps.
std::uint32_t randomID() {
    Bytes b = crypto::randomBytes(4);
    std::uint32_t id = readLE<std::uint32_t>(b, 0);
    return id == 0 ? 1 : id;
}

}  // namespace

// One object being sent. It tracks what has gone out, what the receiver reported holding and when,
// and the round-trip samples that decide when a missing chunk counts as lost.
struct BulkChannel::Outgoing {
    BulkOffer offer;
    Bytes offerPayload;
    std::unique_ptr<BulkBody> body;
    std::uint64_t turnOrder;  // transfers of one kind take turns in the order they were offered
    // What goes out next: the chunks the last acknowledgement asked for, then a sweep.
    std::vector<std::uint32_t> listed;
    // Index of the next entry of listed to send; entries before it have gone out.
    std::size_t listedHead = 0;
    // The sweep covers the half-open range [sweepNext, sweepEnd).
    std::uint32_t sweepNext = 0, sweepEnd = 0;
    // Every chunk sent at least once since the last startOver.
    ChunkMap sent;
    // The highest chunk index sent for the first time, or -1 before any was sent.
    std::int64_t highestSent = -1;
    // First transmissions go out in ascending order, so the times at which
    // highestSent passed each mark date every one of them without a record
    // per chunk. Marks older than sendHistory are forgotten: those chunks
    // count as sent long ago.
    std::deque<std::pair<BulkTime, std::int64_t>> frontier;
    // The highest mark dropped from frontier. Chunks at or below it date to minus infinity, so any
    // report of them missing counts as a loss.
    std::int64_t forgottenMark = -1;
    // Time of each chunk's latest resend. Entries older than the loss age are pruned in rebuild,
    // after which the chunk dates from its first send again.
    std::unordered_map<std::uint32_t, BulkTime> resentAt;
    // The receiver's view: every chunk below heldBelow and chunk provenHeld
    // were reported held. Seeing one of them missing again means it started over.
    std::int64_t heldBelow = 0, provenHeld = -1;
    // When an acknowledgement last showed that; once could be a late, reordered copy.
    std::optional<BulkTime> startOverSeenAt;
    // Set once an acknowledgement shows nothing missing. stallLimit then allows time for the
    // receiver to hash the whole object.
    bool wholeAcked = false;
    // A ring of the last 8 samples. roundTripCount counts every sample ever taken, so count modulo
    // 8 picks the slot to overwrite.
    std::array<double, 8> roundTrips{};
    std::size_t roundTripCount = 0;
    // Chunks dequeued since the last rebuild; the pacer takes this as the sent count.
    std::int64_t sentSinceAck = 0;
    bool accepted = false;
    // Offers sent so far. Only an answer to the first offer gives a round-trip sample.
    int offerAttempts = 0;
    BulkTime lastOfferAt = 0, lastAckAt = 0, lastSendAt = 0;

    // offerPayload is encoded once and resent unchanged. The sent map is sized to the object's
    // chunk count.
    Outgoing(BulkOffer o, std::unique_ptr<BulkBody> b, std::uint64_t order)
        : offer(std::move(o)), offerPayload(BulkCodec::encode(offer)), body(std::move(b)), turnOrder(order),
          sent(offer.chunkCount) {}

    // True when neither listed chunks nor the sweep have anything left to send.
    bool queueEmpty() const { return listedHead >= listed.size() && sweepNext >= sweepEnd; }

    // Used after the peer restarted. A lastOfferAt of minus infinity makes the next tick send an
    // offer at once, counted as attempt 1, and old round-trip samples are dropped.
    void renegotiate() {
        accepted = false;
        offerAttempts = 0;
        lastOfferAt = -std::numeric_limits<double>::infinity();
        roundTripCount = 0;
        startOver();
    }

    // Forgets what was sent: the receiver holds nothing of it any more.
    void startOver() {
        listed.clear();
        listedHead = 0;
        sweepNext = sweepEnd = 0;
        sent.removeAll();
        highestSent = -1;
        frontier.clear();
        forgottenMark = -1;
        resentAt.clear();
        heldBelow = 0;
        provenHeld = -1;
        startOverSeenAt.reset();
        wholeAcked = false;
        sentSinceAck = 0;
    }

    // The smallest of the recent samples: each one is the round trip plus
    // however long the receiver waited before acknowledging.
    double roundTrip() const {
        // Before any sample, a fixed default stands in for the round trip.
        if (roundTripCount == 0) return unmeasuredRoundTrip;
        // After 3 samples the minimum of those 3 is taken; after 10 samples, the minimum of all 8
        // slots.
        std::size_t n = std::min(roundTripCount, roundTrips.size());
        return *std::min_element(roundTrips.begin(), roundTrips.begin() + std::ptrdiff_t(n));
    }
    void sampleRoundTrip(double seconds) {
        // Negative, NaN and infinite samples are ignored; the first test also rejects NaN.
        if (!(seconds >= 0) || !std::isfinite(seconds)) return;
        roundTrips[roundTripCount++ % roundTrips.size()] = seconds;
    }
    // How long a chunk must have been out before a report of it missing means it was lost.
    double lossAge() const {
        double rtt = roundTrip();
        // With a round trip of 0.4 s, rtt/4 is 0.1 s, so a chunk is presumed lost once it has been
        // out for 0.4 s plus the larger of lossMargin and 0.1 s.
        return rtt + std::max(lossMargin, rtt / 4);
    }

    double stallLimit() const {
        // No acknowledgement for this long ends the transfer as stalled. Once the whole object is
        // acknowledged, the limit grows by size / verifyBytesPerSecond.
        return stallAfter + (wholeAcked ? double(offer.size) / verifyBytesPerSecond : 0);
    }

    // frontier rises in both time and mark. lower_bound finds the first mark at or above the
    // index, which is the time highestSent first reached it. With marks (1.0, 5) and (1.1, 9),
    // chunk 7 dates to 1.1 and chunk 3 to 1.0. Chunk 12 gets plus infinity, so it is never counted
    // lost.
    BulkTime firstSentAt(std::int64_t index) const {
        if (index <= forgottenMark) return -std::numeric_limits<double>::infinity();
        auto it = std::lower_bound(frontier.begin(), frontier.end(), index,
                                   [](const auto& mark, std::int64_t i) { return mark.second < i; });
        return it == frontier.end() ? std::numeric_limits<double>::infinity() : it->first;
    }
    // A resent chunk is dated by its latest resend, not by its first send.
    BulkTime lastSentAt(std::uint32_t index) const {
        if (auto r = resentAt.find(index); r != resentAt.end()) return r->second;
        return firstSentAt(index);
    }

    void markFirstSend(std::uint32_t index, BulkTime now) {
        sent.insert(index);
        // A first send at or below highestSent leaves the frontier as it is; that chunk is then
        // dated by the mark that passed it.
        if (std::int64_t(index) <= highestSent) return;
        highestSent = index;
        // Sends within one tick share a time, so they extend the last mark instead of adding a new
        // one.
        if (!frontier.empty() && frontier.back().first == now) frontier.back().second = highestSent;
        else frontier.emplace_back(now, highestSent);
        // Marks older than sendHistory are dropped, and so are marks beyond 4096 entries.
        // forgottenMark records the last mark dropped.
        while (!frontier.empty() && (frontier.front().first < now - sendHistory || frontier.size() > 4096)) {
            forgottenMark = frontier.front().second;
            frontier.pop_front();
        }
    }

    // True when the acknowledgement reports missing a chunk an earlier one reported held.
    bool reportsHeldChunkMissing(const BulkAck& ack) const {
        // A firstMissing at or past chunkCount reports nothing missing.
        if (ack.firstMissing >= offer.chunkCount) return false;
        // Every chunk below an earlier firstMissing was held, so seeing one of them missing means
        // the receiver started over.
        if (std::int64_t(ack.firstMissing) < heldBelow) return true;
        if (provenHeld < 0 || provenHeld < std::int64_t(ack.firstMissing)) return false;
        // The newest chunk once proven held is now reported missing, either as firstMissing or
        // inside the list.
        if (provenHeld == std::int64_t(ack.firstMissing)) return true;
        return std::find(ack.missing.begin(), ack.missing.end(), std::uint32_t(provenHeld)) != ack.missing.end();
    }

    // Learns what the acknowledgement shows held, timing the newest such chunk.
    void learnHeld(const BulkAck& ack, BulkTime now) {
        // Example: 10 chunks, firstMissing 2 and list {4, 5, 9} that is not full. held starts at
        // 1, becomes 3 at the gap before 4, stays 3 at 5, and becomes 8 at the gap before 9. The
        // last listed chunk is 9, so no chunk is held past it, and chunk 8 is the newest proven
        // held.
        const std::int64_t count = offer.chunkCount;
        std::int64_t held = -1;
        if (ack.firstMissing >= count) {
            held = count - 1;
            wholeAcked = true;
        } else {
            std::int64_t previous = ack.firstMissing;
            held = previous - 1;
            for (std::uint32_t d : ack.missing) {
                if (d >= count || d <= previous) continue;
                if (d > previous + 1) held = d - 1;
                previous = d;
            }
            // A list that is not full names every missing chunk.
            if (ack.missing.size() < kBulkMaxListed && previous < count - 1) held = count - 1;
        }
        // heldBelow only grows, and it is capped at chunkCount.
        heldBelow = std::max<std::int64_t>(heldBelow, std::min<std::int64_t>(ack.firstMissing, count));
        // Only a chunk this side actually sent can time a round trip. A resent chunk is skipped
        // because it is unclear which copy arrived.
        if (held > provenHeld && sent.contains(held)) {
            provenHeld = held;
            if (!resentAt.contains(std::uint32_t(held))) sampleRoundTrip(now - firstSentAt(held));
        }
    }

    // Rebuilds the queue from an acknowledgement; returns (sent, lost) for the pacer.
    std::pair<std::int64_t, std::int64_t> rebuild(const BulkAck& ack, BulkTime now) {
        // Queues every missing chunk that was never sent or that has been out longer than the loss
        // age. Chunks still in flight are left alone. lost counts the chunks sent again.
        const std::uint32_t count = offer.chunkCount;
        const std::uint32_t first = ack.firstMissing;
        const BulkTime lostBefore = now - lossAge();
        // Resend times older than the loss age are dropped, so those chunks fall back to their
        // first-send time.
        std::erase_if(resentAt, [&](const auto& entry) { return entry.second < lostBefore; });
        std::int64_t sentCount = sentSinceAck, lost = 0;
        sentSinceAck = 0;
        listed.clear();
        listedHead = 0;
        sweepNext = sweepEnd = 0;
        // The whole object is held, so nothing is queued and nothing counts as lost.
        if (first >= count) return {sentCount, 0};
        // A chunk still in flight is neither counted nor sent again.
        auto consider = [&](std::uint32_t d) {
            if (!sent.contains(d)) {
                listed.push_back(d);
            } else if (lastSentAt(d) <= lostBefore) {
                ++lost;
                listed.push_back(d);
            }
        };
        consider(first);
        std::uint32_t largest = first, previous = first;
        for (std::uint32_t d : ack.missing) {
            // Indices past the object, and a repeat of the entry just before, are skipped.
            if (d >= count || d == previous) continue;
            consider(d);
            previous = d;
            largest = std::max(largest, d);
        }
        // A full list means more may be missing beyond it.
        if (ack.missing.size() == kBulkMaxListed && std::uint64_t(largest) + 1 < count) {
            sweepNext = largest + 1;
            sweepEnd = count;
        }
        return {sentCount, lost};
    }

    // Listed chunks go first. A chunk already sent is stamped as resent; a new chunk is stamped as
    // a first send. After the list, the sweep yields each chunk not yet sent.
    std::optional<std::uint32_t> dequeue(BulkTime now) {
        for (;;) {
            if (listedHead < listed.size()) {
                std::uint32_t index = listed[listedHead++];
                if (sent.contains(index)) resentAt[index] = now;
                else markFirstSend(index, now);
                ++sentSinceAck;
                return index;
            }
            if (sweepNext >= sweepEnd) return std::nullopt;
            // Whole words already sent are passed over at once; the sweep never repeats.
            while (sweepNext % ChunkMap::chunksPerWord == 0 && sweepNext < sweepEnd &&
                   sent.words()[sweepNext / ChunkMap::chunksPerWord] == ~std::uint64_t(0))
                sweepNext = std::uint32_t(std::min<std::uint64_t>(sweepEnd, std::uint64_t(sweepNext) + 64));
            if (sweepNext >= sweepEnd) return std::nullopt;
            std::uint32_t index = sweepNext++;
            // A single chunk already sent is passed over; the sweep moves on and tries the next
            // one.
            if (sent.contains(index)) continue;
            markFirstSend(index, now);
            ++sentSinceAck;
            return index;
        }
    }
};

// One object being received, from its offer to its delivery or its end.
struct BulkChannel::Incoming {
    BulkOffer offer;
    BulkStorage storage;
    // Stored so that handleOffer can total memory and part files without asking the storage each
    // time.
    bool inMemory;
    // Written on the storage queue, hashed on the verification queue, never under the lock.
    std::shared_ptr<BulkStore> sink;
    // Chunks received. A new attempt after a hash mismatch clears it.
    ChunkMap have;
    // Count of hash mismatches. settle asks for the object again while this stays below
    // maxHashFailures.
    int hashFailures = 0;
    BulkTime lastActivity = 0, lastAckAt = 0;
    // Contiguous chunks not yet handed to the storage queue.
    Bytes staged;
    // File offset of the first staged byte.
    std::uint64_t stagedAt = 0;
    // Set on the storage queue when a write fails. Later writes and the start of verification are
    // skipped after that.
    std::atomic<bool> writeFailed{false};

    Incoming(BulkOffer o, BulkStorage where, std::unique_ptr<BulkStore> s)
        : offer(std::move(o)), storage(std::move(where)), inMemory(storage.isMemory()), sink(std::move(s)),
          have(offer.chunkCount) {}

    // The first missing chunk becomes firstMissing and the rest form the list. With nothing
    // missing, firstMissing is chunkCount, which the sender reads as the whole object held.
    Bytes buildAck(bool accepted) {
        std::vector<std::int64_t> missing = have.missing(ackListLimit);
        BulkAck ack;
        ack.transferID = offer.transferID;
        ack.accepted = accepted;
        ack.firstMissing = missing.empty() ? offer.chunkCount : std::uint32_t(missing.front());
        for (std::size_t i = 1; i < missing.size(); ++i) ack.missing.push_back(std::uint32_t(missing[i]));
        return BulkCodec::encode(ack);
    }

    // False when the chunk is out of range or of the wrong length.
    bool fits(std::uint32_t index, ByteView data) const {
        if (index >= offer.chunkCount) return false;
        std::uint64_t offset = std::uint64_t(index) * kBulkChunkSize;
        // Every chunk must be full length except the last. For an object of 2.5 chunks, chunk 2
        // must be half a chunk long.
        return data.size() == std::min<std::uint64_t>(kBulkChunkSize, offer.size - offset);
    }
};

// What a locked step decided to do once the lock is released. Objects dropped
// under the lock are parked here too, so their clean-up (closing and deleting
// part files) happens outside it.
struct BulkChannel::Effects {
    // Packets go out in the order they were added.
    std::vector<std::pair<PacketType, Bytes>> packets;
    std::vector<std::string> notes;
    std::vector<BulkResult> results;
    std::vector<std::shared_ptr<Incoming>> toVerify;
    std::vector<std::shared_ptr<Outgoing>> droppedOut;
    std::vector<std::shared_ptr<Incoming>> droppedIn;
    std::vector<std::pair<FailureHandler, BulkIncomingFailure>> failures;
    // A snapshot of send_ taken under the lock, so perform uses the sender that was current at
    // that step.
    std::shared_ptr<const Send> send;
    Note onNote;

    // Records a sender-side outcome with the offer's details, for the finish observers.
    void result(const Outgoing& t, BulkOutcome outcome) {
        results.push_back({t.offer.transferID, t.offer.kind, t.offer.format, t.offer.size, t.offer.hash,
                           t.offer.description, outcome});
    }
};

// Built only as a shared_ptr, because the queued storage and verification jobs hold it through
// weak_from_this.
std::shared_ptr<BulkChannel> BulkChannel::create(Send send, Clock clock) {
    return std::shared_ptr<BulkChannel>(new BulkChannel(std::move(send), std::move(clock)));
}

BulkChannel::BulkChannel(Send send, Clock clock)
    : send_(std::make_shared<const Send>(std::move(send))), clock_(clock ? std::move(clock) : Clock(bulkNow)),
      nextID_(randomID()) {}

BulkChannel::~BulkChannel() = default;

// No rate, or a rate below 1 chunk per second, gives no ceiling.
std::optional<double> BulkChannel::ceilingFromSendRate(std::optional<double> sendRate) {
    if (sendRate && *sendRate >= 1) return sendRate;
    return std::nullopt;
}

// Runs without the lock: packets first, then notes, failures, finish results, and last the
// verifications. Finish handlers are copied under the lock, so a handler may add or remove
// observers.
void BulkChannel::perform(Effects& fx) {
    if (fx.send && *fx.send)
        for (auto& [type, payload] : fx.packets) (*fx.send)(type, payload);
    if (fx.onNote)
        for (auto& note : fx.notes) fx.onNote(note);
    for (auto& [handler, failure] : fx.failures) handler(failure);
    for (auto& result : fx.results) {
        std::vector<FinishHandler> handlers;
        {
            // Only the copy of the observer list is made under the lock; the handlers run after it
            // is released.
            std::lock_guard guard(lock_);
            for (auto& [token, handler] : finishObservers_) handlers.push_back(handler);
        }
        for (auto& handler : handlers) handler(result);
    }
    for (auto& transfer : fx.toVerify) verify(transfer);
}

// ---- runtime side

void BulkChannel::rebind(Send send) {
    Effects fx;
    {
        std::lock_guard guard(lock_);
        send_ = std::make_shared<const Send>(std::move(send));
        // The pacer's rate is learned afresh on the new path.
        pacer_.restart();
        lastTick_.reset();
    }
    // peerRestarted takes lock_ itself, so it runs after the block above has released the lock.
    peerRestarted();
}

void BulkChannel::peerRestarted() {
    // fx is declared before the guard, so the transfers it holds are destroyed after the lock is
    // released.
    Effects fx;
    std::lock_guard guard(lock_);
    for (auto& [id, t] : incoming_) fx.droppedIn.push_back(t);
    incoming_.clear();
    finishing_.clear();  // their verification finds them gone and discards the result
    finished_.clear();
    refused_.clear();
    // Outgoing transfers stay, but each one is offered again from scratch.
    for (auto& [id, t] : outgoing_) t->renegotiate();
}

void BulkChannel::reset() {
    Effects fx;
    std::lock_guard guard(lock_);
    for (auto& [id, t] : outgoing_) fx.droppedOut.push_back(t);
    for (auto& [id, t] : incoming_) fx.droppedIn.push_back(t);
    outgoing_.clear();
    incoming_.clear();
    finishing_.clear();
    finished_.clear();
    refused_.clear();
    pacer_.restart();
    lastTick_.reset();
}

// Drops only transfers of this kind. finished_ and refused_ keep their entries.
void BulkChannel::reset(BulkKind kind) {
    Effects fx;
    std::lock_guard guard(lock_);
    std::erase_if(outgoing_, [&](auto& entry) {
        if (entry.second->offer.kind != kind) return false;
        fx.droppedOut.push_back(entry.second);
        return true;
    });
    // Objects being verified are dropped too. Their verification then finds them gone.
    for (auto* map : {&incoming_, &finishing_}) {
        std::erase_if(*map, [&](auto& entry) {
            if (entry.second->offer.kind != kind) return false;
            fx.droppedIn.push_back(entry.second);
            return true;
        });
    }
}

void BulkChannel::setRelayInPath(RelayInPath relayInPath) {
    std::lock_guard guard(lock_);
    relayInPath_ = std::move(relayInPath);
}

void BulkChannel::setStoredCeiling(std::optional<double> chunksPerSecond) {
    std::lock_guard guard(lock_);
    storedCeiling_ = chunksPerSecond;
}

void BulkChannel::setOwns(Owns owns) {
    std::lock_guard guard(lock_);
    owns_ = std::move(owns);
}

void BulkChannel::setOnNote(Note onNote) {
    std::lock_guard guard(lock_);
    onNote_ = std::move(onNote);
}

double BulkChannel::sendRate() const {
    std::lock_guard guard(lock_);
    return pacer_.chunksPerSecond();
}

std::optional<double> BulkChannel::pacerCeiling() const {
    std::lock_guard guard(lock_);
    return pacer_.ceiling();
}

// ---- client side

std::uint32_t BulkChannel::offer(BulkKind kind, BulkFormat format, Bytes bytes, std::string description, BulkTime now) {
    // Empty objects are refused. So are objects over the kind's limit.
    if (bytes.empty()) throw BulkError::empty();
    if (bytes.size() > bulkLimit(kind)) throw BulkError::tooLarge(bulkLimit(kind));
    BulkOffer offer;
    offer.kind = kind;
    offer.format = format;
    offer.size = std::uint32_t(bytes.size());
    offer.chunkCount = bulkChunkCount(bytes.size());
    offer.hash = crypto::sha256(bytes);
    offer.description = std::move(description);
    return start(std::move(offer), std::make_unique<MemoryBody>(std::move(bytes)), now);
}

std::uint32_t BulkChannel::offer(BulkKind kind, BulkFormat format, const std::filesystem::path& file,
                                 std::string description, BulkTime now) {
    // Throws std::system_error when the file cannot be opened or its size cannot be read.
    auto body = std::make_unique<FileBody>(file);
    if (body->size() == 0) throw BulkError::empty();
    if (body->size() > bulkLimit(kind)) throw BulkError::tooLarge(bulkLimit(kind));
    BulkOffer offer;
    offer.kind = kind;
    offer.format = format;
    offer.size = std::uint32_t(body->size());
    offer.chunkCount = bulkChunkCount(body->size());
    // Hashes the file as it is now; the size was fixed when the file was opened.
    offer.hash = body->digest();
    offer.description = std::move(description);
    return start(std::move(offer), std::move(body), now);
}

std::uint32_t BulkChannel::start(BulkOffer offer, std::unique_ptr<BulkBody> body, BulkTime now) {
    Effects fx;
    std::uint32_t id;
    {
        std::lock_guard guard(lock_);
        id = nextID_;
        // IDs count up and wrap from the largest value to 1, so 0 is never used.
        nextID_ = nextID_ == std::numeric_limits<std::uint32_t>::max() ? 1 : nextID_ + 1;
        offer.transferID = id;
        auto t = std::make_shared<Outgoing>(std::move(offer), std::move(body), nextTurnOrder_++);
        // The first offer goes out here, so the answer to it can time a round trip.
        t->offerAttempts = 1;
        // Starts the stall clock and the probe clock from the moment of the offer.
        t->lastOfferAt = t->lastAckAt = t->lastSendAt = now;
        fx.packets.emplace_back(PacketType::bulkOffer, t->offerPayload);
        outgoing_[id] = std::move(t);
        fx.send = send_;
    }
    perform(fx);
    return id;
}

BulkChannel::Token BulkChannel::observeDeliveries(BulkKind kind, BulkStorage storage, DeliveryHandler handler,
                                                 FailureHandler failed) {
    std::lock_guard guard(lock_);
    // One counter serves delivery and finish observers alike, so tokens never collide.
    Token token = nextObserver_++;
    deliveryObservers_.emplace(token, DeliveryObserver{kind, std::move(storage), std::move(handler), std::move(failed)});
    return token;
}

void BulkChannel::removeDeliveryObserver(Token token) {
    std::lock_guard guard(lock_);
    deliveryObservers_.erase(token);
}

BulkChannel::Token BulkChannel::observeFinished(FinishHandler handler) {
    std::lock_guard guard(lock_);
    Token token = nextObserver_++;
    finishObservers_.emplace(token, std::move(handler));
    return token;
}

void BulkChannel::removeFinishObserver(Token token) {
    std::lock_guard guard(lock_);
    finishObservers_.erase(token);
}

std::vector<BulkProgress> BulkChannel::progress() const {
    std::lock_guard guard(lock_);
    std::vector<BulkProgress> list;
    list.reserve(outgoing_.size() + incoming_.size() + finishing_.size());
    for (auto& [id, t] : outgoing_)
        list.push_back({id, BulkDirection::outgoing, t->offer.kind, t->offer.format, t->offer.size,
                        std::uint32_t(t->sent.present()), t->offer.chunkCount, t->offer.description});
    for (auto* map : {&incoming_, &finishing_})
        for (auto& [id, t] : *map)
            list.push_back({id, BulkDirection::incoming, t->offer.kind, t->offer.format, t->offer.size,
                            std::uint32_t(t->have.present()), t->offer.chunkCount, t->offer.description});
    return list;
}

// ---- receiving

void BulkChannel::handle(PacketType type, ByteView payload, BulkTime now) {
    switch (type) {
    case PacketType::bulkOffer:
        if (auto offer = BulkCodec::decodeOffer(payload)) handleOffer(*offer, now);
        break;
    case PacketType::bulkChunk:
        // A chunk payload starts with the transfer ID and the chunk index, each 4 bytes
        // little-endian. Shorter payloads are ignored.
        if (payload.size() >= BulkCodec::chunkHeadSize)
            handleChunk(readLE<std::uint32_t>(payload, 0), readLE<std::uint32_t>(payload, 4),
                        payload.subspan(BulkCodec::chunkHeadSize), now);
        break;
    case PacketType::bulkAck:
        if (auto ack = BulkCodec::decodeAck(payload)) handleAck(*ack, now);
        break;
    case PacketType::bulkDone:
        if (payload.size() >= BulkCodec::doneSize) handleDone(readLE<std::uint32_t>(payload, 0));
        break;
    default: break;
    }
}

// Answers a repeated offer the way it was answered before. Otherwise it checks the offer and the
// local limits, opens a store and accepts. Checks that need no lock, and the creation of the
// store, happen between two locked sections.
void BulkChannel::handleOffer(const BulkOffer& offer, BulkTime now) {
    const std::uint32_t id = offer.transferID;
    Effects fx;
    std::optional<BulkStorage> storage;
    FailureHandler failed;
    Owns owns;
    std::shared_ptr<Incoming> existing;
    bool overBounds = false, answered = false;
    {
        std::lock_guard guard(lock_);
        fx.send = send_;
        fx.onNote = onNote_;
        // Already delivered: bulkDone is sent again so the sender can stop.
        if (finished_.contains(id)) {
            fx.packets.emplace_back(PacketType::bulkDone, BulkCodec::encodeDone(id));
        } else if (answerRefusedLocked(id, now, fx)) {
            answered = true;
        } else if (auto f = finishing_.find(id); f != finishing_.end() && f->second->offer.hash == offer.hash) {
            // A late copy of the offer while the object is being verified: bulkDone follows soon.
            return;
        } else {
            // The first observer of this kind decides where the object goes and who hears about a
            // failure.
            for (auto& [token, observer] : deliveryObservers_) {
                if (observer.kind == offer.kind) {
                    storage = observer.storage;
                    failed = observer.failed;
                    break;
                }
            }
            owns = owns_;
            // The same ID with the same hash resumes the transfer held here. A different hash
            // starts a new transfer that replaces it.
            if (auto i = incoming_.find(id); i != incoming_.end() && i->second->offer.hash == offer.hash)
                existing = i->second;
            if (!existing && storage) {
                // This offer is counted as if already held, in memory or as one part file.
                std::uint64_t inMemory = storage->isMemory() ? offer.size : 0;
                std::size_t partFiles = storage->isMemory() ? 0 : 1, held = 1;
                for (auto* map : {&incoming_, &finishing_}) {
                    for (auto& [otherID, t] : *map) {
                        // The transfer this offer replaces is not counted against the limits.
                        if (otherID == id && map == &incoming_) continue;  // replaced by this offer
                        ++held;
                        if (t->inMemory) inMemory += t->offer.size;
                        else ++partFiles;
                    }
                }
                overBounds = held > maxIncoming || inMemory > incomingMemoryBudget || partFiles > maxOpenPartFiles;
            }
        }
    }
    // Only the finished case adds a packet above. A refusal counts as answered even when the
    // repeat was held back.
    if (answered || !fx.packets.empty()) return perform(fx);

    // Malformed offers are dropped without an answer: empty, over the clipboard limit, or with a
    // chunk count that does not match the size.
    if (offer.size == 0 || (offer.kind == BulkKind::clipboard && offer.size > kBulkClipboardLimit) ||
        offer.chunkCount != bulkChunkCount(offer.size))
        return;

    // Refuses with a note, a not-accepted bulkAck and, if there is a reason, a failure for the
    // waiting observer. These refusals are not stored in refused_.
    auto refuse = [&](std::string note, std::string reason = {}) {
        fx.notes.push_back(std::move(note));
        if (failed && !reason.empty())
            fx.failures.emplace_back(failed, BulkIncomingFailure{id, offer.kind, offer.description, offer.size, reason});
        fx.packets.emplace_back(PacketType::bulkAck, BulkCodec::encode(BulkAck{id, false, 0, {}, std::move(reason)}));
        perform(fx);
    };
    if (!storage) return refuse("bulk: nothing here is waiting for that, not pulling it");
    if (storage->isMemory() && offer.size > kBulkMemoryLimit)
        return refuse("bulk: the object is too large to hold in memory, not pulling it");
    // owns tells whether an object with this kind and hash is already here.
    if (owns && owns(offer.kind, offer.hash)) return refuse("bulk: the object is already here, not pulling it");
    if (overBounds) return refuse("bulk: too much is arriving at once, not pulling it now");

    std::shared_ptr<Incoming> transfer = existing;
    if (!transfer) {
        // A full disk is said at once, not found out chunk by chunk until the sender gives up.
        if (!storage->isMemory()) {
            std::error_code ignored;
            std::filesystem::create_directories(storage->directory(), ignored);
            // When the free space cannot be read, the offer proceeds.
            if (auto free = bulkFreeSpace(storage->directory()); free && *free < offer.size) {
                std::string reason = bulkNoSpaceText(offer.description, offer.size, *free);
                return refuse("bulk: nowhere to put the object — " + reason, reason);
            }
        }
        std::unique_ptr<BulkStore> sink;
        try {
            // Memory is taken as chunks arrive, on the storage queue.
            if (storage->isMemory()) sink = std::make_unique<MemoryStore>(offer.size);
            else sink = std::make_unique<FileStore>(storage->directory(), id, offer.size);
        } catch (const std::exception& e) {
            // Only a disk failure gives the observer a reason; a memory store refuses with the
            // note alone.
            return refuse(std::string("bulk: nowhere to put the object — ") + e.what(),
                          storage->isMemory() ? std::string() : bulkNotSavedText(offer.description, e.what()));
        }
        transfer = std::make_shared<Incoming>(offer, *storage, std::move(sink));
    }
    {
        // Other packets may have changed the maps since the first lock. Whatever now holds this
        // ID, if it is not this transfer, is dropped.
        std::lock_guard guard(lock_);
        if (auto i = incoming_.find(id); i != incoming_.end() && i->second != transfer) fx.droppedIn.push_back(i->second);
        incoming_[id] = transfer;
        transfer->lastActivity = transfer->lastAckAt = now;
        // A resumed transfer's acknowledgement already lists what is held, so the sender does not
        // send it again.
        fx.packets.emplace_back(PacketType::bulkAck, transfer->buildAck(true));
        fx.send = send_;
    }
    perform(fx);
}

// Accepts a chunk that fits and is new, stages it, hands full or broken runs to the storage queue,
// and moves a complete transfer to verification.
void BulkChannel::handleChunk(std::uint32_t id, std::uint32_t index, ByteView data, BulkTime now) {
    Effects fx;
    {
        std::lock_guard guard(lock_);
        fx.send = send_;
        fx.onNote = onNote_;
        if (finished_.contains(id)) {
            fx.packets.emplace_back(PacketType::bulkDone, BulkCodec::encodeDone(id));
        } else if (answerRefusedLocked(id, now, fx)) {
        } else if (auto i = incoming_.find(id); i != incoming_.end()) {
            auto transfer = i->second;
            Incoming& t = *transfer;
            t.lastActivity = now;
            // A chunk the storage queue has no room for is left missing and asked for again.
            if (!t.fits(index, data) || t.have.contains(index) ||
                storageBacklog.load() + std::int64_t(t.staged.size() + data.size()) > storageBacklogLimit)
                return;
            // The chunk is marked held before its bytes are written; a later write failure ends
            // the whole transfer.
            t.have.insert(index);
            const std::uint64_t offset = std::uint64_t(index) * kBulkChunkSize;
            // A gap ends the staged run. Example: chunks 4 to 6 are staged and chunk 9 arrives, so
            // 4 to 6 go to storage and staging restarts at 9.
            if (!t.staged.empty() && offset != t.stagedAt + t.staged.size()) handOff(transfer);
            if (t.staged.empty()) {
                t.stagedAt = offset;
                // A new run reserves one storage block up front, so appending does not reallocate.
                t.staged.reserve(storageBlock);
            }
            append(t.staged, data);
            // A run that reaches storageBlock bytes goes to storage at once.
            if (t.staged.size() >= storageBlock) handOff(transfer);
            // The last run goes to storage and the transfer moves to finishing_. Verification is
            // queued behind those writes.
            if (t.have.isComplete()) {
                handOff(transfer);
                incoming_.erase(i);
                finishing_[id] = transfer;
                finishStoring(transfer);
            }
        }
    }
    perform(fx);
}

// Under the lock, so blocks reach the storage queue in the order they were staged.
void BulkChannel::handOff(const std::shared_ptr<Incoming>& transfer) {
    // Nothing is staged, so there is nothing to hand off.
    if (transfer->staged.empty()) return;
    Bytes block = std::move(transfer->staged);
    // The moved-from buffer is reset to empty before staging begins again.
    transfer->staged = {};
    const std::uint64_t offset = transfer->stagedAt;
    const std::int64_t size = std::int64_t(block.size());
    // Counted here under the lock and subtracted on the storage queue after the write. A skipped
    // write is still subtracted.
    storageBacklog += size;
    std::weak_ptr<BulkChannel> weak = weak_from_this();
    storageQueue().post([weak, transfer, block = std::move(block), offset, size] {
        // After one failed write, later blocks of the same transfer are not written.
        if (!transfer->writeFailed) {
            try {
                transfer->sink->write(block, offset);
            } catch (const std::exception& e) {
                transfer->writeFailed = true;
                std::string reason = keepFailureText(*transfer->sink, transfer->offer, transfer->storage, e);
                // If the channel is gone, the failure reaches no one.
                if (auto self = weak.lock()) self->storageFailed(transfer, e.what(), reason);
            }
        }
        storageBacklog -= size;
    });
}

// Verification starts once every block of the transfer has been written.
void BulkChannel::finishStoring(const std::shared_ptr<Incoming>& transfer) {
    // The storage queue is serial, so this job runs after every block handed off before it.
    std::weak_ptr<BulkChannel> weak = weak_from_this();
    storageQueue().post([weak, transfer] {
        if (transfer->writeFailed) return;
        if (auto self = weak.lock()) self->verify(transfer);
    });
}

void BulkChannel::storageFailed(const std::shared_ptr<Incoming>& transfer, const std::string& why,
                                const std::string& reason) {
    Effects fx;
    {
        std::lock_guard guard(lock_);
        // The time comes from clock_, because this runs on the storage queue and no caller's time
        // is at hand.
        giveUpLocked(transfer, "bulk: the object could not be written to disk — " + why, reason, clock_(), fx);
    }
    perform(fx);
}

// The transfer ends on both sides: the sender hears the reason at once instead
// of sending into silence until it stalls, and so does whoever here waits for
// objects of its kind. Nothing, when a reset came first.
void BulkChannel::giveUpLocked(const std::shared_ptr<Incoming>& transfer, std::string note, std::string reason,
                               BulkTime now, Effects& fx) {
    // Ends a received transfer on both sides with a refusal, which is also stored so that later
    // packets for this ID get the same answer.
    const std::uint32_t id = transfer->offer.transferID;
    bool held = false;
    for (auto* map : {&incoming_, &finishing_}) {
        // Acts only while this very object is held. After a reset or a replacement, nothing is
        // sent.
        if (auto i = map->find(id); i != map->end() && i->second == transfer) {
            map->erase(i);
            held = true;
        }
    }
    if (!held) return;
    fx.send = send_;
    fx.onNote = onNote_;
    fx.droppedIn.push_back(transfer);
    fx.notes.push_back(std::move(note));
    Bytes refusal = BulkCodec::encode(BulkAck{id, false, 0, {}, reason});
    fx.packets.emplace_back(PacketType::bulkAck, refusal);
    // Both times start now: one marks when the refusal expires, the other when it was last
    // repeated.
    refused_[id] = Refused{now, now, std::move(refusal)};
    for (auto& [token, observer] : deliveryObservers_)
        if (observer.kind == transfer->offer.kind && observer.failed)
            fx.failures.emplace_back(observer.failed, BulkIncomingFailure{id, transfer->offer.kind,
                                                                          transfer->offer.description,
                                                                          transfer->offer.size, reason});
}

// Returns true for any refused ID so the caller ignores the packet. The refusal is sent again only
// once refusalRepeat has passed.
bool BulkChannel::answerRefusedLocked(std::uint32_t id, BulkTime now, Effects& fx) {
    auto r = refused_.find(id);
    if (r == refused_.end()) return false;
    if (now - r->second.lastSentAt >= refusalRepeat) {
        r->second.lastSentAt = now;
        fx.packets.emplace_back(PacketType::bulkAck, r->second.refusal);
    }
    return true;
}

// The storage queue is drained first, because its last jobs post work to the verification queue.
void BulkChannel::drainVerification() {
    storageQueue().sync([] {});  // its last jobs hand transfers to verification
    verifyQueue().sync([] {});
}

// Hashes the stored object off the receive path. On a match it takes the payload and places a
// file, then settles. Any exception gives up the transfer with its reason.
void BulkChannel::verify(std::shared_ptr<Incoming> transfer) {
    std::weak_ptr<BulkChannel> weak = weak_from_this();
    verifyQueue().post([weak, transfer = std::move(transfer)] {
        const BulkOffer& offer = transfer->offer;
        std::optional<BulkPayload> payload;
        std::optional<std::pair<std::string, std::string>> failure;  // note, reason
        try {
            // A hash mismatch leaves payload empty, and settle then asks for the object again.
            if (transfer->sink->digest() == offer.hash) payload = transfer->sink->take();
        } catch (const std::exception& e) {
            failure.emplace(std::string("bulk: the object could not be written to disk — ") + e.what(),
                            keepFailureText(*transfer->sink, offer, transfer->storage, e));
        }
        auto self = weak.lock();
        // With the channel gone, a part file is deleted and nothing is reported.
        if (!self) return discard(payload);
        // The file goes to its final place before the sender hears that it arrived:
        // once told, the sender forgets it, and a part file is swept as a leftover.
        bool placed = false;
        const BulkStorage::Place& place = transfer->storage.place();
        // Only files with a place function are moved; other payloads are delivered where they are.
        if (payload && payload->isFile() && place) {
            {
                std::lock_guard guard(self->lock_);
                auto f = self->finishing_.find(offer.transferID);
                // A reset since verification began deletes the part file instead of placing it.
                if (f == self->finishing_.end() || f->second != transfer) return discard(payload);  // reset meanwhile
            }
            const std::filesystem::path part = payload->url();
            try {
                // place returns the final path, and the payload now points there.
                payload = BulkPayload::file(place(part, offer.description));
                placed = true;
            } catch (const std::exception& e) {
                discard(payload);
                payload.reset();
                failure.emplace(std::string("bulk: the object could not be saved — ") + e.what(),
                                keepFailureText(*transfer->sink, offer, transfer->storage, e));
            }
        }
        if (failure) {
            Effects fx;
            {
                std::lock_guard guard(self->lock_);
                self->giveUpLocked(transfer, failure->first, failure->second, self->clock_(), fx);
            }
            return self->perform(fx);
        }
        // settle runs with the placed flag, so a file already moved is never deleted.
        self->settle(transfer, std::move(payload), placed, self->clock_());
    });
}

// Settles a verified transfer: it delivers, asks for the object again after a mismatch, or gives
// up. Handlers run without the lock.
void BulkChannel::settle(const std::shared_ptr<Incoming>& transfer, std::optional<BulkPayload> payload, bool placed,
                         BulkTime now) {
    const std::uint32_t id = transfer->offer.transferID;
    Effects fx;
    std::vector<DeliveryHandler> handlers;
    bool stale;
    {
        std::lock_guard guard(lock_);
        fx.send = send_;
        fx.onNote = onNote_;
        auto f = finishing_.find(id);
        // Missing, or replaced by another object with the same ID.
        stale = f == finishing_.end() || f->second != transfer;  // a reset came first
        if (!stale) {
            finishing_.erase(f);
            if (payload) {
                // Remembered so that later offers and chunks with this ID get bulkDone.
                finished_[id] = now;
                fx.packets.emplace_back(PacketType::bulkDone, BulkCodec::encodeDone(id));
                for (auto& [token, observer] : deliveryObservers_)
                    if (observer.kind == transfer->offer.kind) handlers.push_back(observer.handler);
            } else if (++transfer->hashFailures < maxHashFailures) {
                fx.notes.push_back("bulk: hash mismatch, asking for the object again (attempt " +
                                   std::to_string(transfer->hashFailures) + ")");
                transfer->have.removeAll();
                transfer->staged.clear();
                transfer->sink->restart();
                transfer->lastActivity = transfer->lastAckAt = now;
                // Back in incoming_, so its chunks are accepted again and idle timing applies.
                incoming_[id] = transfer;
                fx.packets.emplace_back(PacketType::bulkAck, transfer->buildAck(true));
            } else {
                fx.notes.push_back("bulk: the object arrived corrupt three times, giving up");
                fx.droppedIn.push_back(transfer);
            }
        }
    }
    // A file already in its final place is the person's now: it stays whatever happens here.
    if (stale) return placed ? void() : discard(payload);
    // Packets and notes go out before handlers receive the delivery.
    perform(fx);
    if (!payload) return;
    // Without an observer of this kind, an unplaced part file is deleted.
    if (handlers.empty()) return placed ? void() : discard(payload);  // whoever asked for it has gone
    const BulkOffer& o = transfer->offer;
    BulkDelivery delivery{id, o.kind, o.format, std::move(*payload), o.hash, o.description};
    for (auto& handler : handlers) handler(delivery);
}

// Sender side: a refusal ends the transfer, and the first acceptance starts the sending. Later
// acknowledgements rebuild the queue and feed the pacer, unless they show that the receiver
// started over.
void BulkChannel::handleAck(const BulkAck& ack, BulkTime now) {
    Effects fx;
    {
        std::lock_guard guard(lock_);
        auto o = outgoing_.find(ack.transferID);
        if (o == outgoing_.end()) return;
        auto& t = *o->second;
        t.lastAckAt = now;
        // Every refusal is reported as alreadyThere, with the receiver's reason attached.
        if (!ack.accepted) {
            fx.result(t, BulkOutcome::alreadyThere);
            fx.results.back().reason = ack.reason;
            fx.droppedOut.push_back(o->second);
            outgoing_.erase(o);
        } else if (!t.accepted) {
            // The answer to the offer times the first round trip, unless the offer went more than once.
            if (t.offerAttempts == 1) t.sampleRoundTrip(now - t.lastOfferAt);
            t.accepted = true;
            t.learnHeld(ack, now);
            auto [sent, lost] = t.rebuild(ack, now);
            // The pacer adjusts its rate from the chunks sent and lost since the last
            // acknowledgement.
            pacer_.note(sent, lost);
        } else if (t.reportsHeldChunkMissing(ack)) {
            // The receiver started over (its hash did not match): so does the sweep,
            // and nothing it now lacks was lost on the way. Only when acknowledgements
            // sent apart say so, so that a late copy does not undo a whole transfer.
            if (!t.startOverSeenAt) {
                // The first sighting is only recorded; it may be a late copy of an old
                // acknowledgement.
                t.startOverSeenAt = now;
            } else if (now - *t.startOverSeenAt >= ackInterval / 2) {
                t.startOver();
                t.learnHeld(ack, now);
                // Nothing is reported to the pacer, because chunks missing after a start-over were
                // not lost on the way.
                t.rebuild(ack, now);
            }
        } else {
            // An ordinary acknowledgement cancels a pending start-over sighting.
            t.startOverSeenAt.reset();
            t.learnHeld(ack, now);
            auto [sent, lost] = t.rebuild(ack, now);
            pacer_.note(sent, lost);
        }
    }
    perform(fx);
}

// The receiver holds the object, so the transfer ends as delivered.
void BulkChannel::handleDone(std::uint32_t id) {
    Effects fx;
    {
        std::lock_guard guard(lock_);
        auto o = outgoing_.find(id);
        if (o == outgoing_.end()) return;
        fx.result(*o->second, BulkOutcome::delivered);
        fx.droppedOut.push_back(o->second);
        outgoing_.erase(o);
    }
    perform(fx);
}

// ---- time

void BulkChannel::tick(BulkTime now) {
    // relayInPath is copied under the lock but called without it.
    RelayInPath relayInPath;
    {
        std::lock_guard guard(lock_);
        relayInPath = relayInPath_;
    }
    const bool relayed = relayInPath ? relayInPath() : false;
    Effects fx;
    {
        std::lock_guard guard(lock_);
        // The first tick assumes one tickInterval has passed. A clock that goes backward counts as
        // no time.
        double elapsed = lastTick_ ? std::max(0.0, now - *lastTick_) : tickInterval;
        lastTick_ = now;
        // Over a relay the ceiling is the lower of relayCeiling and the stored ceiling. Otherwise
        // the stored ceiling applies, or none.
        pacer_.setCeiling(relayed ? std::min(storedCeiling_.value_or(BulkPacer::relayCeiling), BulkPacer::relayCeiling)
                                  : storedCeiling_);
        pacer_.advance(elapsed);
        tickOutgoing(now, fx);
        tickIncoming(now, fx);
        // Finished and refused IDs are forgotten after finishedMemory.
        std::erase_if(finished_, [&](auto& entry) { return now - entry.second > finishedMemory; });
        std::erase_if(refused_, [&](auto& entry) { return now - entry.second.at > finishedMemory; });
        fx.send = send_;
        fx.onNote = onNote_;
    }
    perform(fx);
}

// Per transfer: repeat the offer or give up, end a stalled transfer, collect it for sending, or
// probe once its queue is empty. The transfers to send then share the pacer's credit.
void BulkChannel::tickOutgoing(BulkTime now, Effects& fx) {
    std::vector<std::shared_ptr<Outgoing>> sending;
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
        Outgoing& t = *it->second;
        std::optional<BulkOutcome> ended;
        if (!t.accepted) {
            // The offer is repeated every offerInterval until maxOffers have gone out. The tick
            // after that, the transfer ends.
            if (now - t.lastOfferAt >= offerInterval) {
                if (t.offerAttempts >= maxOffers) {
                    ended = BulkOutcome::noAnswer;
                    fx.notes.push_back("bulk: ten offers went unanswered");
                } else {
                    ++t.offerAttempts;
                    t.lastOfferAt = now;
                    fx.packets.emplace_back(PacketType::bulkOffer, t.offerPayload);
                }
            }
        } else if (now - t.lastAckAt > t.stallLimit()) {
            // Chunks still queued make no difference: a receiver that dropped the
            // transfer says nothing more, and sending the rest would go nowhere.
            ended = BulkOutcome::stalled;
            fx.notes.push_back("bulk: acknowledgements stopped");
        } else if (!t.queueEmpty()) {
            sending.push_back(it->second);
        } else if (now - t.lastSendAt > probeInterval && pacer_.take()) {
            // Probe with the last chunk so the receiver answers even when every chunk was lost.
            std::uint32_t last = t.offer.chunkCount - 1;
            // An unreadable last chunk sends no probe, but the probe time still moves on.
            if (auto bytes = t.body->chunk(last))
                fx.packets.emplace_back(PacketType::bulkChunk, BulkCodec::encodeChunk(t.offer.transferID, last, *bytes));
            t.lastSendAt = now;
        }
        if (ended) {
            fx.result(t, *ended);
            fx.droppedOut.push_back(it->second);
            it = outgoing_.erase(it);
        } else {
            ++it;
        }
    }
    // Clipboard items first, as someone is waiting to paste them; transfers of
    // one kind share the credit in turn.
    std::sort(sending.begin(), sending.end(), [](const auto& x, const auto& y) {
        // Clipboard transfers sort before all others; within each side, transfers follow the order
        // of their offers.
        bool xClip = x->offer.kind == BulkKind::clipboard, yClip = y->offer.kind == BulkKind::clipboard;
        return xClip != yClip ? xClip : x->turnOrder < y->turnOrder;
    });
    for (auto from = sending.begin(); from != sending.end();) {
        // Each run of consecutive transfers of one kind, in sorted order, forms a group that
        // shares the credit.
        auto to = std::find_if(from, sending.end(), [&](const auto& t) { return t->offer.kind != (*from)->offer.kind; });
        std::vector<std::shared_ptr<Outgoing>> group(from, to);
        sendFairly(group, now, fx);
        from = to;
    }
    // Moves the first turn on, so a different transfer leads each tick.
    ++turn_;
}

// Hands out one chunk per transfer in turn while the credit lasts. A transfer with nothing queued
// sits out the rest of the tick.
void BulkChannel::sendFairly(std::vector<std::shared_ptr<Outgoing>>& group, BulkTime now, Effects& fx) {
    const std::size_t n = group.size();
    std::vector<bool> idle(n, false);
    std::size_t active = n;
    // Who goes first moves on every tick, so a credit of a few chunks is shared too.
    for (std::size_t k = std::size_t(turn_ % n); active > 0 && pacer_.credit() >= 1; k = (k + 1) % n) {
        if (idle[k]) continue;
        Outgoing& t = *group[k];
        auto index = t.dequeue(now);
        if (!index) {
            idle[k] = true;
            --active;
            continue;
        }
        // Credit is taken before the chunk is read, so an unreadable chunk still uses it.
        pacer_.take();
        auto bytes = t.body->chunk(*index);
        if (!bytes) {
            idle[k] = true;
            --active;
            fx.result(t, BulkOutcome::stalled);
            fx.notes.push_back("bulk: the file being sent can no longer be read");
            fx.droppedOut.push_back(group[k]);
            // Erased from outgoing_. The group and droppedOut keep the object alive until the
            // Effects are destroyed.
            outgoing_.erase(t.offer.transferID);
            continue;
        }
        fx.packets.emplace_back(PacketType::bulkChunk, BulkCodec::encodeChunk(t.offer.transferID, *index, *bytes));
        t.lastSendAt = now;
    }
}

// Drops received transfers that have been idle too long, and sends an acknowledgement every
// ackInterval for transfers still arriving or being verified.
void BulkChannel::tickIncoming(BulkTime now, Effects& fx) {
    for (auto it = incoming_.begin(); it != incoming_.end();) {
        Incoming& t = *it->second;
        // A transfer idle longer than incomingIdleLimit is dropped without a refusal.
        if (now - t.lastActivity > incomingIdleLimit) {
            fx.droppedIn.push_back(it->second);
            it = incoming_.erase(it);
            continue;
        }
        // Periodic acknowledgements tell the sender what is still missing, even when no chunks
        // arrive.
        if (now - t.lastAckAt >= ackInterval) {
            t.lastAckAt = now;
            fx.packets.emplace_back(PacketType::bulkAck, t.buildAck(true));
        }
        ++it;
    }
    // Hashing a large file takes a while: the sender hears that everything arrived.
    for (auto& [id, t] : finishing_) {
        if (now - t->lastAckAt >= ackInterval) {
            t->lastAckAt = now;
            fx.packets.emplace_back(PacketType::bulkAck, t->buildAck(true));
        }
    }
}

}  // namespace tessavane
