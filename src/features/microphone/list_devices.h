#pragma once

#include <iosfwd>

#include "platform/audio.h"

namespace tessavane {

// The `list-devices` command: one line per audio input, the default one
// marked " * ". Gives the exit status: 0, or 1 when no sound server answers.
int listDevices(platform::AudioSystem& system, std::ostream& out, std::ostream& err);
// On the platform's sound system, to standard output and error.
int listDevices();

}  // namespace tessavane
