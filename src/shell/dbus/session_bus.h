#pragma once

// The session D-Bus as interface mode uses it: one instance owns the
// program's name and serves Open(string); others find its pid through the
// bus and hand it links. libdbus is used directly, with a thread of our own
// for incoming calls, so this works under whatever main loop runs (the
// asio one today, Qt's once a window exists) and needs no Qt in the model.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

struct DBusConnection;

namespace tessavane {

class SessionBus {
public:
    static constexpr const char* name = "lab.quillor.tessavane";
    static constexpr const char* objectPath = "/lab/quillor/tessavane";
    static constexpr const char* interface = "lab.quillor.tessavane";

    // A private connection to the session bus; nothing when there is none.
    // `why` receives the bus's error text then.
    static std::unique_ptr<SessionBus> connect(std::string* why = nullptr);
    // The same to the bus at `address` (a D-Bus address such as "unix:path=...").
    static std::unique_ptr<SessionBus> connectTo(const std::string& address, std::string* why = nullptr);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // The pid of the process that owns `busName`, when someone does.
    std::optional<std::uint32_t> ownerPid(const std::string& busName);
    // Takes `busName` if it is free; false when another process holds it.
    bool requestName(const std::string& busName);
    // Calls Open(argument) on the program's name; false when nobody answers in time,
    // and without a call when the argument is not UTF-8 (the bus carries nothing else).
    bool callOpen(const std::string& argument, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // org.freedesktop.FileManager1.ShowItems for one file URI; false when no file manager answers.
    bool showItems(const std::string& fileUri);

    // From now on Open(string) calls run `onOpen` on the bus thread; the
    // handler should only hand the text to the main thread.
    void serveOpen(std::function<void(const std::string&)> onOpen);

private:
    explicit SessionBus(DBusConnection* connection) : connection_(connection) {}
    void stopServing();

    DBusConnection* connection_;
    std::function<void(const std::string&)> onOpen_;
    std::thread serveThread_;
    std::atomic<bool> stop_{false};
    bool registered_ = false;
};

// Ends every other running instance: asks the owner of the program's bus name
// to quit (SIGTERM), checks every 0.05 s and kills what is left after 2 s.
// Gives the pid it ended, if there was one.
std::optional<std::uint32_t> endOtherInstances(SessionBus& bus, std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace tessavane
