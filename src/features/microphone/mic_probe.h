#pragma once

// Checks that the microphone really delivers, without any network: captures
// for a while through the streaming path and reports the device, the format,
// the frames against the expected count, bad samples and the sample range.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio.h"

namespace tessavane {

namespace MicProbe {

using Log = std::function<void(const std::string& line)>;

// Blocks the calling thread for `seconds`. Throws CaptureError when the
// capture cannot start, before anything is logged, and when it ends early
// (unplugged, sound server gone), after logging what arrived until then.
void run(std::shared_ptr<platform::AudioSystem> system, const std::optional<std::string>& deviceSelector,
         double seconds, const Log& log);
void run(const std::optional<std::string>& deviceSelector, double seconds, const Log& log);

}  // namespace MicProbe

// The `probe` command: 3 seconds, lines to `out`, a failure to `err`.
// Gives the exit status.
int runProbe(std::shared_ptr<platform::AudioSystem> system, const std::optional<std::string>& deviceSelector,
             std::ostream& out, std::ostream& err);
int runProbe(const std::optional<std::string>& deviceSelector);

}  // namespace tessavane
