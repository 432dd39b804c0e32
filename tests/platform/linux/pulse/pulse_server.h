#pragma once

// A private PulseAudio server for one test: its own runtime folder, a null
// sink "test_sink" and, over its monitor, a microphone-like source "test_mic"
// named "TestMic" (the default input). What is played into the sink comes
// out of the source.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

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

    // Plays a sine into a sink (test_sink unless named) with pacat, in the
    // background; several can play at once.
    void playTone(double hertz, double amplitude, double seconds, const std::string& sink = "test_sink");
    void stopPlaying();

    // Another null sink, whose monitor carries only what is played into it.
    void addSink(const std::string& name);
    // Unplugs test_mic, and plugs a source of the same name back in (and
    // makes it the default again).
    void removeMic();
    void addMic();
    // Ends the server as a crash or a logout would, and starts it again at
    // the same address with test_sink and test_mic.
    void stop();
    void restart();

private:
    void launch();
    void loadMic();

    std::filesystem::path dir_;
    std::vector<pid_t> players_;
    std::string micModule_;
};

}  // namespace tessavane::testing
