#include "platform/fake_haptics/fake_haptic_output.h"

#include <atomic>

namespace tessavane::platform {

class FakeHapticOutput::Stream : public HapticStream {
public:
    explicit Stream(FakeHapticOutput& owner) : owner_(owner) {}
    // Only the current stream detaches the renderer. If a newer open() replaced it, destroying the
    // older stream leaves the newer one running.
    ~Stream() override {
        std::lock_guard guard(owner_.lock_);
        --owner_.running_;
        if (owner_.current_ == this) {
            owner_.current_ = nullptr;
            owner_.renderer_ = nullptr;
        }
    }
    bool failed() const override { return failed_; }
    std::atomic<bool> failed_{false};

private:
    FakeHapticOutput& owner_;
};

std::vector<HapticSink> FakeHapticOutput::sinks() {
    {
        std::lock_guard guard(lock_);
        ++listings_;
    }
    // The call is counted before the failure check, so failing calls show in listings().
    if (listFailure) throw *listFailure;
    return sinkList;
}

std::unique_ptr<HapticStream> FakeHapticOutput::open(const HapticSink& sink, int channels, HapticRenderer& renderer) {
    // A scripted failure throws before anything is counted or replaced.
    if (openFailure) throw *openFailure;
    auto stream = std::make_unique<Stream>(*this);
    {
        std::lock_guard guard(lock_);
        ++opened_;
        ++running_;
        lastSink_ = sink;
        lastChannels_ = channels;
        renderer_ = &renderer;
        current_ = stream.get();
    }
    // The frames are pulled after the lock is released, because pull() takes the lock again and
    // the mutex is not recursive.
    if (framesPulledAtOpen > 0) pull(framesPulledAtOpen);
    return stream;
}

int FakeHapticOutput::listings() const {
    std::lock_guard guard(lock_);
    return listings_;
}

int FakeHapticOutput::opened() const {
    std::lock_guard guard(lock_);
    return opened_;
}

int FakeHapticOutput::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

std::optional<HapticSink> FakeHapticOutput::lastSink() const {
    std::lock_guard guard(lock_);
    return lastSink_;
}

int FakeHapticOutput::lastChannels() const {
    std::lock_guard guard(lock_);
    return lastChannels_;
}

std::optional<std::vector<float>> FakeHapticOutput::pull(std::size_t frames) {
    // The buffer is sized from lastChannels(): 4 frames at 2 channels give 8 floats.
    int channels = lastChannels();
    std::vector<float> out(frames * static_cast<std::size_t>(channels), -9.0f);  // junk the render must overwrite
    if (!pullInto(out.data(), frames)) return std::nullopt;
    return out;
}

bool FakeHapticOutput::pullInto(float* interleaved, std::size_t frames) {
    // The lock stays held through the render, as a real stream's destructor
    // waits for a render in progress.
    std::lock_guard guard(lock_);
    // A failed stream renders nothing, even though its renderer is still attached.
    if (!renderer_ || !current_ || current_->failed_) return false;
    renderer_->render(interleaved, frames, lastChannels_);
    return true;
}

void FakeHapticOutput::failStream() {
    std::lock_guard guard(lock_);
    if (current_) current_->failed_ = true;
}

}  // namespace tessavane::platform
