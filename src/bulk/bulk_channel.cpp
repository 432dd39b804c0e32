#include "bulk/bulk_channel.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "bulk/bulk_codec.h"
#include "crypto/crypto.h"
#include "dispatch/serial_queue.h"

namespace tessavane {

namespace {

using Wire::PacketType;

// One queue for every channel of the process: hashing a large file must
// delay neither the timer nor the receive path.
SerialQueue& verifyQueue() {
    static SerialQueue queue("tessavane.bulk.verify");
    return queue;
}

void discard(const std::optional<BulkPayload>& payload) {
    if (payload && payload->isFile()) ::unlink(payload->url().c_str());
}

std::uint32_t randomID() {
    Bytes b = crypto::randomBytes(4);
    std::uint32_t id = readLE<std::uint32_t>(b, 0);
    return id == 0 ? 1 : id;
}

}  // namespace

struct BulkChannel::Outgoing {
    BulkOffer offer;
    Bytes offerPayload;
    std::unique_ptr<BulkBody> body;
    std::vector<std::uint32_t> listed;
    std::size_t listedHead = 0;
    std::uint32_t sweepNext = 0, sweepEnd = 0;
    ChunkMap sent;
    // highestSent as it was at the previous accepting acknowledgement: a chunk
    // at or below it has had a whole round to arrive, so a report of it
    // missing means it was lost rather than still in flight.
    std::int64_t settled = -1;
    std::int64_t settledNext = -1;
    std::int64_t highestSent = -1;
    std::int64_t sentSinceAck = 0;
    bool accepted = false;
    int offerAttempts = 0;
    BulkTime lastOfferAt = 0, lastAckAt = 0, lastSendAt = 0;

    Outgoing(BulkOffer o, std::unique_ptr<BulkBody> b)
        : offer(std::move(o)), offerPayload(BulkCodec::encode(offer)), body(std::move(b)), sent(offer.chunkCount) {}

    bool queueEmpty() const { return listedHead >= listed.size() && sweepNext >= sweepEnd; }

    void renegotiate() {
        accepted = false;
        offerAttempts = 0;
        lastOfferAt = -std::numeric_limits<double>::infinity();
        listed.clear();
        listedHead = 0;
        sweepNext = sweepEnd = 0;
        sent.removeAll();
        settled = settledNext = highestSent = -1;
        sentSinceAck = 0;
    }

    // Returns (sent, lost) for the pacer.
    std::pair<std::int64_t, std::int64_t> rebuild(const BulkAck& ack) {
        const std::uint32_t count = offer.chunkCount;
        const std::uint32_t first = ack.firstMissing;
        settled = settledNext;
        settledNext = highestSent;
        std::int64_t sentCount = sentSinceAck, lost = 0;
        if (first < count) {
            if (settled >= first && sent.contains(first)) ++lost;
            for (std::uint32_t d : ack.missing)
                if (d != first && d < count && d <= settled && sent.contains(d)) ++lost;
        }
        sentSinceAck = 0;
        listed.clear();
        listedHead = 0;
        sweepNext = sweepEnd = 0;
        if (first < count) {
            listed.push_back(first);
            std::uint32_t largest = first;
            for (std::uint32_t d : ack.missing) {
                if (d >= count || d == listed.back()) continue;
                listed.push_back(d);
                largest = std::max(largest, d);
            }
            // A full list means more may be missing beyond it.
            if (ack.missing.size() == kBulkMaxListed && std::uint64_t(largest) + 1 < count) {
                sweepNext = largest + 1;
                sweepEnd = count;
            }
        }
        return {sentCount, lost};
    }

