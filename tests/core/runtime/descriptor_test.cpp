// Every descriptor the running program holds is closed when it starts another
// program: a helper that outlives it (wl-copy, xdg-open) must keep nothing of
// its link, its capture, its device watching or its pipes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/pairing/pairing_exchange.h"
#include "core/runtime/bridge_runtime.h"
#include "crypto/crypto.h"
#include "platform/linux/hidraw/hidraw_platform.h"
#include "platform/linux/pulse/pulse_audio_system.h"
#include "platform/linux/pulse/pulse_server.h"
#include "receiver.h"
#include "support/temp_folder.h"
#include "text/l.h"

namespace tessavane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Open descriptors above standard error, with what each one is.
std::map<int, std::string> openDescriptors() {
    std::vector<int> listed;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) listed.push_back(std::stoi(entry.path().filename()));
    std::map<int, std::string> open;
    for (int fd : listed) {
        if (fd <= 2 || ::fcntl(fd, F_GETFD) < 0) continue;  // the listing's own descriptor is gone by now
        std::error_code error;
        open[fd] = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    }
    return open;
}

// What opened since `before` and is inherited by a program started now; counts the new sockets.
int expectClosedOnExec(const std::map<int, std::string>& before) {
    int sockets = 0;
    for (const auto& [fd, what] : openDescriptors()) {
        const auto old = before.find(fd);
        if (old != before.end() && old->second == what) continue;
        sockets += what.rfind("socket:", 0) == 0;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd << " (" << what << ") is inherited";
    }
    return sockets;
}

TEST(Descriptors, EveryOneTheRunningRuntimeOpensIsClosedOnExec) {
    L::select(AppLanguage::en);
    testing::TempFolder state;
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    testing::PulseServer pulse;
    const Bytes key = crypto::randomBytes(32);
    test_peer::Receiver::Settings settings;
    settings.key = key;
    test_peer::Receiver pc(settings);
    std::string error;
    const auto port = pc.start(&error);
    ASSERT_TRUE(port) << error;

    // From here on, what opens is the runtime's.
    const auto before = openDescriptors();
    Config config;
    config.target = "127.0.0.1:" + std::to_string(*port);
    config.psk = crypto::base64Encode(key);
    config.gamepad = true;
    config.forwardedDevices = std::vector<std::string>{"054C:0CE6"};
    BridgeRuntime::Options options;
    options.audio = std::make_shared<platform::pulse::PulseAudioSystem>(
        platform::pulse::PulseOptions{pulse.address(), std::chrono::milliseconds(5000)});
    options.devices.platform = std::make_shared<HidrawPlatform>();
    options.print = [](const std::string&) {};
    auto runtime = BridgeRuntime::create(config, state / "config.json", options);
    runtime->beginDeviceObservation();
    runtime->start();
    ASSERT_TRUE(runtime->captureDeviceName());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!runtime->snapshot().pong && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(runtime->snapshot().pong) << "the link never answered";

    EXPECT_GE(expectClosedOnExec(before), 2) << "the link's socket and the sound server's";
    runtime->endDeviceObservation();
    runtime->stop();
}

// The pairing exchange's connection, looked at while the PC's service holds it open.
TEST(Descriptors, ThePairingRequestsConnectionIsClosedOnExec) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const auto before = openDescriptors();
    auto reply = std::async(std::launch::async, [port = ntohs(address.sin_port)] {
        PairingExchange::Options options;
        options.deadline = 10s;
        return PairingExchange::send("127.0.0.1", port, "/pair/ABCD", options);
    });
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    auto seen = before;
    std::error_code error;
    seen[accepted] = fs::read_symlink("/proc/self/fd/" + std::to_string(accepted), error).string();
    EXPECT_GE(expectClosedOnExec(seen), 1) << "the request's own socket";
    ::close(accepted);
    reply.wait();
    ::close(listener);
}

}  // namespace
}  // namespace tessavane
