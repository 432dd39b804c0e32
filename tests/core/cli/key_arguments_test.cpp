/*
 * Tests two helpers that keep the pre-shared key off the command line: CLI::readKeyFromInput
 * replaces each "--psk -" value with the first line read from a stream, and CLI::hideKeyArguments
 * overwrites key values inside an argv array in place.
 */
#include "core/cli/key_arguments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace tessavane {
namespace {

using Strings = std::vector<std::string>;

TEST(KeyArguments, ADashReadsTheKeyFromTheFirstLineOfInput) {
    struct Case {
        const char* name;
        Strings arguments;
        const char* input;
        Strings expected;
    };
    // The line loses surrounding spaces and its carriage return; input is read once and reused for
    // every dash, empty input gives an empty key, and a dash after another flag or a trailing
    // --psk is left alone.
    const Case cases[] = {
        {"key on the line", {"tessavane", "--psk", "-", "--headless"}, "  S2V5IQ==\r\nmore\n",
         {"tessavane", "--psk", "S2V5IQ==", "--headless"}},
        {"read once for two dashes", {"t", "--psk", "-", "init", "--psk", "-"}, "S2V5IQ==\nother\n",
         {"t", "--psk", "S2V5IQ==", "init", "--psk", "S2V5IQ=="}},
        {"no input", {"t", "--psk", "-"}, "", {"t", "--psk", ""}},
        {"a key given is left alone", {"t", "--psk", "S2V5IQ=="}, "other\n", {"t", "--psk", "S2V5IQ=="}},
        {"a dash elsewhere", {"t", "--name", "-", "--psk"}, "other\n", {"t", "--name", "-", "--psk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto arguments = c.arguments;
        std::istringstream input(c.input);
        CLI::readKeyFromInput(arguments, input);
        EXPECT_EQ(arguments, c.expected);
    }
}

TEST(KeyArguments, InputBeyondFourKibibytesIsCut) {
    Strings arguments{"t", "--psk", "-"};
    std::istringstream input(std::string(10000, 'k'));
    CLI::readKeyFromInput(arguments, input);
    // Only 4096 bytes are taken even when the input has no newline.
    EXPECT_EQ(arguments[2].size(), 4096u);
}

TEST(KeyArguments, TheKeyIsOverwrittenInPlaceAndNothingElse) {
    char program[] = "tessavane", flag[] = "--psk", key[] = "S2V5IQ==", name[] = "--name", rig[] = "Rig",
         lastFlag[] = "--psk";
    char* argv[] = {program, flag, key, name, rig, lastFlag, nullptr};
    CLI::hideKeyArguments(6, argv);
    // Each character of the key becomes x, keeping its length; the trailing --psk has no value to
    // hide.
    EXPECT_STREQ(key, "xxxxxxxx");
    EXPECT_STREQ(program, "tessavane");
    EXPECT_STREQ(flag, "--psk");
    EXPECT_STREQ(name, "--name");
    EXPECT_STREQ(rig, "Rig");
    EXPECT_STREQ(lastFlag, "--psk");
}

}  // namespace
}  // namespace tessavane
