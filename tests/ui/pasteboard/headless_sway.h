#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessavane::testing {

class LiveProcess;

// A headless sway (offers data-control) in a runtime folder of its own. Run as
// `nobody` when the tests run as root, since sway refuses root; its clients
// may still run as root.
class HeadlessSway {
public:
    // Throws std::runtime_error, with sway's own words, when it does not come up.
    HeadlessSway();
    ~HeadlessSway();
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    // XDG_RUNTIME_DIR and WAYLAND_DISPLAY for its clients.
    const std::filesystem::path& runtimeDir() const { return runtime_; }
    static std::string display() { return "wayland-1"; }
    // Runs swaymsg with these arguments; its standard output, or nothing when it failed.
    std::optional<std::string> message(const std::vector<std::string>& arguments) const;

private:
    std::filesystem::path runtime_;
    std::filesystem::path ipc_;
    std::unique_ptr<LiveProcess> sway_;
};

}  // namespace tessavane::testing
