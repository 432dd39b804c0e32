#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_error.h"
#include "core/config/device_identity.h"
#include "core/config/endpoint.h"

namespace tessavane {

// All persistent settings, one JSON object in one file; the field names are
// the file's keys. An optional that is absent means "not chosen", which the
// features tell apart from false.
struct Config {
    std::string target;
    std::string psk;
    std::optional<std::string> inputDevice;
    // Read whatever whole number the file holds, so a wild value leaves the file
    // readable; start() refuses one the encoder cannot take (checkEncoderNumbers).
    std::int64_t bitrate = 32000;
    double gain = 1.0;
    std::int64_t expectedLossPercent = 10;
    std::string name = computerName();
    std::optional<bool> gamepad;
    std::optional<std::vector<std::string>> forwardedDevices;
    std::optional<bool> clipboard;
    std::optional<bool> files;
    std::optional<bool> microphone;
    std::optional<std::string> theme;
    std::optional<std::string> language;
    std::optional<std::string> peerName;
    std::optional<bool> paired;
    std::optional<std::int64_t> sendRate;
    std::optional<bool> autoUpdate;

    // A missing or null key keeps its default; a key of the wrong type fails the
    // whole decode (ConfigDecodeError); unknown keys are ignored.
    static Config decode(std::string_view json);
    // Pretty-printed with sorted keys; optionals only when set.
    std::string encode() const;

    // Reads and decodes the file (ConfigFileError, ConfigDecodeError).
    static Config load(const std::filesystem::path& from);
    // Creates missing folders and replaces the file atomically; a new file is
    // readable by its owner only, an existing one keeps its permissions.
    // Throws ConfigFileError; the old file stays as it was on any failure.
    void save(const std::filesystem::path& to) const;

    // $XDG_CONFIG_HOME/tessavane/config.json, else ~/.config/tessavane/config.json.
    static std::filesystem::path defaultPath();
    // PRETTY_HOSTNAME of /etc/machine-info, else the host name, else "mac".
    static std::string computerName();

    Endpoint endpointParts() const { return tessavane::endpointParts(target); }
    // Throws ConfigError(outOfRange) naming the first of `bitrate` (positive, 32 bits),
    // `expectedLossPercent` (0 to 100) and `gain` (0 or more) that the pipeline cannot take,
    // rather than letting the encoder fall back to its defaults without a word.
    void checkEncoderNumbers() const;
    std::set<DeviceIdentity> selectedDevices() const;

    friend bool operator==(const Config&, const Config&) = default;
};

// The DualSense that `gamepad` alone selects.
inline const DeviceIdentity kDefaultGamepad{0x054C, 0x0CE6, std::nullopt};

namespace config_paths {
std::filesystem::path homeFolder();
// $XDG_STATE_HOME/tessavane, else ~/.local/state/tessavane: the log, remembered choices, session counters.
std::filesystem::path stateFolder();
// The value of PRETTY_HOSTNAME in machine-info text (shell-style assignments), if set and non-empty.
std::optional<std::string> prettyHostname(std::string_view machineInfo);
}  // namespace config_paths

}  // namespace tessavane
