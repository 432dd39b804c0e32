/*
 * Returns one PulseAudio-backed audio system shared by every caller, made on first call.
 */
#include "platform/audio.h"
#include "platform/linux/pulse/pulse_audio_system.h"

namespace tessavane::platform {

std::shared_ptr<AudioSystem> systemAudio() {
    static const auto system = std::make_shared<pulse::PulseAudioSystem>();
    return system;
}

}  // namespace tessavane::platform
