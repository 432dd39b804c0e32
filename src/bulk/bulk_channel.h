#pragma once

// Moves whole objects (clipboard items, files) reliably over the lossy link,
// both ways at once. It owns no socket: packets leave through the `send`
// function bound by rebind(), arrive through handle(), and time moves through
// tick(), which the runtime calls every 20 ms. Callers pass `now`, so tests
// can run the protocol on a clock of their own.
//
// One lock guards everything; nothing outside the channel (send, owns,
// relayInPath, onNote, observers) is ever called while it is held, so a
// handler may call back into the channel. Received chunks are written on a
// storage queue and objects hashed on a verification queue, both shared by
// every channel of the process, so handle() never waits for the disk.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bulk/bulk_body.h"
#include "bulk/bulk_pacer.h"
#include "bulk/bulk_store.h"
#include "bulk/bulk_types.h"
#include "bulk/chunk_map.h"
#include "common/bytes.h"
#include "core/wire/header.h"

namespace tessavane {

class BulkChannel : public std::enable_shared_from_this<BulkChannel> {
public:
    using Send = std::function<void(Wire::PacketType type, ByteView payload)>;
    using Clock = std::function<BulkTime()>;
    using Owns = std::function<bool(BulkKind kind, const BulkHash& hash)>;
    using Note = std::function<void(const std::string& text)>;
    using RelayInPath = std::function<bool()>;
    using DeliveryHandler = std::function<void(const BulkDelivery& delivery)>;
    using FinishHandler = std::function<void(const BulkResult& result)>;
    using FailureHandler = std::function<void(const BulkIncomingFailure& failure)>;
    using Token = long long;

    static constexpr double tickInterval = 0.02;     // the runtime's bulk timer
    static constexpr double offerInterval = 1.0;     // offers repeat this often...
    static constexpr int maxOffers = 10;             // ...this many times
    static constexpr double ackInterval = 0.2;       // receiver's periodic acknowledgement
    static constexpr double probeInterval = 0.5;     // sender idle: re-send the last chunk
    static constexpr double stallAfter = 15.0;       // sender without acknowledgement
    // A receiver that does not acknowledge while it hashes gets this long per byte on top.
    static constexpr double verifyBytesPerSecond = 104'857'600;
    static constexpr double incomingIdleLimit = 30.0;
    static constexpr double finishedMemory = 30.0;   // late packets answered with bulkDone
    // ... and those of a transfer given up here with a refusal, at most this often.
    static constexpr double refusalRepeat = 0.2;
    static constexpr int maxHashFailures = 3;
    static constexpr std::int64_t ackListLimit = 257;  // firstMissing + 256 listed
    // Until the first acknowledgement has been timed, a chunk reported missing
    // counts as lost only after this long.
    static constexpr double unmeasuredRoundTrip = 1.0;
    static constexpr double lossMargin = 0.05;         // beyond the round trip, at least
    static constexpr double sendHistory = 20.0;        // how far back send times are kept

    // What incoming transfers may hold at once; an offer beyond it is refused
    // (the sender may offer it again later).
    static constexpr std::uint64_t incomingMemoryBudget = 134'217'728;  // two of the largest clipboard items
    static constexpr std::size_t maxOpenPartFiles = 16;
    static constexpr std::size_t maxIncoming = 64;
    // Received chunks are written in blocks of this size on the storage queue;
    // beyond the backlog a chunk is dropped and asked for again.
    static constexpr std::size_t storageBlock = 262'144;
    static constexpr std::int64_t storageBacklogLimit = 16'777'216;

    // `clock` gives the time at which a verified object is settled (the only
    // moment the channel needs a time nobody passed in).
    static std::shared_ptr<BulkChannel> create(Send send = {}, Clock clock = bulkNow);
    ~BulkChannel();
    BulkChannel(const BulkChannel&) = delete;
    BulkChannel& operator=(const BulkChannel&) = delete;

    // Runtime side.
    void rebind(Send send);
    void peerRestarted();
    void reset();
    void handle(Wire::PacketType type, ByteView payload, BulkTime now);
    void tick(BulkTime now);
    void setRelayInPath(RelayInPath relayInPath);
    void setStoredCeiling(std::optional<double> chunksPerSecond);
    // The configuration's sendRate as a ceiling: present and at least 1, else none.
    static std::optional<double> ceilingFromSendRate(std::optional<double> sendRate);

