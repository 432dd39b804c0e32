/*
 * Runs a timed capture and tallies what arrives. The frame handler on the capture thread and the
 * end handler share one mutex with the waiting thread, which sleeps until the time is up or the
 * capture ends by itself. After stop, no more frames arrive, so the tallies read under the lock
 * are final. An early end is thrown only after the results are logged.
 */
#include "features/microphone/mic_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <limits>
#include <mutex>

#include "features/microphone/audio_capture.h"
#include "text/l.h"

namespace tessavane {
namespace MicProbe {

void run(std::shared_ptr<platform::AudioSystem> system, const std::optional<std::string>& deviceSelector,
         double seconds, const Log& log) {
    std::mutex lock;
    std::condition_variable endedSignal;
    bool ended = false;
    long long frames = 0;
    long long badSamples = 0;
    // These start at the largest float and its negative, so the first finite sample sets both.
    float minimum = std::numeric_limits<float>::max();
    float maximum = -std::numeric_limits<float>::max();

    // Gain 1 leaves the converted samples unscaled. The peak argument is ignored, and only finite
    // samples count toward the range.
    AudioCapture capture(std::move(system), 1.0f, [&](const float* samples, float) {
        std::lock_guard guard(lock);
        ++frames;
        for (std::size_t i = 0; i < AudioCapture::frameSamples; ++i) {
            float s = samples[i];
            if (!std::isfinite(s)) {
                ++badSamples;
            } else {
                if (s < minimum) minimum = s;
                if (s > maximum) maximum = s;
            }
        }
    });
    capture.setOnEnded([&](const CaptureError&) {
        std::lock_guard guard(lock);
        ended = true;
        endedSignal.notify_all();
    });
    // A start that throws leaves before anything is logged.
    capture.start(deviceSelector);
    log(L::t("probe.device", capture.deviceName()));
    log(L::t("probe.format", capture.inputFormatDescription()));
    const auto began = std::chrono::steady_clock::now();
    {
        // A capture that ends early has nothing more to show.
        std::unique_lock wait(lock);
        // The predicate covers spurious wakeups and an end signalled before the wait began.
        endedSignal.wait_for(wait, std::chrono::duration<double>(seconds), [&] { return ended; });
    }
    capture.stop();

    std::unique_lock guard(lock);
    // The span it ran: all of it, or up to its early end.
    const double ran =
        ended ? std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count())
              : seconds;
    // 20 ms frames come 50 to a second, so 3 s expect 150.
    const auto expected = static_cast<long long>(ran * 50);
    log(L::t("probe.frames", L::number(ran, 0), L::number(static_cast<double>(frames), 0),
             L::number(static_cast<double>(expected), 0)));
    log(L::t("probe.badSamples", L::number(static_cast<double>(badSamples), 0)));
    // The range is logged only if at least one finite sample arrived; otherwise minimum and
    // maximum still hold their starting values.
    if (frames > 0 && badSamples < frames * static_cast<long long>(AudioCapture::frameSamples))
        log(L::t("probe.range", L::number(minimum, 6), L::number(maximum, 6)));
    guard.unlock();
    // The stored end reason is thrown as a CaptureError, which runProbe reports like a failed
    // start.
    if (auto why = capture.ended()) throw *why;
}

void run(const std::optional<std::string>& deviceSelector, double seconds, const Log& log) {
    run(platform::systemAudio(), deviceSelector, seconds, log);
}

}  // namespace MicProbe

int runProbe(std::shared_ptr<platform::AudioSystem> system, const std::optional<std::string>& deviceSelector,
             std::ostream& out, std::ostream& err) {
    try {
        MicProbe::run(std::move(system), deviceSelector, 3.0, [&](const std::string& line) { out << line << std::endl; });
        return 0;
    } catch (const std::exception& e) {
        err << "tessavane: " << e.what() << std::endl;
        return 1;
    }
}

int runProbe(const std::optional<std::string>& deviceSelector) {
    return runProbe(platform::systemAudio(), deviceSelector, std::cout, std::cerr);
}

}  // namespace tessavane
