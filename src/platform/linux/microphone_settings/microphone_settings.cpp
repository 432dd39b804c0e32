/*
 * Finds a program that opens microphone settings for the running desktop and starts it detached.
 * microphoneSettingsCommand walks the desktop names in their given order. For each name it tries
 * the matching table rows in table order and takes the first program found as an executable
 * regular file in a PATH folder. When no desktop gives one, it falls back to the general mixers.
 * openMicrophoneSettings reads both environment variables and hands the resolved full path and its
 * arguments to QProcess.
 */
#include "platform/linux/microphone_settings/microphone_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace tessavane {
namespace {

struct Choice {
    std::string_view desktop;  // as in XDG_CURRENT_DESKTOP, compared without case
    std::vector<std::string> command;
};

// In order of preference within a desktop: Plasma 6 before Plasma 5.
const std::array<Choice, 8>& desktopChoices() {
    // Built once on first use. The two KDE rows let a machine that has only systemsettings5 still
    // match.
    static const std::array<Choice, 8> choices = {{
        {"GNOME", {"gnome-control-center", "privacy"}},
        {"Unity", {"gnome-control-center", "privacy"}},
        {"Budgie", {"budgie-control-center", "privacy"}},
        {"KDE", {"systemsettings", "kcm_pulseaudio"}},
        {"KDE", {"systemsettings5", "kcm_pulseaudio"}},
        {"X-Cinnamon", {"cinnamon-settings", "sound"}},
        {"Cinnamon", {"cinnamon-settings", "sound"}},
        {"MATE", {"mate-volume-control"}},
    }};
    return choices;
}

// Mixers that work on any desktop with a PulseAudio or PipeWire sound server.
const std::array<std::string_view, 2> kMixers = {"pavucontrol", "pavucontrol-qt"};

bool sameName(std::string_view a, std::string_view b) {
    // The four-iterator form also compares lengths, so "KDE" does not match "KDEX".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The program's file in the first folder of PATH that has it.
std::optional<std::string> onPath(std::string_view program, std::string_view path) {
    while (true) {
        const auto colon = path.find(':');
        // With no colon, substr(0, npos) takes the whole rest, so the last folder is still tried.
        // For "/usr/bin:/bin", "/usr/bin" is tried first, then "/bin", then the search ends.
        const std::string_view folder = path.substr(0, colon);
        // An empty entry is the current folder, never a place to run settings from.
        if (!folder.empty()) {
            const std::string file = std::string(folder) + "/" + std::string(program);
            struct stat info {};
            // A folder entry, or a file that is not executable, is skipped and the search goes on
            // to later folders.
            if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(file.c_str(), X_OK) == 0)
                return file;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        path.remove_prefix(colon + 1);
    }
}

}  // namespace

std::optional<std::vector<std::string>> microphoneSettingsCommand(std::string_view desktops, std::string_view path) {
    while (!desktops.empty()) {
        const auto colon = desktops.find(':');
        // An empty name, as between the two colons of "GNOME::KDE", matches no table row.
        const std::string_view desktop = desktops.substr(0, colon);
        for (const Choice& choice : desktopChoices()) {
            if (!sameName(choice.desktop, desktop)) continue;
            if (auto program = onPath(choice.command.front(), path)) {
                std::vector<std::string> command = choice.command;
                // The full path replaces the bare name, so launching it needs no further PATH
                // search.
                command.front() = *program;
                return command;
            }
        }
        if (colon == std::string_view::npos) break;
        desktops.remove_prefix(colon + 1);
    }
    // Reached when no desktop name matched a row or none of the matching programs was found.
    for (std::string_view mixer : kMixers)
        if (auto program = onPath(mixer, path)) return std::vector<std::string>{*program};
    return std::nullopt;
}

bool openMicrophoneSettings() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    const char* path = std::getenv("PATH");
    // Unset variables become empty strings. No desktop then matches, the empty PATH finds no
    // mixer, and the result is false.
    const auto command = microphoneSettingsCommand(desktops ? desktops : "", path ? path : "");
    if (!command) return false;
    QStringList arguments;
    // front() is the program and the rest are its arguments. {"/usr/bin/gnome-control-center",
    // "privacy"} gives the single argument "privacy".
    for (auto it = command->begin() + 1; it != command->end(); ++it) arguments << QString::fromStdString(*it);
    return QProcess::startDetached(QString::fromStdString(command->front()), arguments);
}

}  // namespace tessavane
