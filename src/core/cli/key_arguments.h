#pragma once

// The pairing key on the command line. Whatever stands in a process's
// arguments is readable by every local user in /proc/PID/cmdline for as long
// as it runs, so the key's characters are overwritten once the arguments have
// been copied, and "--psk -" reads the key from standard input instead.

#include <istream>
#include <string>
#include <vector>

namespace tessavane::CLI {

inline constexpr std::string_view keyFlag = "--psk";
inline constexpr std::string_view keyFromInput = "-";

// Replaces each "-" after "--psk" by the first line of `input` (at most 4 KiB,
// surrounding white space dropped; empty when there is none, which the key check refuses).
void readKeyFromInput(std::vector<std::string>& arguments, std::istream& input);

// Overwrites, in the process's own argument memory, every character of each
// value that follows "--psk" with 'x'. argv[0] is the program.
void hideKeyArguments(int argc, char** argv);

}  // namespace tessavane::CLI
