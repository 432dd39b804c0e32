// The main connection's life: rebuild with back-off, send errors. Fake
// connections stand in for the socket so failures come on cue.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <deque>

#include "core/link/sender.h"
#include "link_test_support.h"

namespace tessavane {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Stands in for a socket-backed LinkConnection: start() reports a fixed state and error, send()
// returns whatever outcome the test has set, and cancel() only raises a flag. Deriving from
// enable_shared_from_this lets report() keep the object alive while its posted callback waits.
// This requires that the object is owned by a shared_ptr, which the factory's make_shared ensures.
class FakeConnection : public LinkConnection, public std::enable_shared_from_this<FakeConnection> {
public:
    // onStart and error are the state and message that start() later hands to the sender's state
    // handler.
    FakeConnection(asio::io_context& context, State onStart, std::optional<std::string> error)
        : context_(context), onStart_(onStart), error_(std::move(error)) {}

    void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }
    // start() does not call the handler directly. It posts through report(), so the sender hears
    // the result on the io_context's thread after start() has returned.
    void start() override { report(onStart_, error_); }
    void receive(ReceiveHandler) override {}
    // The datagram is ignored. The outcome is success exactly when no send error is set, and it
    // carries that error otherwise.
    SendOutcome send(ByteView) override {
        // The lock pairs with failSendsWith(), which the test thread calls while the sender may be
        // sending.
        std::lock_guard guard(lock_);
        return {!sendError_, sendError_};
    }
    // Nothing is torn down. The tests read cancelled_ to check that each replaced connection was
    // cancelled.
    void cancel() override { cancelled_ = true; }
    std::optional<LinkEndpoint> resolvedEndpoint() const override { return std::nullopt; }

    // The lambda holds a shared_ptr to the connection, so it outlives the sender dropping it until
    // the post has run. A report made before any handler is set is lost.
    void report(State state, std::optional<std::string> error) {
        asio::post(context_, [self = shared_from_this(), state, error] {
            if (self->handler_) self->handler_(state, error);
        });
    }
    // Passing nullopt makes later sends succeed again.
    void failSendsWith(std::optional<std::string> error) {
        std::lock_guard guard(lock_);
        sendError_ = std::move(error);
    }
    // Atomic because the sender's thread writes it while the test thread reads it.
    std::atomic<bool> cancelled_{false};

private:
    asio::io_context& context_;
    State onStart_;
    std::optional<std::string> error_;
    StateHandler handler_;
    std::mutex lock_;
    std::optional<std::string> sendError_;
};

// Hands out connections that fail on start a given number of times, then become ready.
class Factory {
public:
    // The first `failures` connections fail on start and every later one is ready. For example,
    // Factory(7) makes connections 0 to 6 fail and connection 7 ready.
    explicit Factory(int failures) : failures_(failures) {}

    // The returned lambda captures this, so the Factory must outlive any sender built from it.
    ConnectionFactory make() {
        return [this](asio::io_context& context, const LinkEndpoint&) {
            std::lock_guard guard(lock_);
            // The choice depends on how many connections were made before this one, read under the
            // same lock as the push below.
            const bool fail = made_.size() < std::size_t(failures_);
            auto c = std::make_shared<FakeConnection>(
                context, fail ? LinkConnection::State::failed : LinkConnection::State::ready,
                fail ? std::optional<std::string>("Network is unreachable (Errno 101)") : std::nullopt);
            made_.push_back(c);
            return c;
        };
    }
    // Returns nullptr for an index that has not been made yet.
    std::shared_ptr<FakeConnection> at(std::size_t i) {
        std::lock_guard guard(lock_);
        return i < made_.size() ? made_[i] : nullptr;
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return made_.size();
    }

private:
    int failures_;
    std::mutex lock_;
    std::vector<std::shared_ptr<FakeConnection>> made_;
};

// Records each wait and runs the work at once on the queue.
class Waits {
public:
    // The scheduler records each requested wait in milliseconds and posts the work straight away.
    // Back-off sequences can therefore be checked without sleeping through them.
    Scheduler make() {
        return [this](asio::io_context& context, std::chrono::milliseconds wait, std::function<void()> work) {
            {
                std::lock_guard guard(lock_);
                waits_.push_back(wait.count());
            }
            asio::post(context, std::move(work));
        };
    }
    // Returns a copy taken under the lock, so the test can read it while the sender keeps adding
    // waits.
    std::vector<long> all() {
        std::lock_guard guard(lock_);
        return waits_;
    }

private:
    std::mutex lock_;
    std::vector<long> waits_;
};

