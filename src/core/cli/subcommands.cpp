/*
 * Provides the console helpers and the early dispatch of command words: help comes first, then the
 * first table entry whose words include the command runs, and its result becomes the exit status.
 */
#include <algorithm>
#include <iostream>

#include "core/cli/cli.h"

namespace tessavane {

Console Console::standard() { return Console{std::cout, std::cerr}; }

int Console::fail(std::string_view text) const {
    err << "tessavane: " << text << "\n" << std::flush;
    return 1;
}

namespace CLI {

std::vector<Subcommand> builtinSubcommands() {
    return {
        {{"keygen"},
         [](const Arguments&, const Console& console) {
             console.out << KeyFactory::newBase64Key() << "\n" << std::flush;
             return 0;
         }},
    };
}

std::optional<int> runEarlySubcommand(const Arguments& arguments, const std::vector<Subcommand>& table,
                                      const Console& console) {
    // Help is looked for in every argument, so a --help after a command word still prints help.
    if (arguments.command == "help" || arguments.hasAnywhere("--help") || arguments.hasAnywhere("-h")) {
        console.out << helpText() << std::flush;
        return 0;
    }
    // Without a command word nothing can match, and the process goes on starting.
    if (!arguments.command) return std::nullopt;
    for (const auto& subcommand : table)
        if (std::ranges::find(subcommand.words, *arguments.command) != subcommand.words.end())
            return subcommand.run(arguments, console);
    // An unknown word is ignored: the program starts as if it were not there.
    return std::nullopt;
}

}  // namespace CLI
}  // namespace tessavane
