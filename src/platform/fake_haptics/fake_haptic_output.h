#pragma once

// A haptic output for tests. The test lists the sinks and the failures; a
// started stream does nothing by itself: the test pulls frames from it on its
// own thread, standing in for the output's thread, so every render is
// deterministic.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/haptic_output.h"

namespace tessavane::platform {

class FakeHapticOutput : public HapticOutputSystem {
public:
    // Set by the test.
    std::vector<HapticSink> sinkList;
    std::optional<HapticOutputError> listFailure;  // thrown by sinks()
    std::optional<HapticOutputError> openFailure;  // thrown by open()
    // Frames the stream pulls by itself as soon as it is open, before open()
    // returns, as an output that starts at once does.
    std::size_t framesPulledAtOpen = 0;

    std::vector<HapticSink> sinks() override;
    std::unique_ptr<HapticStream> open(const HapticSink& sink, int channels, HapticRenderer& renderer) override;

    // What the player did.
    int listings() const;  // calls of sinks()
    int opened() const;
    int running() const;  // streams alive now
    std::optional<HapticSink> lastSink() const;
    int lastChannels() const;

    // Pulls `frames` frames from the running stream as its thread would;
    // nothing when no stream runs. Interleaved, lastChannels() per frame.
    std::optional<std::vector<float>> pull(std::size_t frames);
    // The same into a buffer of the caller's, for measuring the render alone.
    bool pullInto(float* interleaved, std::size_t frames);
    // Makes the running stream report that the sound system dropped it.
    void failStream();

private:
    class Stream;
    friend class Stream;

    mutable std::mutex lock_;
    int listings_ = 0;
    int opened_ = 0;
    int running_ = 0;
    std::optional<HapticSink> lastSink_;
    int lastChannels_ = 0;
    HapticRenderer* renderer_ = nullptr;
    Stream* current_ = nullptr;
};

}  // namespace tessavane::platform
