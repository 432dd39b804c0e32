/*
 * Exercises the command-line front end. CLI::runEarlySubcommand matches the parsed command word
 * against a table of subcommands and returns the handler's exit code, or nothing so the caller
 * carries on. CLI::runInitIfRequested validates a Config and saves it when the command is init.
 * Output goes through a Console built on two string streams, so each test can compare stdout and
 * stderr exactly. Help requests are answered before any table lookup, and init writes no file when
 * the key or target is bad.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/cli/cli.h"
#include "support/temp_folder.h"
#include "crypto/crypto.h"
#include "text/l.h"

namespace tessavane {
namespace {

using Strings = std::vector<std::string>;

// Owns both streams and console() hands out a Console over them; since ostringstream cannot be
// copied, the Console refers to these, so the Captured object must outlive every call using it.
struct Captured {
    std::ostringstream out, err;
    Console console() { return Console{out, err}; }
};

TEST(CliCommands, HelpWinsEverywhere) {
    for (const Strings& arguments : {Strings{"help"}, Strings{"--help"}, Strings{"-h"}, Strings{"keygen", "--help"},
                                     Strings{"init", "--target", "x", "-h"}, Strings{"help", "me"}}) {
        Captured io;
        // Help given as a command word, as a flag after other words, or as help followed by
        // another word all return 0 and print exactly the help text with nothing on stderr.
        EXPECT_EQ(CLI::runEarlySubcommand(Arguments::parse(arguments), CLI::builtinSubcommands(), io.console()), 0);
        EXPECT_EQ(io.out.str(), CLI::helpText());
        EXPECT_EQ(io.err.str(), "");
    }
}

TEST(CliCommands, TableDispatchAndFallThrough) {
    std::vector<std::string> ran;
    std::vector<Subcommand> table = {
        {{"devices", "gamepad"},
         [&](const Arguments& a, const Console&) {
             // Records command and subcommand so the test can check which calls reached the
             // handler and in what order; "-" marks a missing subcommand.
             ran.push_back(*a.command + " " + a.subcommand.value_or("-"));
             return 7;
         }},
    };
    auto run = [&](Strings arguments) {
        Captured io;
        return CLI::runEarlySubcommand(Arguments::parse(std::move(arguments)), table, io.console());
    };
    EXPECT_EQ(run({"devices", "list"}), 7);
    EXPECT_EQ(run({"gamepad"}), 7);
    EXPECT_EQ(run({}), std::nullopt);
    EXPECT_EQ(run({"--headless", "devices"}), std::nullopt) << "a word after a flag is no command";
    EXPECT_EQ(run({"frob", "--headless"}), std::nullopt);
    EXPECT_EQ(run({"init"}), std::nullopt);
    EXPECT_EQ(run({"keygen"}), std::nullopt) << "only the table's words run";
    // Only the two matching calls reached the handler; every call that returned nullopt left it
    // untouched.
    EXPECT_EQ(ran, (Strings{"devices list", "gamepad -"}));
}

TEST(CliCommands, KeygenPrintsAFreshKey) {
    Captured io;
    EXPECT_EQ(CLI::runEarlySubcommand(Arguments::parse(Strings{"keygen"}), CLI::builtinSubcommands(), io.console()), 0);
    auto line = io.out.str();
    // 32 bytes in base64 take 11 groups of 4 characters, 44 in all with padding, and the newline
    // makes 45.
    ASSERT_EQ(line.size(), 45u);
    EXPECT_EQ(line.back(), '\n');
    auto key = crypto::base64Decode(line.substr(0, 44));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    // Two calls giving different keys shows each call produces a new key rather than a fixed one.
    EXPECT_NE(KeyFactory::newBase64Key(), KeyFactory::newBase64Key());
}

class CliInit : public ::testing::Test {
protected:
    // Pins the language to English so the texts built with L::t below match what init prints.
    void SetUp() override { L::select(AppLanguage::en); }

    // Runs init against the fixture's path; the default arguments are the bare init command, and
    // nullopt means the arguments did not ask for init.
    std::optional<int> init(Config config, Strings arguments = {"init"}) {
        return CLI::runInitIfRequested(Arguments::parse(std::move(arguments)), config, path_, io_.console());
    }

    static Config valid() {
        Config c;
        c.target = "gamingpc:9000";
        c.psk = crypto::base64Encode(Bytes(32, 7));
        c.forwardedDevices = Strings{"054C:0CE6"};
        return c;
    }

    testing::TempFolder temp_;
    // The conf subfolder does not exist yet, so a successful save has to create it.
    std::filesystem::path path_ = temp_ / "conf/config.json";
    Captured io_;
};

TEST_F(CliInit, WritesTheConfiguration) {
    // The --target flag has no effect here: the saved file equals valid(), because
    // runInitIfRequested saves the Config it is handed.
    EXPECT_EQ(init(valid(), {"init", "--target", "ignored:1"}), 0);
    EXPECT_EQ(io_.out.str(), "config written: " + path_.string() + "\n");
    EXPECT_EQ(io_.err.str(), "");
    EXPECT_EQ(Config::load(path_), valid());
}

TEST_F(CliInit, OtherCommandsPass) {
    for (const Strings& arguments : {Strings{}, Strings{"frob"}, Strings{"--headless", "init"}}) {
        Config broken;
        // A default Config would fail validation, so nullopt with no output shows these arguments
        // never reach the checks; init after a flag is not a command.
        EXPECT_EQ(init(broken, arguments), std::nullopt);
    }
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_EQ(io_.out.str() + io_.err.str(), "");
}

TEST_F(CliInit, RefusesBadKeysAndMissingTargets) {
    struct Case {
        const char* name;
        std::string psk;
        std::string target;
        const char* key;
    };
    const Case cases[] = {
        {"31-byte key", crypto::base64Encode(Bytes(31, 1)), "pc:1", "config.error.badKey"},
        {"33-byte key", crypto::base64Encode(Bytes(33, 1)), "pc:1", "config.error.badKey"},
        {"not base64", "not a key at all!!", "pc:1", "config.error.badKey"},
        {"key with a newline", crypto::base64Encode(Bytes(32, 1)) + "\n", "pc:1", "config.error.badKey"},
        {"no key", "", "pc:1", "config.error.badKey"},
        {"no target", crypto::base64Encode(Bytes(32, 1)), "", "config.error.noAddress"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears stderr per case so each message is compared alone; stdout accumulates and is
        // checked once after the loop.
        io_.err.str("");
        auto config = valid();
        config.psk = c.psk;
        config.target = c.target;
        EXPECT_EQ(init(config), 1);
        // The expected text is the program prefix plus the English text for the case's key.
        EXPECT_EQ(io_.err.str(), "tessavane: " + L::t(c.key) + "\n");
        EXPECT_FALSE(std::filesystem::exists(path_));
    }
    EXPECT_EQ(io_.out.str(), "");
}

TEST_F(CliInit, SaveFailureIsReported) {
    // A regular file named conf blocks creating the folder, so the save fails and the error must
    // name that path.
    std::ofstream(temp_ / "conf") << "a file where the folder should be";
    EXPECT_EQ(init(valid()), 1);
    EXPECT_TRUE(io_.err.str().starts_with("tessavane: ")) << io_.err.str();
    EXPECT_NE(io_.err.str().find((temp_ / "conf").string()), std::string::npos) << io_.err.str();
    EXPECT_EQ(io_.out.str(), "");
}

}  // namespace
}  // namespace tessavane
