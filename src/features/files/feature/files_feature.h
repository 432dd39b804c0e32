#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bulk/bulk_channel.h"
#include "features/feature_runtime/feature_runtime.h"
#include "features/files/feature/file_send_check.h"
#include "features/files/file_inbox.h"
#include "shell/feature/feature.h"

namespace tessavane {

class SerialQueue;

// Sends files to the PC and saves the files that arrive from it in the
// download folder under safe names. Main thread only; checks, hashing and
// moves run on queues of their own and come back through the main queue.
class FilesFeature final : public Feature {
public:
    using Clock = FeatureEnvironment::Clock;
    // Called on the main thread with the final path of every file saved.
    using SavedAnnouncer = std::function<void(const std::filesystem::path&)>;

    struct Arrival {
        std::string id;  // fresh per arrival
        std::filesystem::path url;
        Clock::time_point at;
    };

    static constexpr std::size_t maxArrivals = 8;
    static constexpr std::uint64_t sendLimit = 4'294'967'295;
    static constexpr double leftoverAge = 3600;

    // Without an inbox, one over the download folder.
    FilesFeature(FeatureHost& host, FeatureEnvironment environment, std::unique_ptr<FileInbox> inbox = nullptr,
                 SavedAnnouncer announceSaved = {});
    ~FilesFeature() override;

    std::string id() const override { return "files"; }
    std::string title() const override;
    std::string symbolName() const override { return "arrow.down.doc"; }
    std::string summary() const override;
    // On unless the configuration says false.
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    void start() override;
    void stop() override;
    void refresh() override;

    // Checks the file and offers it to the PC; what goes wrong ends in failure().
    void send(const std::filesystem::path& file);
    void clearFailure();

    // Newest first, at most maxArrivals.
    const std::vector<Arrival>& arrivals() const { return arrivals_; }
    int sent() const { return sent_; }
    const std::optional<BulkProgress>& flight() const { return flight_; }
    const std::optional<std::string>& failure() const { return failure_; }
    bool running() const { return running_; }
    FileInbox& inbox() { return *inbox_; }

private:
    // A file on its way, as it was when offered.
    struct Outgoing {
        std::string name;
        std::filesystem::path file;
        FileStamp stamp;
    };

    bool switchedOff() const { return host().config().files == false; }
    bool pipelineUp() const { return env_.runtime->linkUp(); }
    void sent(const std::filesystem::path& file, std::optional<std::string> problem,
              std::optional<std::pair<std::uint32_t, Outgoing>> offered);
    void accept(const BulkDelivery& delivery);
    void notKept(const BulkIncomingFailure& failure);
    void finish(const BulkResult& result);
    void derive();

    FeatureEnvironment env_;
    std::unique_ptr<FileInbox> inbox_;
    SavedAnnouncer announceSaved_;
    std::shared_ptr<FilesFeature*> self_ = std::make_shared<FilesFeature*>(this);
    std::vector<Arrival> arrivals_;
    int sent_ = 0;
    std::optional<BulkProgress> flight_;
    std::optional<std::string> failure_;
    std::optional<BulkChannel::Token> deliveryToken_;
    std::optional<BulkChannel::Token> finishToken_;
    bool running_ = false;
    std::map<std::uint32_t, Outgoing> outgoing_;
    std::unique_ptr<SerialQueue> sendQueue_;  // last: stopped before the rest goes
};

}  // namespace tessavane
