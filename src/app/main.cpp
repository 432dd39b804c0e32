#include <iostream>
#include <string>
#include <vector>

#include "app/tessavane_main.h"
#include "core/cli/key_arguments.h"

int main(int argc, char** argv) {
    // The program works from copies; the arguments themselves, which every local
    // user can read, lose the key.
    std::vector<std::string> arguments(argv, argv + argc);
    tessavane::CLI::readKeyFromInput(arguments, std::cin);
    tessavane::CLI::hideKeyArguments(argc, argv);
    std::vector<const char*> copies;
    for (const auto& argument : arguments) copies.push_back(argument.c_str());
    copies.push_back(nullptr);
    return tessavane::TessavaneMain::main(argc, copies.data());
}