    std::optional<std::uint32_t> dequeue() {
        for (;;) {
            std::uint32_t index;
            bool fromSweep;
            if (listedHead < listed.size()) {
                index = listed[listedHead++];
                fromSweep = false;
            } else if (sweepNext < sweepEnd) {
                // Whole words already sent are passed over at once.
                while (sweepNext % ChunkMap::chunksPerWord == 0 && sweepNext < sweepEnd &&
                       sent.words()[sweepNext / ChunkMap::chunksPerWord] == ~std::uint64_t(0))
                    sweepNext = std::uint32_t(std::min<std::uint64_t>(sweepEnd, std::uint64_t(sweepNext) + 64));
                if (sweepNext >= sweepEnd) return std::nullopt;
                index = sweepNext++;
                fromSweep = true;
            } else {
                return std::nullopt;
            }
            // A listed chunk above `settled` may still be in flight; the sweep never repeats.
            if (sent.contains(index) && (fromSweep || std::int64_t(index) > settled)) continue;
            sent.insert(index);
            highestSent = std::max<std::int64_t>(highestSent, index);
            ++sentSinceAck;
            return index;
        }
    }
};

struct BulkChannel::Incoming {
    BulkOffer offer;
    std::unique_ptr<BulkStore> sink;
    ChunkMap have;
    int hashFailures = 0;
    BulkTime lastActivity = 0, lastAckAt = 0;

    Incoming(BulkOffer o, std::unique_ptr<BulkStore> s) : offer(std::move(o)), sink(std::move(s)), have(offer.chunkCount) {}

    Bytes buildAck(bool accepted) {
        std::vector<std::int64_t> missing = have.missing(ackListLimit);
        BulkAck ack;
        ack.transferID = offer.transferID;
        ack.accepted = accepted;
        ack.firstMissing = missing.empty() ? offer.chunkCount : std::uint32_t(missing.front());
        for (std::size_t i = 1; i < missing.size(); ++i) ack.missing.push_back(std::uint32_t(missing[i]));
        return BulkCodec::encode(ack);
    }

    // False when the chunk is out of range, of the wrong length or a repeat.
    bool store(std::uint32_t index, ByteView data) {
        if (index >= offer.chunkCount) return false;
        std::uint64_t offset = std::uint64_t(index) * kBulkChunkSize;
        if (data.size() != std::min<std::uint64_t>(kBulkChunkSize, offer.size - offset)) return false;
        if (!have.insert(index)) return false;
        sink->write(data, offset);
        return true;
    }
};

// What a locked step decided to do once the lock is released. Objects dropped
// under the lock are parked here too, so their clean-up (closing and deleting
// part files) happens outside it.
struct BulkChannel::Effects {
    std::vector<std::pair<PacketType, Bytes>> packets;
    std::vector<std::string> notes;
    std::vector<BulkResult> results;
    std::vector<std::shared_ptr<Incoming>> toVerify;
    std::vector<std::shared_ptr<Outgoing>> droppedOut;
    std::vector<std::shared_ptr<Incoming>> droppedIn;
    std::shared_ptr<const Send> send;
    Note onNote;

