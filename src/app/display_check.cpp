/*
 * Decides, before Qt starts, whether a window can open and which platform plugin to force.
 * chooseDisplay sees the system only through a DisplayProbe, so a test can drive it with a made-up
 * environment. systemDisplayProbe wires that probe to the process environment, a search of Qt's
 * platform plugin folders and a real connect to the Wayland socket. The result names a platform
 * for Qt, names a problem to report, or names neither when Qt's own pick should work.
 */
#include "app/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLibraryInfo>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "text/l.h"

namespace tessavane::InterfaceMode {
namespace {

// An unset variable reads as empty, so callers only test for emptiness.
std::string variable(const DisplayProbe& probe, const char* name) {
    const char* value = probe.environment(name);
    return value ? value : "";
}

// Where libwayland-client looks for the compositor's socket.
std::string waylandSocket(const DisplayProbe& probe, const std::string& display) {
    // Only called with a nonempty WAYLAND_DISPLAY. An absolute value is the socket path itself;
    // any other value is a name under XDG_RUNTIME_DIR.
    if (display.front() == '/') return display;
    const auto runtime = variable(probe, "XDG_RUNTIME_DIR");
    // Without XDG_RUNTIME_DIR the path is empty, and socketAnswers treats an empty path as no
    // compositor.
    return runtime.empty() ? std::string() : runtime + "/" + display;
}

// Folders are searched in this order: QT_QPA_PLATFORM_PLUGIN_PATH, then each QT_PLUGIN_PATH entry
// plus /platforms, then Qt's built-in plugins folder.
std::vector<std::filesystem::path> platformFolders() {
    std::vector<std::filesystem::path> folders;
    if (const char* own = std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"); own && *own) folders.emplace_back(own);
    if (const char* paths = std::getenv("QT_PLUGIN_PATH"); paths && *paths) {
        std::string list = paths;
        // The loop runs while start <= size so that the last entry is read. Empty entries, as in
        // "a::b" or a trailing colon, are skipped.
        for (std::size_t start = 0; start <= list.size();) {
            auto end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) folders.emplace_back(std::filesystem::path(list.substr(start, end - start)) / "platforms");
            start = end + 1;
        }
    }
    folders.emplace_back(std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) /
                         "platforms");
    return folders;
}

bool pluginPresent(const std::string& platform) {
    // The Wayland platform comes as several plugins (generic, EGL), each named libqwayland-….
    const std::string prefix = platform == "wayland" ? "libqwayland-" : "libq" + platform + ".so";
    // Names are matched as filename prefixes. "xcb" looks for libqxcb.so and anything after it;
    // "wayland" matches any libqwayland- file.
    for (const auto& folder : platformFolders()) {
        std::error_code error;
        // A folder that cannot be opened sets error and yields no entries instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
        }
    }
    return false;
}

bool socketAnswers(const std::string& path) {
    sockaddr_un address{};
    // The path must fit together with its terminating zero. The zeroed address supplies that zero.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A successful connect means something is listening; the socket is closed straight away.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Example: WAYLAND_DISPLAY=wayland-0 with no Wayland plugin, and DISPLAY=:0 with xcb installed,
// gives platform xcb. The same setup without xcb gives the no-Wayland-plugin problem.
DisplayChoice chooseDisplay(const DisplayProbe& probe) {
    // A platform named by the person is theirs to get right.
    if (!variable(probe, "QT_QPA_PLATFORM").empty()) return {};

    const auto wayland = variable(probe, "WAYLAND_DISPLAY");
    const auto x11 = variable(probe, "DISPLAY");
    const bool waylandPlugin = !wayland.empty() && probe.hasPlugin("wayland");
    const bool waylandWorks = waylandPlugin && probe.answers(waylandSocket(probe, wayland));
    const bool x11Works = !x11.empty() && probe.hasPlugin("xcb");

    if (wayland.empty() || waylandWorks) {
        // When Wayland is absent or works, Qt's own pick stands. The one exception is X11 being
        // the only display while its plugin is missing.
        if (x11.empty() || x11Works || waylandWorks) return {};
        return {std::nullopt, L::t("interface.noX11Plugin")};
    }
    if (x11Works) return {std::string("xcb"), std::nullopt};
    if (!waylandPlugin) return {std::nullopt, L::t("interface.noWaylandPlugin")};
    return {std::nullopt, L::t("interface.noDisplay", wayland)};
}

DisplayProbe systemDisplayProbe() {
    // getenv, the plugin folder search and a real socket connect.
    return {[](const char* name) { return std::getenv(name); }, pluginPresent, socketAnswers};
}

}  // namespace tessavane::InterfaceMode
