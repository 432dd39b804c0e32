#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane {

// Where this desktop lets a user allow and set up the microphone: the
// desktop's own settings (GNOME's privacy page, Plasma's or Cinnamon's sound
// page, MATE's volume control), else a PulseAudio mixer. `desktops` is
// XDG_CURRENT_DESKTOP (names split by ':'), `path` is PATH; a program counts
// only when it is on that PATH. The command line, the program by its full
// path, or nothing when there is none.
std::optional<std::vector<std::string>> microphoneSettingsCommand(std::string_view desktops, std::string_view path);

// Starts the command for this session's desktop on its own (it outlives us);
// false when there is none or it could not start.
bool openMicrophoneSettings();

}  // namespace tessavane
