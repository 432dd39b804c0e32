// tessavane --headless as a process, against a bad configuration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/run_process.h"
#include "core/cli/cli.h"
#include "core/config/config_error.h"
#include "crypto/crypto.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;

// Only these variables reach the child. HOME and XDG_CONFIG_HOME point into the per-test folder,
// so no settings file of the user running the tests is read, and LANG fixes a UTF-8 locale for the
// messages.
std::map<std::string, std::string> bareEnvironment(const std::filesystem::path& home) {
    return {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / "config").string()}, {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"}};
}

TEST(HeadlessProcess, BadSettingsPrintTheErrorAnEmptyLineAndTheHelp) {
    // The process ID in the folder name keeps concurrent runs of this test binary apart.
    const auto home = std::filesystem::temp_directory_path() / ("tessavane-headless-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const std::string goodKey = crypto::base64Encode(crypto::randomBytes(32));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        ConfigError::Kind kind;
    };
    // A 31-byte key and a missing key fail with the same badKey kind. With a good key but no
    // target, the kind is missingTarget.
    const std::vector<Case> cases = {
        {"31-byte key", {"--headless", "--psk", crypto::base64Encode(Bytes(31, 1)), "--target", "127.0.0.1:9"},
         ConfigError::Kind::badKey},
        {"no key at all", {"--headless", "--target", "127.0.0.1:9"}, ConfigError::Kind::badKey},
        {"no target", {"--headless", "--psk", goodKey}, ConfigError::Kind::missingTarget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = testing::runProcess(TESSAVANE_BINARY, c.arguments, bareEnvironment(home), 10s);
        EXPECT_EQ(result.exitCode, 1);
        // Error output is the program name, the error's own message, an empty line and then the
        // full help text. Standard output stays empty and the exit code is 1.
        EXPECT_EQ(result.err, "tessavane: " + std::string(ConfigError(c.kind).what()) + "\n\n" + CLI::helpText());
        EXPECT_EQ(result.out, "");
    }
    std::filesystem::remove_all(home);
}

// A bitrate or loss beyond 32 bits, from the file or from a flag: the file stays readable
// (keygen works with it), and streaming is refused with the setting named, before any link.
TEST(HeadlessProcess, NumbersBeyond32BitsAreRefusedAtStartNotAtReading) {
    const auto home = std::filesystem::temp_directory_path() / ("tessavane-numbers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const auto file = home / "wild.json";
    const std::string key = crypto::base64Encode(crypto::randomBytes(32));
    // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so the file holds a
    // bitrate that is valid JSON but cannot be streamed with.
    std::ofstream(file) << R"({"target": "127.0.0.1:9", "psk": ")" << key << R"(", "bitrate": 5000000000})";

    const auto keygen = testing::runProcess(TESSAVANE_BINARY, {"keygen", "--config", file.string()},
                                            bareEnvironment(home), 10s);
    EXPECT_EQ(keygen.exitCode, 0) << keygen.err;
    // Keygen succeeds on that file. 45 characters match a 32-byte value in base64 (44 characters)
    // plus a line end.
    EXPECT_EQ(keygen.out.size(), 45u) << keygen.out;

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* setting;
    };
    // The loss flag's value is outside even the 64-bit range. In each case the error names the
    // setting (bitrate, expectedLossPercent) rather than the flag.
    const std::vector<Case> cases = {
        {"bitrate in the file", {"--headless", "--config", file.string()}, "bitrate"},
        {"bitrate flag", {"--headless", "--psk", key, "--target", "127.0.0.1:9", "--bitrate", "5000000000"}, "bitrate"},
        {"loss flag beyond 64 bits",
         {"--headless", "--psk", key, "--target", "127.0.0.1:9", "--loss", "-99999999999999999999"},
         "expectedLossPercent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = testing::runProcess(TESSAVANE_BINARY, c.arguments, bareEnvironment(home), 10s);
        EXPECT_EQ(result.exitCode, 1);
        // Unlike the errors in the previous test, an out-of-range setting is reported with a
        // single line end and no help text.
        EXPECT_EQ(result.err, "tessavane: " + std::string(ConfigError::outOfRange(c.setting).what()) + "\n");
        EXPECT_EQ(result.out, "");
    }
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tessavane
