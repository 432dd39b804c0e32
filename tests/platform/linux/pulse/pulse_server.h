#pragma once

// A private PulseAudio server for one test: its own runtime folder, a null
// sink "test_sink" and, over its monitor, a microphone-like source "test_mic"
// named "TestMic" (the default input). What is played into the sink comes
// out of the source.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tessavane::testing {

class PulseServer {
public:
    PulseServer();  // throws std::runtime_error when the server does not come up
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // For libpulse and the -s option of pactl and pacat.
    std::string address() const { return "unix:" + (dir_ / "pulse" / "native").string(); }
    const std::filesystem::path& dir() const { return dir_; }

    // Runs pactl against this server; gives its exit status and output.
    int pactl(const std::string& arguments, std::string* output = nullptr) const;

    // Plays a sine into test_sink with pacat, in the background.
    void playTone(double hertz, double amplitude, double seconds);
    void stopPlaying();

private:
    std::filesystem::path dir_;
    pid_t player_ = -1;
};

}  // namespace tessavane::testing
