// tessavane --headless as a process, against a bad configuration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/run_process.h"
#include "core/cli/cli.h"
#include "core/config/config_error.h"
#include "crypto/crypto.h"

namespace tessavane {
namespace {

using namespace std::chrono_literals;

std::map<std::string, std::string> bareEnvironment(const std::filesystem::path& home) {
    return {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / "config").string()}, {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"}};
}

TEST(HeadlessProcess, BadSettingsPrintTheErrorAnEmptyLineAndTheHelp) {
    const auto home = std::filesystem::temp_directory_path() / ("tessavane-headless-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const std::string goodKey = crypto::base64Encode(crypto::randomBytes(32));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        ConfigError::Kind kind;
    };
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
        EXPECT_EQ(result.err, "tessavane: " + std::string(ConfigError(c.kind).what()) + "\n\n" + CLI::helpText());
        EXPECT_EQ(result.out, "");
    }
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tessavane
