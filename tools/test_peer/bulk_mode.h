#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"

namespace tessavane {
class BulkChannel;
}

namespace tessavane::test_peer {

class Receiver;

// The PC's end of the bulk channel, on a receiver: bulk datagrams the receiver
// opens go into the channel, the channel's packets go back sealed to where the
// computer was last heard from, and a 20 ms timer ticks it. Clipboard items are
// held in memory; files are saved in a folder when one is given, else held in
// memory too. Prints one line per transfer offered, per quarter of its progress,
// per result and per object received (with its size and SHA-256).
class BulkMode {
public:
    struct Settings {
        std::optional<std::filesystem::path> directory;  // files that arrive are saved here
        std::optional<std::filesystem::path> sendFile;    // offered once the computer is heard from
        std::optional<std::string> sendText;              // offered as clipboard text, likewise
        std::optional<Bytes> sendImage;                   // a PNG offered as a clipboard image, likewise
    };

    // From --bulk-dir DIR, --send-file PATH, --send-text TEXT and --send-image PNG; nothing, with
    // the reason in *error, when one of them cannot be used.
    static std::optional<Settings> fromOptions(const std::map<std::string, std::string>& options,
                                               std::string* error);

    // The receiver must outlive this object.
    BulkMode(Receiver& receiver, Settings settings);
    ~BulkMode();
    BulkMode(const BulkMode&) = delete;
    BulkMode& operator=(const BulkMode&) = delete;

    void start();
    // Unhooks from the receiver, stops the timer and drops every transfer.
    void stop();

    std::shared_ptr<BulkChannel> channel() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// A started BulkMode for the options, kept alive by the returned object;
// nothing, with the reason in *error, when the options are unusable.
std::shared_ptr<void> startBulkMode(const std::map<std::string, std::string>& options, Receiver& receiver,
                                    std::string* error);

}  // namespace tessavane::test_peer
