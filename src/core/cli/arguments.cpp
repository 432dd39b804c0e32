/*
 * Splits the arguments into at most two leading command words and the rest, and keeps the full
 * list as well. Flag lookups search rest only, except hasAnywhere, which searches every argument,
 * command words included. Each lookup is a linear scan by exact match, so "--bitrate=32000" is not
 * found as "--bitrate".
 */
#include "core/cli/arguments.h"

#include <algorithm>

namespace tessavane {

Arguments Arguments::parse(std::vector<std::string> arguments) {
    Arguments parsed;
    parsed.all = std::move(arguments);
    auto isWord = [](const std::string& argument) { return !argument.starts_with("-"); };
    std::size_t words = 0;
    // A word is anything not starting with "-", and the second word counts only if the first did,
    // so "--quiet init" gives no command at all.
    if (!parsed.all.empty() && isWord(parsed.all[0])) {
        parsed.command = parsed.all[0];
        words = 1;
        if (parsed.all.size() > 1 && isWord(parsed.all[1])) {
            parsed.subcommand = parsed.all[1];
            words = 2;
        }
    }
    parsed.rest.assign(parsed.all.begin() + static_cast<std::ptrdiff_t>(words), parsed.all.end());
    return parsed;
}

Arguments Arguments::parse(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return parse(std::move(arguments));
}

std::optional<std::string> Arguments::value(std::string_view flag) const {
    auto it = std::find(rest.begin(), rest.end(), flag);
    if (it == rest.end() || it + 1 == rest.end()) return std::nullopt;
    return *(it + 1);
}

bool Arguments::has(std::string_view flag) const { return std::find(rest.begin(), rest.end(), flag) != rest.end(); }

bool Arguments::hasAnywhere(std::string_view flag) const {
    return std::find(all.begin(), all.end(), flag) != all.end();
}

}  // namespace tessavane
