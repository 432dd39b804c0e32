/*
 * Adds bulk transfer to the test peer. It offers clipboard text, an image or a file to the
 * computer and reports whatever arrives, all as printed lines a test can read. fromOptions checks
 * the command-line options and turns them into Settings, and startBulkMode builds and starts a
 * BulkMode from them. Impl ties a BulkChannel to the Receiver: sealed packets arrive through
 * opened on the receiver's thread, the channel replies through sendSealed, a 20 ms timer on a
 * private serial queue ticks the channel and prints progress, and deliveries are saved and
 * reported from the verification queue. Offers are made once, when the first packet from the
 * computer arrives.
 */
#include "bulk_mode.h"

#include <asio/steady_timer.hpp>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "bulk/bulk_channel.h"
#include "crypto/crypto.h"
#include "dispatch/serial_queue.h"
#include "files/safe_file_name.h"
#include "receiver.h"

namespace tessavane::test_peer {

namespace fs = std::filesystem;

namespace {

// Whole lines only, so that lines from the timer, the receive path and the
// verification queue never mix.
void say(const std::string& line) {
    // The flush after each line lets a reading process see it at once, even when stdout is a fully
    // buffered pipe.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Any kind other than clipboard is printed as file.
const char* kindName(BulkKind kind) { return kind == BulkKind::clipboard ? "clipboard" : "file"; }

const char* formatName(BulkFormat format) {
    switch (format) {
        case BulkFormat::utf8Text: return "text";
        case BulkFormat::png: return "image";
        case BulkFormat::opaque: break;
    }
    // opaque, and any value not listed in the switch, is printed as data.
    return "data";
}

const char* outcomeName(BulkOutcome outcome) {
    switch (outcome) {
        case BulkOutcome::delivered: return "delivered";
        case BulkOutcome::alreadyThere: return "alreadyThere";
        case BulkOutcome::noAnswer: return "noAnswer";
        case BulkOutcome::stalled: break;
    }
    return "stalled";
}

// Only these four packet types are handed to the channel. Other packets reach opened but are not
// passed on.
bool isBulk(Wire::PacketType type) {
    return type == Wire::PacketType::bulkOffer || type == Wire::PacketType::bulkChunk ||
           type == Wire::PacketType::bulkAck || type == Wire::PacketType::bulkDone;
}

std::string sizeText(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

// Impl is held by a shared_ptr so that every callback can hold a weak pointer and do nothing once
// Impl is gone.
struct BulkMode::Impl : std::enable_shared_from_this<BulkMode::Impl> {
    Receiver& receiver;
    const Settings settings;
    const std::shared_ptr<BulkChannel> channel;
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("tessavane.peer.bulk");
    // The timer runs on the queue's context, so its handlers run on the queue, the only place that
    // touches running and quartersShown.
    std::unique_ptr<asio::steady_timer> timer = std::make_unique<asio::steady_timer>(queue->context());

    // Guards computerSession, which opened writes on the receiver's thread.
    std::mutex lock;
    std::optional<std::uint32_t> computerSession;

    // Queue only.
    bool running = false;
    // The highest quarter (0 to 4) already printed for each transfer, keyed by direction and ID.
    std::map<std::pair<BulkDirection, std::uint32_t>, std::uint32_t> quartersShown;

    // The channel's sender holds the Receiver by reference, so the Receiver must outlive Impl.
    Impl(Receiver& r, Settings s)
        : receiver(r), settings(std::move(s)), channel(BulkChannel::create([&r](Wire::PacketType type, ByteView payload) {
              // Sealed toward the computer, to wherever it was last heard from.
              r.sendSealed(type, payload);
          })) {}

    ~Impl() {
        timer.reset();
    }

    // Must be called on an Impl owned by a shared_ptr, because it uses shared_from_this. Received
    // files are stored in the configured directory if one is set, otherwise in memory.
    void start() {
        std::weak_ptr<Impl> weak = shared_from_this();
        channel->setOnNote([](const std::string& note) { say(note); });
        channel->observeFinished([](const BulkResult& result) {
            say("bulk result " + std::to_string(result.transferID) + ": " + outcomeName(result.outcome) + " (" +
                kindName(result.kind) + " \"" + result.description + "\")" +
                (result.reason.empty() ? "" : " — " + result.reason));
        });
        const auto fileStorage =
            settings.directory ? BulkStorage::file(*settings.directory) : BulkStorage::memory();
        channel->observeDeliveries(BulkKind::file, fileStorage, [weak](const BulkDelivery& delivery) {
            if (auto self = weak.lock()) self->delivered(delivery);
        });
        channel->observeDeliveries(BulkKind::clipboard, BulkStorage::memory(), [weak](const BulkDelivery& delivery) {
            if (auto self = weak.lock()) self->delivered(delivery);
        });
        receiver.setOnOpened([weak](const Wire::Header& header, const Bytes& payload) {
            if (auto self = weak.lock()) self->opened(header, payload);
        });
        // sync waits for the queue to run the block, so capturing by reference is sound. Ticking
        // starts from here.
        queue->sync([&] {
            running = true;
            schedule();
        });
    }

    // Incoming packets are cut off first, then the timer is stopped on the queue. The channel is
    // then rebound to a no-op sender, so that reset sends nothing to the computer. Pending
    // verification work is drained last.
    void stop() {
        receiver.setOnOpened({});
        queue->sync([&] {
            running = false;
            timer->cancel();
        });
        channel->rebind([](Wire::PacketType, ByteView) {});
        channel->reset();
        BulkChannel::drainVerification();
    }

    // Each tick re-arms the timer, so the period is 20 ms plus the time the work takes. A cancel
    // shows up as an error, and running being false also ends the loop.
    void schedule() {
        timer->expires_after(std::chrono::milliseconds(20));
        timer->async_wait([weak = weak_from_this()](const std::error_code& error) {
            if (error) return;
            auto self = weak.lock();
            if (!self || !self->running) return;
            self->channel->tick(bulkNow());
            self->showProgress();
            self->schedule();
        });
    }

    // On the receiver's thread.
    void opened(const Wire::Header& header, const Bytes& payload) {
        // first and restarted are decided under the lock. The channel is called after the lock is
        // released.
        bool first = false, restarted = false;
        {
            std::lock_guard guard(lock);
            first = !computerSession;
            // The session differs from the last one seen. On the very first packet there is
            // nothing to compare, so that packet is never a restart.
            restarted = computerSession && *computerSession != header.session;
            computerSession = header.session;
        }
        // A new link from the computer: it renegotiates its transfers, so this side does too.
        if (restarted) channel->peerRestarted();
        if (isBulk(header.type)) channel->handle(header.type, payload, bulkNow());
        // Offers are made only on the first packet ever seen. A restarted session does not offer
        // again.
        if (first) {
            say("bulk: the computer is there");
            // Hashing a large file takes a while; not on the receive path.
            queue->post([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->offerWhatWasAsked();
            });
        }
    }

    // The offers are made in order: text, then image, then file. Each has its own try, so one
    // failure is printed and the next offer is still made.
    void offerWhatWasAsked() {
        if (settings.sendText) {
            const auto& text = *settings.sendText;
            try {
                const auto id = channel->offer(BulkKind::clipboard, BulkFormat::utf8Text, Bytes(text.begin(), text.end()),
                                               "text, " + sizeText(text.size()), bulkNow());
                say("bulk offering " + std::to_string(id) + ": clipboard text, " + sizeText(text.size()));
            } catch (const std::exception& error) {
                say(std::string("bulk: cannot offer the text: ") + error.what());
            }
        }
        if (settings.sendImage) {
            const auto& png = *settings.sendImage;
            try {
                const auto id = channel->offer(BulkKind::clipboard, BulkFormat::png, png,
                                               "image, " + sizeText(png.size()), bulkNow());
                say("bulk offering " + std::to_string(id) + ": clipboard image, " + sizeText(png.size()));
            } catch (const std::exception& error) {
                say(std::string("bulk: cannot offer the image: ") + error.what());
            }
        }
        if (settings.sendFile) {
            const auto& path = *settings.sendFile;
            try {
                // The file's name is shortened to kBulkMaxDescription before it is offered and
                // printed.
                const auto name = SafeFileName::shortened(path.filename().string(), kBulkMaxDescription);
                const auto id = channel->offer(BulkKind::file, BulkFormat::opaque, path, name, bulkNow());
                std::error_code ignored;
                say("bulk offering " + std::to_string(id) + ": file \"" + name + "\", " +
                    sizeText(fs::file_size(path, ignored)));
            } catch (const std::exception& error) {
                say("bulk: cannot offer " + path.string() + ": " + error.what());
            }
        }
    }

    // Prints each transfer's progress in quarters of 25%. A quarter is printed only when it rises
    // above the last one shown, so 0% is never printed, and a jump can skip steps. Entries for
    // transfers no longer in the progress list are dropped.
    void showProgress() {
        std::set<std::pair<BulkDirection, std::uint32_t>> present;
        for (const auto& p : channel->progress()) {
            const auto key = std::make_pair(p.direction, p.transferID);
            present.insert(key);
            const bool outgoing = p.direction == BulkDirection::outgoing;
            auto [shown, fresh] = quartersShown.try_emplace(key, 0);
            // An incoming transfer is announced once, the first time it appears in the progress
            // list.
            if (fresh && !outgoing)
                say("bulk receiving " + std::to_string(p.transferID) + ": " + kindName(p.kind) + " " +
                    formatName(p.format) + " \"" + p.description + "\", " + sizeText(p.size));
            // The count is done in 64 bits. For example, 7 of 10 chunks gives 28 / 10 = 2, printed
            // as 50%. A transfer with zero chunks stays at 0.
            const std::uint32_t quarters =
                p.chunkCount == 0 ? 0 : std::uint32_t(std::uint64_t(p.chunksDone) * 4 / p.chunkCount);
            if (quarters <= shown->second) continue;
            shown->second = quarters;
            say(std::string("bulk ") + (outgoing ? "sending " : "receiving ") + std::to_string(p.transferID) + ": " +
                std::to_string(quarters * 25) + "% (" + std::to_string(p.chunksDone) + " of " +
                std::to_string(p.chunkCount) + " chunks)");
        }
        std::erase_if(quartersShown, [&](const auto& entry) { return !present.count(entry.first); });
    }

    // On the verification queue.
    void delivered(const BulkDelivery& delivery) {
        const std::string head = "bulk received " + std::to_string(delivery.transferID) + ": " +
                                 kindName(delivery.kind) + " " + formatName(delivery.format) + ", ";
        if (!delivery.payload.isFile()) {
            const Bytes& data = delivery.payload.data();
            say(head + sizeText(data.size()) + ", sha256 " + crypto::hex(crypto::sha256(data)));
            return;
        }
        const fs::path& part = delivery.payload.url();
        std::error_code error;
        const auto size = fs::file_size(part, error);
        const auto target = SafeFileName::destination(delivery.description, settings.directory.value_or(part.parent_path()));
        if (target) fs::rename(part, *target, error);
        // If there is no destination, or the rename fails, the part file is deleted and only the
        // failure is printed.
        if (!target || error) {
            say(head + "cannot be saved as \"" + delivery.description + "\"" + (error ? ": " + error.message() : ""));
            fs::remove(part, error);
            return;
        }
        // The printed hash is the delivery's own hash, not one worked out again from the saved
        // file.
        say(head + sizeText(size) + ", sha256 " + crypto::hex(delivery.hash) +
            ", saved to " + target->string());
    }
};

// Each bad option writes *error and returns nullopt, so error must be non-null whenever the
// options can fail. Missing options leave their Settings fields empty.
std::optional<BulkMode::Settings> BulkMode::fromOptions(const std::map<std::string, std::string>& options,
                                                        std::string* error) {
    Settings settings;
    std::error_code ec;
    if (auto it = options.find("bulk-dir"); it != options.end()) {
        const fs::path directory = fs::absolute(it->second, ec);
        if (!ec) fs::create_directories(directory, ec);
        // The directory is made absolute and created if needed, then must be a folder this process
        // can write into and enter.
        if (ec || !fs::is_directory(directory) || ::access(directory.c_str(), W_OK | X_OK) != 0) {
            *error = "--bulk-dir is not a folder that can be written: " + it->second;
            return std::nullopt;
        }
        settings.directory = directory;
    }
    if (auto it = options.find("send-file"); it != options.end()) {
        const fs::path file = it->second;
        // Readability is tested by actually opening the file, not only by its type.
        const bool readable = fs::is_regular_file(file, ec) && std::ifstream(file, std::ios::binary).good();
        const auto size = readable ? fs::file_size(file, ec) : 0;
        if (!readable || ec) {
            *error = "--send-file cannot be read: " + it->second;
            return std::nullopt;
        }
        if (size == 0 || size > kBulkFileLimit) {
            *error = "--send-file must hold 1 byte to 4 GiB: " + it->second;
            return std::nullopt;
        }
        settings.sendFile = file;
    }
    if (auto it = options.find("send-text"); it != options.end()) {
        if (it->second.empty()) {
            *error = "--send-text must not be empty";
            return std::nullopt;
        }
        settings.sendText = it->second;
    }
    if (auto it = options.find("send-image"); it != options.end()) {
        // The size first: a huge file is never read in.
        std::string png;
        // The size is checked before any reading, so an oversized image is never loaded.
        if (fs::is_regular_file(it->second, ec) && fs::file_size(it->second, ec) <= kBulkClipboardLimit && !ec) {
            std::ifstream in(it->second, std::ios::binary);
            png.assign(std::istreambuf_iterator<char>(in), {});
        }
        // An empty string here covers a missing, unreadable, empty or oversized file alike.
        if (png.empty() || png.size() > kBulkClipboardLimit) {
            *error = "--send-image must be a readable file of 1 byte to 64 MiB: " + it->second;
            return std::nullopt;
        }
        settings.sendImage = Bytes(png.begin(), png.end());
    }
    return settings;
}

BulkMode::BulkMode(Receiver& receiver, Settings settings)
    : impl_(std::make_shared<Impl>(receiver, std::move(settings))) {}

// Destroying the mode stops it, so a started mode never keeps sending after it is gone.
BulkMode::~BulkMode() { stop(); }

void BulkMode::start() { impl_->start(); }

void BulkMode::stop() { impl_->stop(); }

std::shared_ptr<BulkChannel> BulkMode::channel() const { return impl_->channel; }

// Returns the mode type-erased, and holding the pointer keeps bulk mode running. Dropping it runs
// ~BulkMode, which stops the mode. On bad options it returns null with *error set.
std::shared_ptr<void> startBulkMode(const std::map<std::string, std::string>& options, Receiver& receiver,
                                    std::string* error) {
    const auto settings = BulkMode::fromOptions(options, error);
    if (!settings) return nullptr;
    auto mode = std::make_shared<BulkMode>(receiver, *settings);
    mode->start();
    return mode;
}

}  // namespace tessavane::test_peer
