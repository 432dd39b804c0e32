/*
 * Runs a private pulseaudio daemon for tests, driven through the pactl and pacat command-line
 * tools. The constructor makes a 0700 temporary folder and launches the daemon with
 * XDG_RUNTIME_DIR pointed there, so its socket is always <dir>/pulse/native and address() stays
 * fixed across restarts. launch waits until pactl gets an answer, then loadMic adds test_mic and
 * keeps its module index for removeMic. playTone spawns pacat children that stopPlaying reaps.
 * stop asks the server to exit and kills it if it lingers, and the destructor stops it and removes
 * the folder.
 */
#include "platform/linux/pulse/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tessavane::testing {
namespace {

int shell(const std::string& command, std::string* output) {
    // Merging stderr into the pipe means error text is part of the captured output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char chunk[512];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    int status = pclose(pipe);
    if (output) *output = text;
    // The result is -1 when the pipe could not open or the command did not exit normally, for
    // example when killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An unreadable file gives an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

PulseServer::PulseServer() {
    char pattern[] = "/tmp/tessavane-pulse-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    chmod(pattern, 0700);
    launch();
}

void PulseServer::launch() {
    // -n skips the default startup script, so only the listed modules load. --exit-idle-time=-1
    // keeps the daemon alive with no clients. With --daemonize=yes the shell command returns once
    // the daemon has forked.
    std::string start = "XDG_RUNTIME_DIR=" + dir_.string() +
                        " pulseaudio -n --daemonize=yes --exit-idle-time=-1"
                        " --load=module-native-protocol-unix"
                        " --load='module-null-sink sink_name=test_sink rate=48000 channels=2'"
                        " --log-target=file:" +
                        (dir_ / "pa.log").string();
    std::string output;
    if (shell(start, &output) != 0) throw std::runtime_error("pulseaudio did not start: " + output);

    bool up = false;
    // The server is polled up to 100 times, 50 ms apart, about 5 s in all.
    for (int attempt = 0; attempt < 100 && !up; ++attempt) {
        up = pactl("info") == 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) throw std::runtime_error("pulseaudio never answered: " + slurp(dir_ / "pa.log"));
    loadMic();
}

void PulseServer::loadMic() {
    std::string output;
    if (pactl("load-module module-remap-source master=test_sink.monitor source_name=test_mic "
              "source_properties=device.description=TestMic",
              &output) != 0)
        throw std::runtime_error("could not make test_mic: " + output);
    // load-module prints the new module's index. Only its first line is kept, for unload-module.
    micModule_ = output.substr(0, output.find_first_of("\r\n"));
    // The result is ignored; a failure would show up as a wrong default in the tests.
    pactl("set-default-source test_mic");
}

void PulseServer::removeMic() {
    std::string output;
    if (pactl("unload-module " + micModule_, &output) != 0)
        throw std::runtime_error("could not remove test_mic: " + output);
}

void PulseServer::addMic() { loadMic(); }

void PulseServer::addSink(const std::string& name) {
    std::string output;
    if (pactl("load-module module-null-sink sink_name=" + name + " rate=48000 channels=2", &output) != 0)
        throw std::runtime_error("could not make " + name + ": " + output);
}

// Launching again in the same folder keeps the address, so clients can reconnect.
void PulseServer::restart() { launch(); }

PulseServer::~PulseServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void PulseServer::stop() {
    // Players are ended first, so no pacat child is left unreaped.
    stopPlaying();
    pactl("exit");
    pid_t pid = 0;
    {
        // The daemon writes its pid under the runtime folder. A missing file leaves pid at 0 and
        // skips the wait.
        std::ifstream in(dir_ / "pulse" / "pid");
        in >> pid;
    }
    if (pid > 0) {
        // kill with signal 0 only checks that the process exists. The wait lasts up to 40 × 50 ms
        // = 2 s before SIGKILL.
        for (int attempt = 0; attempt < 40 && kill(pid, 0) == 0; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (kill(pid, 0) == 0) kill(pid, SIGKILL);
    }
}

int PulseServer::pactl(const std::string& arguments, std::string* output) const {
    return shell("pactl -s " + address() + " " + arguments, output);
}

void PulseServer::playTone(double hertz, double amplitude, double seconds, const std::string& sink) {
    // Each tone gets its own file, numbered by how many players are running, so tones played at
    // once do not overwrite each other.
    auto path = dir_ / ("tone-" + std::to_string(players_.size()) + ".raw");
    {
        std::ofstream out(path, std::ios::binary);
        // For example, 4.0 s gives 192000 frames and 384000 int16 samples for two channels.
        const int frames = static_cast<int>(48000 * seconds);
        std::vector<std::int16_t> samples(2 * static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            auto s = static_cast<std::int16_t>(
                std::lround(32767 * amplitude * std::sin(2 * std::numbers::pi * hertz * i / 48000.0)));
            samples[2 * i] = samples[2 * i + 1] = s;
        }
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
    }
    std::string server = address();
    std::string file = path.string();
    std::vector<std::string> args = {"pacat", "-s", server, "--playback", "--raw", "--format=s16le", "--rate=48000",
                                     "--channels=2", "--device=" + sink, file};
    std::vector<char*> argv;
    // The strings in args outlive the spawn, so pointers into them stay valid for argv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The player's output is sent to /dev/null so it does not mix into the test's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t player = -1;
    // posix_spawnp searches PATH for pacat, and passing environ lets it inherit the environment.
    int failed = posix_spawnp(&player, "pacat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("could not start pacat");
    players_.push_back(player);
}

void PulseServer::stopPlaying() {
    for (pid_t player : players_) {
        kill(player, SIGTERM);
        // waitpid reaps each player after SIGTERM, so none is left as a zombie.
        waitpid(player, nullptr, 0);
    }
    players_.clear();
}

}  // namespace tessavane::testing