    void result(const Outgoing& t, BulkOutcome outcome) {
        results.push_back({t.offer.transferID, t.offer.kind, t.offer.format, t.offer.size, t.offer.hash,
                           t.offer.description, outcome});
    }
};

std::shared_ptr<BulkChannel> BulkChannel::create(Send send, Clock clock) {
    return std::shared_ptr<BulkChannel>(new BulkChannel(std::move(send), std::move(clock)));
}

BulkChannel::BulkChannel(Send send, Clock clock)
    : send_(std::make_shared<const Send>(std::move(send))), clock_(clock ? std::move(clock) : Clock(bulkNow)),
      nextID_(randomID()) {}

BulkChannel::~BulkChannel() = default;

std::optional<double> BulkChannel::ceilingFromSendRate(std::optional<double> sendRate) {
    if (sendRate && *sendRate >= 1) return sendRate;
    return std::nullopt;
}

void BulkChannel::perform(Effects& fx) {
    if (fx.send && *fx.send)
        for (auto& [type, payload] : fx.packets) (*fx.send)(type, payload);
    if (fx.onNote)
        for (auto& note : fx.notes) fx.onNote(note);
    for (auto& result : fx.results) {
        std::vector<FinishHandler> handlers;
        {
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
        pacer_.restart();
        lastTick_.reset();
    }
    peerRestarted();
}

void BulkChannel::peerRestarted() {
    Effects fx;
    std::lock_guard guard(lock_);
    for (auto& [id, t] : incoming_) fx.droppedIn.push_back(t);
    incoming_.clear();
    finishing_.clear();  // their verification finds them gone and discards the result
    finished_.clear();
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
    pacer_.restart();
    lastTick_.reset();
}

void BulkChannel::reset(BulkKind kind) {
    Effects fx;
    std::lock_guard guard(lock_);
    std::erase_if(outgoing_, [&](auto& entry) {
        if (entry.second->offer.kind != kind) return false;
        fx.droppedOut.push_back(entry.second);
        return true;
    });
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
    auto body = std::make_unique<FileBody>(file);
    if (body->size() == 0) throw BulkError::empty();
    if (body->size() > bulkLimit(kind)) throw BulkError::tooLarge(bulkLimit(kind));
    BulkOffer offer;
    offer.kind = kind;
    offer.format = format;
    offer.size = std::uint32_t(body->size());
    offer.chunkCount = bulkChunkCount(body->size());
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
        nextID_ = nextID_ == std::numeric_limits<std::uint32_t>::max() ? 1 : nextID_ + 1;
        offer.transferID = id;
        auto t = std::make_shared<Outgoing>(std::move(offer), std::move(body));
        t->offerAttempts = 1;
        t->lastOfferAt = t->lastAckAt = t->lastSendAt = now;
        fx.packets.emplace_back(PacketType::bulkOffer, t->offerPayload);
        outgoing_[id] = std::move(t);
        fx.send = send_;
    }
    perform(fx);
    return id;
}

BulkChannel::Token BulkChannel::observeDeliveries(BulkKind kind, BulkStorage storage, DeliveryHandler handler) {
    std::lock_guard guard(lock_);
    Token token = nextObserver_++;
    deliveryObservers_.emplace(token, DeliveryObserver{kind, std::move(storage), std::move(handler)});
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

void BulkChannel::handleOffer(const BulkOffer& offer, BulkTime now) {
    const std::uint32_t id = offer.transferID;
    Effects fx;
    std::optional<BulkStorage> storage;
    Owns owns;
    std::shared_ptr<Incoming> existing;
    {
        std::lock_guard guard(lock_);
        fx.send = send_;
        fx.onNote = onNote_;
        if (finished_.contains(id)) {
            fx.packets.emplace_back(PacketType::bulkDone, BulkCodec::encodeDone(id));
        } else if (auto f = finishing_.find(id); f != finishing_.end() && f->second->offer.hash == offer.hash) {
            // A late copy of the offer while the object is being verified: bulkDone follows soon.
            return;
        } else {
            for (auto& [token, observer] : deliveryObservers_) {
                if (observer.kind == offer.kind) {
                    storage = observer.storage;
                    break;
                }
            }
            owns = owns_;
            if (auto i = incoming_.find(id); i != incoming_.end() && i->second->offer.hash == offer.hash)
                existing = i->second;
        }
    }
    if (!fx.packets.empty()) return perform(fx);

    if (offer.size == 0 || (offer.kind == BulkKind::clipboard && offer.size > kBulkClipboardLimit) ||
        offer.chunkCount != bulkChunkCount(offer.size))
        return;

    auto refuse = [&](std::string note) {
        fx.notes.push_back(std::move(note));
        fx.packets.emplace_back(PacketType::bulkAck, BulkCodec::encode(BulkAck{id, false, 0, {}}));
        perform(fx);
    };
    if (!storage) return refuse("bulk: nothing here is waiting for that, not pulling it");
    if (storage->isMemory() && offer.size > kBulkMemoryLimit)
        return refuse("bulk: the object is too large to hold in memory, not pulling it");
    if (owns && owns(offer.kind, offer.hash)) return refuse("bulk: the object is already here, not pulling it");

    std::shared_ptr<Incoming> transfer = existing;
    if (!transfer) {
        std::unique_ptr<BulkStore> sink;
        try {
            if (storage->isMemory()) sink = std::make_unique<MemoryStore>(offer.size);
            else sink = std::make_unique<FileStore>(storage->directory(), id, offer.size);
        } catch (const std::exception& e) {
            return refuse(std::string("bulk: nowhere to put the object — ") + e.what());
        }
        transfer = std::make_shared<Incoming>(offer, std::move(sink));
    }
    {
        std::lock_guard guard(lock_);
        if (auto i = incoming_.find(id); i != incoming_.end() && i->second != transfer) fx.droppedIn.push_back(i->second);
        incoming_[id] = transfer;
        transfer->lastActivity = transfer->lastAckAt = now;
        fx.packets.emplace_back(PacketType::bulkAck, transfer->buildAck(true));
        fx.send = send_;
    }
    perform(fx);
}

void BulkChannel::handleChunk(std::uint32_t id, std::uint32_t index, ByteView data, BulkTime now) {
    Effects fx;
    {
        std::lock_guard guard(lock_);
        fx.send = send_;
        fx.onNote = onNote_;
        if (finished_.contains(id)) {
            fx.packets.emplace_back(PacketType::bulkDone, BulkCodec::encodeDone(id));
        } else if (auto i = incoming_.find(id); i != incoming_.end()) {
            auto transfer = i->second;
            transfer->lastActivity = now;
            try {
                transfer->store(index, data);
                if (transfer->have.isComplete()) {
                    incoming_.erase(i);
                    finishing_[id] = transfer;
                    fx.toVerify.push_back(transfer);
                }
            } catch (const std::exception& e) {
                incoming_.erase(i);
                fx.droppedIn.push_back(transfer);
                fx.notes.push_back(std::string("bulk: the object could not be written to disk — ") + e.what());
            }
        }
    }
    perform(fx);
}

void BulkChannel::drainVerification() {
    verifyQueue().sync([] {});
}

void BulkChannel::verify(std::shared_ptr<Incoming> transfer) {
    std::weak_ptr<BulkChannel> weak = weak_from_this();
    verifyQueue().post([weak, transfer = std::move(transfer)] {
        std::optional<BulkPayload> payload;
        try {
            if (transfer->sink->digest() == transfer->offer.hash) payload = transfer->sink->take();
        } catch (const std::exception&) {
            payload.reset();
        }
        auto self = weak.lock();
        if (!self) return discard(payload);
        self->settle(transfer, std::move(payload), self->clock_());
    });
}

void BulkChannel::settle(const std::shared_ptr<Incoming>& transfer, std::optional<BulkPayload> payload, BulkTime now) {
    const std::uint32_t id = transfer->offer.transferID;
    Effects fx;
    std::vector<DeliveryHandler> handlers;
    bool stale;
    {
        std::lock_guard guard(lock_);
        fx.send = send_;
        fx.onNote = onNote_;
        auto f = finishing_.find(id);
        stale = f == finishing_.end() || f->second != transfer;  // a reset came first
        if (!stale) {
            finishing_.erase(f);
            if (payload) {
                finished_[id] = now;
                fx.packets.emplace_back(PacketType::bulkDone, BulkCodec::encodeDone(id));
                for (auto& [token, observer] : deliveryObservers_)
                    if (observer.kind == transfer->offer.kind) handlers.push_back(observer.handler);
            } else if (++transfer->hashFailures < maxHashFailures) {
                fx.notes.push_back("bulk: hash mismatch, asking for the object again (attempt " +
                                   std::to_string(transfer->hashFailures) + ")");
                transfer->have.removeAll();
                transfer->sink->restart();
                transfer->lastActivity = transfer->lastAckAt = now;
                incoming_[id] = transfer;
                fx.packets.emplace_back(PacketType::bulkAck, transfer->buildAck(true));
            } else {
                fx.notes.push_back("bulk: the object arrived corrupt three times, giving up");
                fx.droppedIn.push_back(transfer);
            }
        }
    }
    if (stale) return discard(payload);
    perform(fx);
    if (!payload) return;
    if (handlers.empty()) return discard(payload);  // whoever asked for it has gone
    const BulkOffer& o = transfer->offer;
    BulkDelivery delivery{id, o.kind, o.format, std::move(*payload), o.hash, o.description};
    for (auto& handler : handlers) handler(delivery);
}

void BulkChannel::handleAck(const BulkAck& ack, BulkTime now) {
    Effects fx;
    {
        std::lock_guard guard(lock_);
        auto o = outgoing_.find(ack.transferID);
        if (o == outgoing_.end()) return;
        auto& t = *o->second;
        t.lastAckAt = now;
        if (!ack.accepted) {
            fx.result(t, BulkOutcome::alreadyThere);
            fx.droppedOut.push_back(o->second);
            outgoing_.erase(o);
        } else {
            t.accepted = true;
            auto [sent, lost] = t.rebuild(ack);
            pacer_.note(sent, lost);
        }
    }
    perform(fx);
}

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
    RelayInPath relayInPath;
    {
        std::lock_guard guard(lock_);
        relayInPath = relayInPath_;
    }
    const bool relayed = relayInPath ? relayInPath() : false;
    Effects fx;
    {
        std::lock_guard guard(lock_);
        double elapsed = lastTick_ ? std::max(0.0, now - *lastTick_) : tickInterval;
        lastTick_ = now;
        pacer_.setCeiling(relayed ? std::min(storedCeiling_.value_or(BulkPacer::relayCeiling), BulkPacer::relayCeiling)
                                  : storedCeiling_);
        pacer_.advance(elapsed);
        tickOutgoing(now, fx);
        tickIncoming(now, fx);
        std::erase_if(finished_, [&](auto& entry) { return now - entry.second > finishedMemory; });
        fx.send = send_;
        fx.onNote = onNote_;
    }
    perform(fx);
}

void BulkChannel::tickOutgoing(BulkTime now, Effects& fx) {
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
        Outgoing& t = *it->second;
        std::optional<BulkOutcome> ended;
        if (!t.accepted) {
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
        } else if (!t.queueEmpty()) {
            while (!t.queueEmpty() && pacer_.take()) {
                auto index = t.dequeue();
                if (!index) break;
                auto bytes = t.body->chunk(*index);
                if (!bytes) {
                    ended = BulkOutcome::stalled;
                    fx.notes.push_back("bulk: the file being sent can no longer be read");
                    break;
                }
                fx.packets.emplace_back(PacketType::bulkChunk, BulkCodec::encodeChunk(t.offer.transferID, *index, *bytes));
                t.lastSendAt = now;
            }
        } else if (now - t.lastAckAt > stallAfter) {
            ended = BulkOutcome::stalled;
            fx.notes.push_back("bulk: acknowledgements stopped");
        } else if (now - t.lastSendAt > probeInterval && pacer_.take()) {
            // Probe with the last chunk so the receiver answers even when every chunk was lost.
            std::uint32_t last = t.offer.chunkCount - 1;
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
}

void BulkChannel::tickIncoming(BulkTime now, Effects& fx) {
    for (auto it = incoming_.begin(); it != incoming_.end();) {
        Incoming& t = *it->second;
        if (now - t.lastActivity > incomingIdleLimit) {
            fx.droppedIn.push_back(it->second);
            it = incoming_.erase(it);
            continue;
        }
        if (now - t.lastAckAt >= ackInterval) {
            t.lastAckAt = now;
            fx.packets.emplace_back(PacketType::bulkAck, t.buildAck(true));
        }
        ++it;
    }
}

}  // namespace tessavane
