/*
 * Builds the message once, from the step name and libopus's text for the code.
 */
#include "features/microphone/opus_error.h"

#include <opus.h>

namespace tessavane {

OpusError::OpusError(std::string stage, int code)
    : stage_(std::move(stage)), code_(code), message_(stage_ + " failed: " + opus_strerror(code)) {}

}  // namespace tessavane
