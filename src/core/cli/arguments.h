#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane {

// The process arguments without the program path, split into up to two
// leading command words and the rest, where the flags are looked up.
struct Arguments {
    std::optional<std::string> command;
    std::optional<std::string> subcommand;
    std::vector<std::string> rest;
    std::vector<std::string> all;

    static Arguments parse(std::vector<std::string> arguments);
    static Arguments parse(int argc, const char* const* argv);

    // The argument after the first occurrence of `flag` in rest; nothing when
    // the flag is absent or last.
    std::optional<std::string> value(std::string_view flag) const;
    bool has(std::string_view flag) const;         // in rest
    bool hasAnywhere(std::string_view flag) const;  // in all
};

}  // namespace tessavane
