/*
 * Each function pairs "--psk" with the argument right after it and then skips that value, so a key
 * is never taken for a flag.
 */
#include "core/cli/key_arguments.h"

#include <cstring>
#include <optional>

namespace tessavane::CLI {

namespace {

std::string firstLine(std::istream& input) {
    constexpr std::size_t limit = 4096;
    std::string line;
    char c;
    while (line.size() < limit && input.get(c) && c != '\n') line += c;
    constexpr const char* space = " \t\r\v\f";
    const auto first = line.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(space) - first + 1);
}

}  // namespace

void readKeyFromInput(std::vector<std::string>& arguments, std::istream& input) {
    std::optional<std::string> key;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] != keyFlag || arguments[i + 1] != keyFromInput) continue;
        // Input is read only once, so a second "--psk -" gets the same key instead of the next
        // line.
        if (!key) key = firstLine(input);
        arguments[i + 1] = *key;
        ++i;
    }
}

void hideKeyArguments(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (keyFlag != argv[i]) continue;
        std::memset(argv[i + 1], 'x', std::strlen(argv[i + 1]));
        ++i;
    }
}

}  // namespace tessavane::CLI