    // Client side. Both offers throw BulkError (empty, tooLarge); the file
    // offer also throws std::system_error when the file cannot be read.
    std::uint32_t offer(BulkKind kind, BulkFormat format, Bytes bytes, std::string description, BulkTime now);
    std::uint32_t offer(BulkKind kind, BulkFormat format, const std::filesystem::path& file, std::string description,
                        BulkTime now);
    // `failed` hears of the objects of that kind that could not be kept (no room,
    // a failed write or placement); the sender is told the same reason.
    Token observeDeliveries(BulkKind kind, BulkStorage storage, DeliveryHandler handler, FailureHandler failed = {});
    void removeDeliveryObserver(Token token);
    Token observeFinished(FinishHandler handler);
    void removeFinishObserver(Token token);
    void reset(BulkKind kind);
    std::vector<BulkProgress> progress() const;
    void setOwns(Owns owns);
    void setOnNote(Note onNote);

    // Waits until every write and verification queued so far has settled
    // (tests, and an orderly end of the process).
    static void drainVerification();

    // For diagnostics and tests.
    double sendRate() const;
    std::optional<double> pacerCeiling() const;

private:
    struct Outgoing;
    struct Incoming;
    struct Effects;
    struct DeliveryObserver {
        BulkKind kind;
        BulkStorage storage;
        DeliveryHandler handler;
        FailureHandler failed;
    };
    // A transfer given up on this side: its late chunks and offers get the refusal again.
    struct Refused {
        BulkTime at;
        BulkTime lastSentAt;
        Bytes refusal;
    };

    BulkChannel(Send send, Clock clock);

    std::uint32_t start(BulkOffer offer, std::unique_ptr<BulkBody> body, BulkTime now);
    void handleOffer(const BulkOffer& offer, BulkTime now);
    void handleChunk(std::uint32_t id, std::uint32_t index, ByteView data, BulkTime now);
    void handleAck(const BulkAck& ack, BulkTime now);
    void handleDone(std::uint32_t id);
    void tickOutgoing(BulkTime now, Effects& effects);
    void sendFairly(std::vector<std::shared_ptr<Outgoing>>& group, BulkTime now, Effects& effects);
    void tickIncoming(BulkTime now, Effects& effects);
    void handOff(const std::shared_ptr<Incoming>& transfer);
    void finishStoring(const std::shared_ptr<Incoming>& transfer);
    void storageFailed(const std::shared_ptr<Incoming>& transfer, const std::string& why, const std::string& reason);
    void giveUpLocked(const std::shared_ptr<Incoming>& transfer, std::string note, std::string reason, BulkTime now,
                      Effects& effects);
    bool answerRefusedLocked(std::uint32_t id, BulkTime now, Effects& effects);
    void verify(std::shared_ptr<Incoming> transfer);
    void settle(const std::shared_ptr<Incoming>& transfer, std::optional<BulkPayload> payload, bool placed,
                BulkTime now);
    void renegotiateLocked();
    void perform(Effects& effects);  // without the lock

    mutable std::mutex lock_;
    std::shared_ptr<const Send> send_;
    Clock clock_;
    std::unordered_map<std::uint32_t, std::shared_ptr<Outgoing>> outgoing_;
    std::unordered_map<std::uint32_t, std::shared_ptr<Incoming>> incoming_;
    std::unordered_map<std::uint32_t, std::shared_ptr<Incoming>> finishing_;
    std::unordered_map<std::uint32_t, BulkTime> finished_;
    std::unordered_map<std::uint32_t, Refused> refused_;
    std::uint32_t nextID_;
    std::uint64_t nextTurnOrder_ = 0;
    std::uint64_t turn_ = 0;
    Owns owns_;
    std::map<Token, DeliveryObserver> deliveryObservers_;
    std::map<Token, FinishHandler> finishObservers_;
    Token nextObserver_ = 1;
    Note onNote_;
    BulkPacer pacer_;
    std::optional<BulkTime> lastTick_;
    std::optional<double> storedCeiling_;
    RelayInPath relayInPath_;
};

}  // namespace tessavane