// The sender gets the fake factory and the recording scheduler, and its print output is silenced.
// Both factory and waits are captured by reference and must outlive the sender.
std::shared_ptr<Sender> makeSender(Factory& factory, Waits& waits) {
    SenderOptions options;
    options.makeConnection = factory.make();
    options.schedule = waits.make();
    options.print = [](const std::string&) {};
    return Sender::create({"192.0.2.1", 47702}, Bytes(32, 9), "Rig", options);
}

// The wait doubles from 2000 ms and is capped at 60000 ms: 2000, 4000, 8000, 16000, 32000, then
// 64000 capped to 60000, and 60000 again. Seven failures produce seven waits and eight
// connections.
TEST(SenderRebuild, BacksOffUpTo60SecondsAndFallsBackTo2WhenReady) {
    Factory factory(7);
    Waits waits;
    auto sender = makeSender(factory, waits);
    sender->start();
    // Seven failures, then the eighth connection is ready.
    ASSERT_TRUE(eventually([&] { return factory.count() == 8 && !sender->lastError(); }));
    EXPECT_EQ(waits.all(), (std::vector<long>{2000, 4000, 8000, 16000, 32000, 60000, 60000}));
    // Each failed connection is cancelled before its replacement is made.
    for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(factory.at(i)->cancelled_) << i;

    // The ready connection fails later: the wait starts again at 2 seconds.
    factory.at(7)->report(LinkConnection::State::failed, "Host is down (Errno 112)");
    // A later failure of the ready connection schedules exactly one more wait.
    ASSERT_TRUE(eventually([&] { return waits.all().size() == 8; }));
    EXPECT_EQ(waits.all().back(), 2000);
}

// A waiting state only sets lastError, with no rebuild and no extra wait. A late report from the
// replaced connection 0 changes nothing, and a ready report clears the error.
TEST(SenderRebuild, WaitingOnlyRecordsTheErrorAndOldConnectionsAreNotHeard) {
    Factory factory(1);
    Waits waits;
    auto sender = makeSender(factory, waits);
    sender->start();
    ASSERT_TRUE(eventually([&] { return factory.count() == 2 && !sender->lastError(); }));
    factory.at(1)->report(LinkConnection::State::waiting, "Connection refused (Errno 111)");
    ASSERT_TRUE(eventually([&] { return sender->lastError().has_value(); }));
    EXPECT_EQ(sender->lastError(), "Connection refused (Errno 111)");
    factory.at(0)->report(LinkConnection::State::failed, "stale");  // the replaced one
    factory.at(1)->report(LinkConnection::State::ready, std::nullopt);
    ASSERT_TRUE(eventually([&] { return !sender->lastError(); }));
    // The single wait comes from connection 0 failing on start.
    EXPECT_EQ(waits.all().size(), 1u);
    EXPECT_EQ(factory.count(), 2u);
}

// Stopping first still lets start() make one connection, but neither its own failure nor the
// explicit failed report leads to a scheduled rebuild.
TEST(SenderRebuild, NothingIsRebuiltAfterStop) {
    Factory factory(100);
    Waits waits;
    auto sender = makeSender(factory, waits);
    sender->stop();
    sender->start();
    factory.at(0)->report(LinkConnection::State::failed, "Network is unreachable (Errno 101)");
    // A fixed sleep gives the posted reports time to run, because an absence cannot be waited for
    // with eventually().
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(factory.count(), 1u);
    EXPECT_TRUE(waits.all().empty());
}

// While sends fail, snapshot().error holds the send error and nothing is added to sent or bytes.
// After one good audio send, sent is 1 and bytes grows by 47, which is 40 + 4 + 3 for three audio
// bytes. The hello that follows changes neither count.
TEST(SenderSendErrors, FailedSendsAreRecordedAndNotCounted) {
    Factory factory(0);
    Waits waits;
    auto sender = makeSender(factory, waits);
    sender->start();
    ASSERT_TRUE(eventually([&] { return factory.count() == 1; }));
    factory.at(0)->failSendsWith("Network is unreachable (Errno 101)");
    sender->sendAudio(Bytes{1, 2});
    sender->sendAudio(Bytes{3});
    auto snapshot = sender->snapshot();
    EXPECT_EQ(snapshot.sent, 0u);
    EXPECT_EQ(snapshot.bytes, 0u);
    EXPECT_EQ(snapshot.error, "Network is unreachable (Errno 101)");

    factory.at(0)->failSendsWith(std::nullopt);
    sender->sendAudio(Bytes{4, 5, 6});
    sender->sendHello();  // not audio: not counted
    snapshot = sender->snapshot();
    EXPECT_EQ(snapshot.sent, 1u);
    EXPECT_EQ(snapshot.bytes, 40u + 4 + 3);
}

}  // namespace
}  // namespace tessavane
