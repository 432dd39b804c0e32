/*
 * Wraps one private libdbus connection. connect or connectTo opens it; each request builds a
 * method call and blocks for the reply with a fixed timeout. serveOpen registers handleMessage on
 * the object path and runs a thread that dispatches incoming calls. endOtherInstances combines
 * ownerPid and processAlive to stop whichever process owns the program's name.
 */
#include "shell/dbus/session_bus.h"

#include <dbus/dbus.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "common/utf8.h"

namespace tessavane {

namespace {

// Initialises the DBusError on construction and frees it at scope exit, so every early return
// releases an error message set by a failed call.
struct ErrorGuard {
    DBusError error;
    ErrorGuard() { dbus_error_init(&error); }
    ~ErrorGuard() { dbus_error_free(&error); }
};

// Holds one message reference. Null is allowed, which is what a failed allocation or a blocking
// call without a reply gives.
struct MessageGuard {
    DBusMessage* message;
    explicit MessageGuard(DBusMessage* m) : message(m) {}
    ~MessageGuard() {
        if (message) dbus_message_unref(message);
    }
};

// A process that has ended but not been reaped by its parent counts as ended.
bool processAlive(pid_t pid) {
    // Signal 0 only probes the process. EPERM means it exists under another user, so it still
    // counts as alive.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the command name in parentheses, and that name may itself contain
    // ')', so the last ')' is used. For "123 (a)b) Z ...", text[close + 2] is 'Z'. An unreadable
    // stat file leaves text empty, and the process counts as alive.
    const auto close = text.rfind(')');
    return !(close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

DBusHandlerResult handleMessage(DBusConnection* connection, DBusMessage* message, void* data) {
    // data is the address of onOpen_ given at registration, so onOpen_ must keep that address
    // while calls are served.
    auto& onOpen = *static_cast<std::function<void(const std::string&)>*>(data);
    if (!dbus_message_is_method_call(message, SessionBus::interface, "Open"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* argument = nullptr;
    ErrorGuard error;
    DBusMessage* reply = nullptr;
    if (dbus_message_get_args(message, &error.error, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID)) {
        if (onOpen) onOpen(argument);
        reply = dbus_message_new_method_return(message);
    } else {
        reply = dbus_message_new_error(message, DBUS_ERROR_INVALID_ARGS, "Open takes one string");
    }
    if (reply) {
        dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
    }
    // An argument mismatch has already been answered with an error reply, so the message counts as
    // handled either way.
    return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace

std::unique_ptr<SessionBus> SessionBus::connect(std::string* why) {
    // Lets libdbus be used from the serve thread and the caller's thread at once.
    dbus_threads_init_default();
    ErrorGuard error;
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error.error);
    if (!connection) {
        if (why) *why = dbus_error_is_set(&error.error) ? error.error.message : "no session bus";
        return nullptr;
    }
    // Keeps the process running when the bus goes away.
    dbus_connection_set_exit_on_disconnect(connection, false);
    return std::unique_ptr<SessionBus>(new SessionBus(connection));
}

std::unique_ptr<SessionBus> SessionBus::connectTo(const std::string& address, std::string* why) {
    dbus_threads_init_default();
    ErrorGuard error;
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error.error);
    // A connection opened by address has not yet said Hello to the bus. If registration fails, the
    // connection is closed and dropped so the error path below reports it.
    if (connection && !dbus_bus_register(connection, &error.error)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }
    if (!connection) {
        if (why) *why = dbus_error_is_set(&error.error) ? error.error.message : "no bus at " + address;
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(connection, false);
    return std::unique_ptr<SessionBus>(new SessionBus(connection));
}

SessionBus::~SessionBus() {
    // The serve thread uses connection_, so it is joined before the connection closes.
    stopServing();
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

void SessionBus::stopServing() {
    // The serve loop checks stop_ between dispatches of at most 100 ms, so the join waits about
    // that long plus any running handler.
    stop_ = true;
    if (serveThread_.joinable()) serveThread_.join();
}

std::optional<std::uint32_t> SessionBus::ownerPid(const std::string& busName) {
    MessageGuard call(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetConnectionUnixProcessID"));
    if (!call.message) return std::nullopt;
    const char* argument = busName.c_str();
    dbus_message_append_args(call.message, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
    ErrorGuard error;
    MessageGuard reply(dbus_connection_send_with_reply_and_block(connection_, call.message, 2000, &error.error));
    if (!reply.message) return std::nullopt;
    dbus_uint32_t pid = 0;
    if (!dbus_message_get_args(reply.message, &error.error, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID))
        return std::nullopt;
    return pid;
}

bool SessionBus::requestName(const std::string& busName) {
    ErrorGuard error;
    // With DO_NOT_QUEUE there is no waiting in line. Any reply other than owning the name,
    // including an error, gives false.
    const int result = dbus_bus_request_name(connection_, busName.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error.error);
    return result == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER || result == DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER;
}

bool SessionBus::callOpen(const std::string& argument, std::chrono::milliseconds timeout) {
    // libdbus aborts the whole process on a string that is not UTF-8.
    if (!isValidUtf8(argument)) return false;
    MessageGuard call(dbus_message_new_method_call(name, objectPath, interface, "Open"));
    if (!call.message) return false;
    const char* text = argument.c_str();
    dbus_message_append_args(call.message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    ErrorGuard error;
    MessageGuard reply(
        dbus_connection_send_with_reply_and_block(connection_, call.message, int(timeout.count()), &error.error));
    return reply.message != nullptr;
}

bool SessionBus::showItems(const std::string& fileUri) {
    MessageGuard call(dbus_message_new_method_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                   "org.freedesktop.FileManager1", "ShowItems"));
    if (!call.message) return false;
    const char* uri = fileUri.c_str();
    // Array arguments are passed as a pointer to the array, here with one element; the startup id
    // follows and is sent empty.
    const char** uris = &uri;
    const char* startup = "";
    dbus_message_append_args(call.message, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &uris, 1, DBUS_TYPE_STRING, &startup,
                             DBUS_TYPE_INVALID);
    ErrorGuard error;
    MessageGuard reply(dbus_connection_send_with_reply_and_block(connection_, call.message, 3000, &error.error));
    return reply.message != nullptr;
}

void SessionBus::serveOpen(std::function<void(const std::string&)> onOpen) {
    // Ends any earlier serve thread first, so onOpen_ is never replaced while a handler may be
    // reading it.
    stopServing();
    stop_ = false;
    onOpen_ = std::move(onOpen);
    static const DBusObjectPathVTable vtable = {nullptr, &handleMessage, nullptr, nullptr, nullptr, nullptr};
    // The path is registered once per connection; later calls reuse that registration, which
    // already points at onOpen_.
    if (!registered_) registered_ = dbus_connection_try_register_object_path(connection_, objectPath, &vtable, &onOpen_, nullptr);
    serveThread_ = std::thread([this] {
        // Wakes every 100 ms to see whether it should end.
        while (!stop_ && dbus_connection_read_write_dispatch(connection_, 100)) {
        }
    });
}

std::optional<std::uint32_t> endOtherInstances(SessionBus& bus, std::chrono::milliseconds limit) {
    const auto owner = bus.ownerPid(SessionBus::name);
    // Nothing is ended when no one owns the name or the owner is this process.
    if (!owner || pid_t(*owner) == ::getpid()) return std::nullopt;
    const pid_t pid = pid_t(*owner);
    ::kill(pid, SIGTERM);
    const auto step = std::chrono::milliseconds(50);
    // With the default 2 s limit and a 50 ms step, this makes up to 40 checks before SIGKILL.
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += step) {
        if (!processAlive(pid)) return owner;
        std::this_thread::sleep_for(step);
    }
    if (processAlive(pid)) ::kill(pid, SIGKILL);
    return owner;
}

}  // namespace tessavane
