#include "platform/fake_audio/fake_audio_system.h"

namespace tessavane::platform {

class FakeAudioInput : public AudioInput {
public:
    explicit FakeAudioInput(std::shared_ptr<FakeAudioSystem> system) : system_(std::move(system)) {}
    ~FakeAudioInput() override { stop(); }

    int bind(const AudioDevice& device) override {
        if (system_->bindStatus == 0) system_->boundDevice = device;
        return system_->bindStatus;
    }
    AudioFormat format() override { return system_->inputFormat; }

    void start(BufferHandler onBuffer) override {
        if (system_->startFailure) throw *system_->startFailure;
        {
            std::lock_guard guard(system_->mutex_);
            system_->handler_ = std::move(onBuffer);
            ++system_->starts;
        }
        running_ = true;
        if (system_->onStart) system_->onStart(*system_);
    }

    void stop() override {
        if (!running_) return;
        running_ = false;
        std::lock_guard guard(system_->mutex_);
        system_->handler_ = nullptr;
        ++system_->stops;
    }

private:
    std::shared_ptr<FakeAudioSystem> system_;
    bool running_ = false;
};

std::vector<AudioDevice> FakeAudioSystem::inputDevices() {
    if (failure) throw *failure;
    return devices;
}

std::optional<std::uint32_t> FakeAudioSystem::defaultInputID() {
    if (failure) throw *failure;
    return defaultID;
}

std::unique_ptr<AudioInput> FakeAudioSystem::makeInput() {
    return std::make_unique<FakeAudioInput>(shared_from_this());
}

bool FakeAudioSystem::running() const {
    std::lock_guard guard(mutex_);
    return static_cast<bool>(handler_);
}

bool FakeAudioSystem::deliver(const AudioBuffer& buffer) {
    std::lock_guard guard(mutex_);
    if (!handler_) return false;
    handler_(buffer);
    return true;
}

bool FakeAudioSystem::deliver(const std::vector<float>& samples) {
    return deliver(AudioBuffer{samples.data(), samples.size(), AudioFormat{48000, 1, true, SampleEncoding::float32, 5}});
}

}  // namespace tessavane::platform
