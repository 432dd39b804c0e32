/*
 * Checks how Arguments::parse splits a command line into an optional command word, an optional
 * subcommand word and the remaining words, and how flag lookups behave afterwards. Command words
 * are taken only from the front, before any flag, and the full input is kept in all. The argc/argv
 * overload drops the program name before splitting.
 */
#include "core/cli/arguments.h"

#include <gtest/gtest.h>

namespace tessavane {
namespace {

using Strings = std::vector<std::string>;

TEST(CliArguments, CommandWords) {
    struct Case {
        Strings all;
        std::optional<std::string> command;
        std::optional<std::string> subcommand;
        Strings rest;
    };
    // Each row gives input, command, subcommand and rest. At most two leading words become command
    // words, and a leading flag such as --target stops detection, so "init" after it stays in
    // rest.
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, {}},
        {{"--headless"}, std::nullopt, std::nullopt, {"--headless"}},
        {{"frob", "--headless"}, "frob", std::nullopt, {"--headless"}},
        {{"devices", "list", "--hid", "054C"}, "devices", "list", {"--hid", "054C"}},
        {{"devices", "list", "extra", "words"}, "devices", "list", {"extra", "words"}},
        {{"--target", "pc:1", "init"}, std::nullopt, std::nullopt, {"--target", "pc:1", "init"}},
        {{"init", "--target", "pc:1"}, "init", std::nullopt, {"--target", "pc:1"}},
        {{"-h"}, std::nullopt, std::nullopt, {"-h"}},
    };
    for (const auto& c : cases) {
        auto parsed = Arguments::parse(c.all);
        EXPECT_EQ(parsed.command, c.command);
        EXPECT_EQ(parsed.subcommand, c.subcommand);
        EXPECT_EQ(parsed.rest, c.rest);
        EXPECT_EQ(parsed.all, c.all);
    }
}

TEST(CliArguments, FlagValues) {
    auto a = Arguments::parse(Strings{"init", "--target", "first:1", "--target", "second:2", "--name"});
    EXPECT_EQ(a.value("--target"), "first:1") << "the first occurrence counts";
    EXPECT_EQ(a.value("--name"), std::nullopt) << "a flag in last position has no value";
    EXPECT_EQ(a.value("--psk"), std::nullopt);

    // Flags are looked up only after the command words.
    auto b = Arguments::parse(Strings{"--help", "--config"});
    // --help is not a command word, so it stays in rest, and value returns the word after it even
    // though that word is itself a flag.
    EXPECT_EQ(b.value("--help"), "--config");
    auto c = Arguments::parse(Strings{"keygen", "probe", "--help"});
    EXPECT_TRUE(c.hasAnywhere("--help"));
    EXPECT_TRUE(c.has("--help"));
    // has searches only rest, while hasAnywhere also sees the command words.
    EXPECT_FALSE(c.has("probe"));
    EXPECT_TRUE(c.hasAnywhere("probe"));

    const char* argv[] = {"/usr/bin/tessavane", "probe", "--device", "Yeti"};
    auto d = Arguments::parse(4, argv);
    EXPECT_EQ(d.command, "probe");
    EXPECT_EQ(d.value("--device"), "Yeti");
}

}  // namespace
}  // namespace tessavane
