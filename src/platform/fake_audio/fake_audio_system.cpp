#include "platform/fake_audio/fake_audio_system.h"

namespace tessavane::platform {

class FakeAudioInput : public AudioInput {
public:
    explicit FakeAudioInput(std::shared_ptr<FakeAudioSystem> system) : system_(std::move(system)) {}
    ~FakeAudioInput() override { stop(); }

    // A nonzero bindStatus is returned and leaves this input's binding as it was.
    int bind(const AudioDevice& device) override {
        std::lock_guard guard(system_->mutex_);
        if (system_->bindStatus != 0) return system_->bindStatus;
        system_->boundDevice = device;
        bound_ = true;
        return 0;
    }
    // Before a successful bind, the format is a default-constructed AudioFormat.
    AudioFormat format() override {
        std::lock_guard guard(system_->mutex_);
        return bound_ ? system_->inputFormat : AudioFormat{};
    }

    // The handlers are stored on the system, not on the input, so only the input started last
    // receives buffers. onStart runs with the lock held, and because the mutex is recursive it may
    // call deliver() or end().
    void start(BufferHandler onBuffer, EndedHandler onEnded) override {
        std::lock_guard guard(system_->mutex_);
        if (!bound_)
            throw AudioSystemError(AudioSystemError::Kind::failed, "no input was chosen to record from");
        if (system_->startFailure) throw *system_->startFailure;
        system_->handler_ = std::move(onBuffer);
        system_->onEnded_ = std::move(onEnded);
        ++system_->starts;
        running_ = true;
        if (system_->onStart) system_->onStart(*system_);
    }

    void stop() override {
        // running_ belongs to this input alone. A second stop(), or the destructor after stop(),
        // changes nothing.
        if (!running_) return;
        running_ = false;
        std::lock_guard guard(system_->mutex_);
        system_->handler_ = nullptr;
        system_->onEnded_ = nullptr;
        ++system_->stops;
    }

private:
    std::shared_ptr<FakeAudioSystem> system_;
    bool bound_ = false;
    bool running_ = false;
};

void FakeAudioSystem::change(const std::function<void(FakeAudioSystem&)>& edit) {
    std::lock_guard guard(mutex_);
    edit(*this);
}

std::vector<AudioDevice> FakeAudioSystem::inputDevices() {
    std::lock_guard guard(mutex_);
    // The time is logged before the failure check, so failing calls are counted too.
    listedAt.push_back(std::chrono::steady_clock::now());
    if (failure) throw *failure;
    return devices;
}

std::optional<std::uint32_t> FakeAudioSystem::defaultInputID() {
    std::lock_guard guard(mutex_);
    if (failure) throw *failure;
    return defaultID;
}

bool FakeAudioSystem::recordingAllowed() {
    std::lock_guard guard(mutex_);
    return allowed;
}

std::unique_ptr<AudioInput> FakeAudioSystem::makeInput() {
    return std::make_unique<FakeAudioInput>(shared_from_this());
}

bool FakeAudioSystem::running() const {
    std::lock_guard guard(mutex_);
    return static_cast<bool>(handler_);
}

// The ended handler is taken out and then called after the lock is released. A second end()
// returns false because the buffer handler is already gone.
bool FakeAudioSystem::end(const AudioSystemError& why) {
    EndedHandler onEnded;
    {
        std::lock_guard guard(mutex_);
        if (!handler_) return false;
        handler_ = nullptr;
        onEnded = std::move(onEnded_);
        onEnded_ = nullptr;
    }
    if (onEnded) onEnded(why);
    return true;
}

bool FakeAudioSystem::deliver(const AudioBuffer& buffer) {
    std::lock_guard guard(mutex_);
    if (!handler_) return false;
    // The handler runs on the caller's thread with the lock held.
    handler_(buffer);
    return true;
}

bool FakeAudioSystem::deliver(const std::vector<float>& samples) {
    // The buffer points into samples, which lives only for this call.
    return deliver(AudioBuffer{samples.data(), samples.size(), AudioFormat{48000, 1, true, SampleEncoding::float32, 5}});
}

}  // namespace tessavane::platform
