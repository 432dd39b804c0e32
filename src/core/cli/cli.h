#pragma once

// The command line: resolving the effective configuration and running the
// commands that end the process. Every function that would end the process
// gives back its exit status instead; only main() exits.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cli/arguments.h"
#include "core/config/config.h"

namespace tessavane {

// Where a command writes: ordinary output and errors.
struct Console {
    std::ostream& out;
    std::ostream& err;

    static Console standard();
    // "tessavane: " + text + newline on the error stream; gives 1 for the exit status.
    int fail(std::string_view text) const;
};

// A command word that runs something and ends the process with its result.
struct Subcommand {
    std::vector<std::string> words;  // "devices" and "gamepad" share one
    std::function<int(const Arguments&, const Console&)> run;
};

namespace CLI {

struct Resolved {
    Config config;
    std::filesystem::path path;
};

// The value of --config with a leading "~" expanded, else Config::defaultPath().
std::filesystem::path configPath(const Arguments& arguments);

// The file's configuration (or the defaults when there is none) with the
// flags laid over it. Nothing when the file cannot be read or decoded, after
// the reason has gone to console.err: the process then ends with 1.
std::optional<Resolved> resolveConfig(const Arguments& arguments, const Console& console);

// The flag rules on their own.
void applyFlags(Config& config, const Arguments& arguments);
// Parsed, normalised selectors of a --forward list; those that do not parse are dropped.
std::vector<std::string> forwardList(std::string_view list);

// The commands this library serves itself (keygen); the executable adds the others.
std::vector<Subcommand> builtinSubcommands();

// help, then the command words of the table. Gives the exit status when a
// command ran, nothing when the process should go on starting.
std::optional<int> runEarlySubcommand(const Arguments& arguments, const std::vector<Subcommand>& table,
                                      const Console& console);

// Checks and writes the configuration when the command is `init`; gives the
// exit status then, nothing otherwise.
std::optional<int> runInitIfRequested(const Arguments& arguments, const Config& config,
                                      const std::filesystem::path& path, const Console& console);

// The help text, ending with a newline.
const std::string& helpText();

}  // namespace CLI

namespace KeyFactory {
// 32 random bytes in standard base64: 44 characters.
std::string newBase64Key();
}  // namespace KeyFactory

}  // namespace tessavane
