#pragma once

#include <filesystem>

namespace tessavane {

// Tells the desktop that a file from the PC was saved, through the
// notification service on the session bus (org.freedesktop.Notifications).
// Best effort: without a session bus or a notification service nothing
// happens, and nothing waits for an answer. Call on the Qt main thread.
void announceSavedFile(const std::filesystem::path& file);

}  // namespace tessavane
